/*
 * A test host that logs each request a module sends through the static Callback and answers it
 * from values the test configured. HOST_PIN_BUFFER is answered per pin index from SetPinBuffer;
 * every other opcode is answered from SetAnswer, and 0 when unset. Because Callback is a plain
 * function, it reaches the host through a file-level pointer that the most recently constructed
 * RecordingHost sets. A request arriving with no host fails the running test and answers 0.
 */
#include "RecordingHost.h"

#include <gtest/gtest.h>

namespace {
// Constructing a host overwrites this, so the newest instance wins.
RecordingHost* g_active_host = nullptr; // the host Callback answers for
} // namespace

bool operator==(const ReceivedRequest& a, const ReceivedRequest& b) {
    // All six fields must match, and opt is compared with float ==.
    return a.descriptor == b.descriptor && a.opcode == b.opcode && a.index == b.index &&
           a.value == b.value && a.ptr == b.ptr && a.opt == b.opt;
}

std::ostream& operator<<(std::ostream& out, const ReceivedRequest& request) {
    return out << "{descriptor " << request.descriptor << ", opcode " << request.opcode
               << ", index " << request.index << ", value " << request.value << ", ptr "
               << request.ptr << ", opt " << request.opt << "}";
}

RecordingHost::RecordingHost() {
    g_active_host = this;
}

RecordingHost::~RecordingHost() {
    // Cleared only if still this, so destroying an older host does not disconnect a newer one.
    if (g_active_host == this) {
        g_active_host = nullptr;
    }
}

intptr_t QX_CALL RecordingHost::Callback(ModuleDescriptor* descriptor, int32_t opcode,
                                         int32_t index, int32_t value, void* ptr, float opt) {
    if (!g_active_host) {
        ADD_FAILURE() << "host request " << opcode << " with no host listening";
        return 0;
    }
    return g_active_host->Answer(ReceivedRequest{descriptor, opcode, index, value, ptr, opt});
}

void RecordingHost::SetAnswer(HostOpcode opcode, intptr_t answer) {
    m_answers[opcode] = answer;
}

void RecordingHost::SetPinBuffer(int32_t index, float* buffer) {
    m_pin_buffers[index] = buffer;
}

std::vector<ReceivedRequest> RecordingHost::Requests(HostOpcode opcode) const {
    // A filtered copy, kept in arrival order.
    std::vector<ReceivedRequest> matching;
    for (const ReceivedRequest& request : m_requests) {
        if (request.opcode == opcode) {
            matching.push_back(request);
        }
    }
    return matching;
}

intptr_t RecordingHost::Answer(const ReceivedRequest& request) {
    // Recorded before answering, so even unconfigured requests appear in Requests().
    m_requests.push_back(request);
    if (request.opcode == HOST_PIN_BUFFER) {
        auto buffer = m_pin_buffers.find(request.index);
        // An unregistered pin index answers 0, a null buffer address.
        return buffer == m_pin_buffers.end() ? 0 : reinterpret_cast<intptr_t>(buffer->second);
    }
    auto answer = m_answers.find(request.opcode);
    return answer == m_answers.end() ? 0 : answer->second;
}
