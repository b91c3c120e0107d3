// A host for tests: answers the module's requests from configured values and records each one.
#pragma once

#include "QXInterface.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

// One request a module sent through its host callback, with the arguments as they arrived.
struct ReceivedRequest {
    ModuleDescriptor* descriptor;
    int32_t opcode;
    int32_t index;
    int32_t value;
    void* ptr;
    float opt;
};

bool operator==(const ReceivedRequest& a, const ReceivedRequest& b);
std::ostream& operator<<(std::ostream& out, const ReceivedRequest& request);

// While it exists, Callback sends every request to this host. Unconfigured requests answer 0.
class RecordingHost {
public:
    RecordingHost();
    ~RecordingHost();
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    static intptr_t QX_CALL Callback(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                                     int32_t value, void* ptr, float opt);

    // The answer to every request with this opcode (HOST_PIN_BUFFER excepted).
    void SetAnswer(HostOpcode opcode, intptr_t answer);
    // The buffer address HOST_PIN_BUFFER answers for one pin index.
    void SetPinBuffer(int32_t index, float* buffer);

    const std::vector<ReceivedRequest>& Requests() const { return m_requests; }
    std::vector<ReceivedRequest> Requests(HostOpcode opcode) const;
    void ClearRequests() { m_requests.clear(); }

private:
    intptr_t Answer(const ReceivedRequest& request);

    std::map<int32_t, intptr_t> m_answers;
    std::map<int32_t, float*> m_pin_buffers;
    std::vector<ReceivedRequest> m_requests;
};
