// What both platforms' child runners share: handing the answer over, and naming the last call.
#include "Isolation.h"

#include "QXInterface.h"
#include "qxcore/Host.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>

namespace qxvalidate {

// The macro lets nlohmann::json turn a TaskAnswer into an object keyed by these six field names
// and back again. When reading, a missing key leaves that field at its default, so an answer that
// lacks some fields still converts.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(TaskAnswer, error, revision, module, seen, covered,
                                                warnings)

namespace {

// Names the dispatch opcodes that DescribeLastCall can meet. Any other opcode gives nullptr, and
// the request is then shown by its number alone.
const char* RequestName(int32_t opcode) {
    switch (opcode) {
    case DISPATCH_OPEN:
        return "open";
    case DISPATCH_CLOSE:
        return "close";
    case DISPATCH_SAMPLE_RATE:
        return "sample rate";
    case DISPATCH_BLOCK_SIZE:
        return "block size";
    case DISPATCH_GET_PIN_PROPERTIES:
        return "pin properties";
    case DISPATCH_ADD_EVENT:
        return "queue an event";
    case DISPATCH_RESUME:
        return "resume";
    case DISPATCH_GET_MODULE_PROPERTIES:
        return "module properties";
    case DISPATCH_EVENT_LIST_EMPTY:
        return "is the event list empty";
    case DISPATCH_GET_INTERFACE_VERSION:
        return "interface version";
    default:
        return nullptr;
    }
}

} // namespace

// The JSON is dumped compactly (indent -1) so that more of it fits. Text beyond ANSWER_CAPACITY
// (65536 bytes) is cut off, and TakeAnswer cannot parse such a cut answer, so it reports it as
// unreadable. A nonzero answer_length is what the parent takes to mean the child answered.
void LeaveAnswer(SharedRegion& region, const TaskAnswer& answer) {
    // A module's texts are its bytes: what is not UTF-8 is replaced rather than refused.
    const std::string text =
        nlohmann::json(answer).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const size_t length = std::min(text.size(), SharedRegion::ANSWER_CAPACITY);
    std::memcpy(region.answer, text.data(), length);
    region.answer_length = static_cast<uint32_t>(length);
}

// The call record is copied whether or not an answer exists, so DescribeLastCall works after a
// crash or a timeout. The length is clamped to the capacity, so a bad value in the region cannot
// read past the buffer.
void TakeAnswer(const SharedRegion& region, ChildOutcome& outcome) {
    outcome.calls = region.calls;
    const std::string text(region.answer,
                           std::min<size_t>(region.answer_length, SharedRegion::ANSWER_CAPACITY));
    // With allow_exceptions false, bad or empty text gives a discarded value instead of throwing.
    // An empty region (length 0) therefore lands in the else branch too; the platform callers test
    // answer_length themselves to call such a child DIED.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_object()) {
        outcome.answer = json.get<TaskAnswer>();
    } else {
        // Only the first 200 characters of the raw text are quoted, which keeps the finding short.
        outcome.answer.error = "its answer could not be read: " + text.substr(0, 200);
    }
}

// A started count of 0 means the host never began a call. A request with a known name reads "the
// module's request <code> (sample rate at clock 200; 48000 Hz, block size 64), still inside it".
// main reads "the module's main (44100 Hz, block size 17), after it had returned".
std::string DescribeLastCall(const qxcore::CallRecord& calls) {
    if (calls.started == 0) {
        return "before any call into the module";
    }
    std::ostringstream text;
    text << "the module's ";
    if (calls.call == qxcore::CALL_PROCESS) {
        text << "process call (block " << calls.blocks << ": " << calls.frames
             << " samples at offset " << calls.offset << " from clock " << calls.clock;
    } else if (calls.call == qxcore::CALL_MAIN) {
        text << "main (";
    } else {
        text << "request " << calls.call;
        if (const char* name = RequestName(calls.call)) {
            text << " (" << name;
        } else {
            text << " (";
        }
        text << " at clock " << calls.clock;
    }
    // main's parenthesis opens with nothing in it, so no "; " separator goes before the sample
    // rate.
    if (calls.call != qxcore::CALL_MAIN) {
        text << "; ";
    }
    text << calls.sample_rate << " Hz, block size " << calls.block_size << ")"
         << (calls.inside ? ", still inside it" : ", after it had returned");
    return text.str();
}

} // namespace qxvalidate
