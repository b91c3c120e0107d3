// The binary interface: the descriptor, the answers to every request code, the pin records and
// the texts of the descriptions.
#include "Checks.h"
#include "ModuleSession.h"
#include "PinModel.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <sstream>

namespace qxvalidate {
namespace {

// Records are filled with this byte before a request; any byte that no longer holds it afterwards
// shows that the module wrote there.
constexpr uint8_t SENTINEL_BYTE = 0xA5;

template <class Record>
void Fill(Record& record) {
    // The whole object is overwritten, padding included, so a write anywhere in the record is
    // caught; the cast to void* lets memset take any record type.
    std::memset(static_cast<void*>(&record), SENTINEL_BYTE, sizeof record);
}

// The first byte of the record that is no longer the sentinel, or -1.
template <class Record>
int FirstChangedByte(const Record& record) {
    // Scans the record byte by byte from its start, so a module that wrote only a field at offset
    // 8 whose first byte differs from the sentinel yields 8.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    for (size_t i = 0; i < sizeof record; ++i) {
        if (bytes[i] != SENTINEL_BYTE) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Uppercase hex with a 0x prefix, so 255 gives "0xFF"; callers strip the prefix with substr(2)
// where they supply their own.
std::string Hex(uint64_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << std::uppercase << value;
    return text.str();
}

// Request codes above this are treated as unknown: revision 2 answers up to the interface-version
// request, any other revision only up to the event-list-empty request.
int HighestRequest(int revision) {
    return revision == 2 ? DISPATCH_GET_INTERFACE_VERSION : DISPATCH_EVENT_LIST_EMPTY;
}

// Text fields compare by content; pointer equality covers two nulls, and a null against a non-null
// text counts as different.
bool SameDescription(const PinProperties& a, const PinProperties& b) {
    const auto same_text = [](const char* x, const char* y) {
        return x == y || (x && y && std::strcmp(x, y) == 0);
    };
    return a.variable_address == b.variable_address && a.direction == b.direction &&
           a.datatype == b.datatype && same_text(a.name, b.name) &&
           same_text(a.default_text, b.default_text) &&
           same_text(a.list_or_range, b.list_or_range) && a.flags == b.flags;
}

// Each nonzero word is reported with its index, and its value is shown as unsigned hex, so -1
// reads as 0xFFFFFFFF.
void CheckWordsZero(const int32_t* words, size_t count, const std::string& where,
                    Findings& findings) {
    for (size_t i = 0; i < count; ++i) {
        if (words[i] != 0) {
            findings.Add(where + " word " + std::to_string(i) + " holds " +
                         Hex(static_cast<uint32_t>(words[i])) + " instead of 0");
        }
    }
}

} // namespace

// Two sessions are kept alive together so that their descriptors and objects can be compared for
// sharing.
std::string CheckDescriptor(CheckContext& context, Findings& findings) {
    ModuleSession first(*context.library, {});
    ModuleSession second(*context.library, {});
    const ModuleDescriptor& d = *first.Descriptor();
    if (d.magic != MAGIC_REVISION_1 && d.magic != MAGIC_REVISION_2) {
        findings.Add("magic " + Hex(d.magic) + " is neither revision's (" + Hex(MAGIC_REVISION_1) +
                     " or " + Hex(MAGIC_REVISION_2) + ")");
    }
    if (!d.dispatcher || !d.process) {
        findings.Add("the dispatcher or process entry is null");
    }
    if (d.object == nullptr) {
        findings.Add("the object field is null");
    }
    // The word at offset 0x28 must hold exactly 1.
    if (d.fixed_one != 1) {
        findings.Add("the word at 0x28 holds " + std::to_string(d.fixed_one) + " instead of 1");
    }
    CheckWordsZero(d.reserved_08, std::size(d.reserved_08), "reserved 0x08..0x1F", findings);
    // The single reserved word is checked as a one-element array.
    CheckWordsZero(&d.reserved_24, 1, "reserved 0x24", findings);
    for (size_t i = 0; i < sizeof d.reserved_30; ++i) {
        if (d.reserved_30[i] != 0) {
            // The offset is printed without Hex's prefix after its own "0x", so byte 5 of the
            // block reads as "reserved byte 0x35".
            findings.Add("reserved byte 0x" + Hex(0x30 + i).substr(2) + " holds " +
                         Hex(d.reserved_30[i]) + " instead of 0");
        }
    }
    // Either the same descriptor pointer or the same object in two live instances means the
    // instances share state.
    if (first.Descriptor() == second.Descriptor() ||
        first.Descriptor()->object == second.Descriptor()->object) {
        findings.Add("two calls of main returned the same descriptor or object");
    }

    // Nothing changes the descriptor after construction.
    ModuleDescriptor before;
    // A byte copy taken before driving the module; the later memcmp covers every field, pointers
    // and reserved bytes alike.
    std::memcpy(&before, first.Descriptor(), sizeof before);
    first.Open();
    first.RunBlock(64);
    first.Request(DISPATCH_RESUME);
    if (std::memcmp(&before, first.Descriptor(), sizeof before) != 0) {
        findings.Add("the descriptor changed after Open, a block and Resume");
    }
    return "magic " + Hex(d.magic) + ", both entries, the object, the fixed word and " +
           "every reserved byte; two instances apart; unchanged while driven";
}

std::string CheckRequests(CheckContext& context, Findings& findings) {
    Random random(context.seed, "requests");
    ModuleSession session(*context.library, {});
    const int revision = session.Revision();
    const int highest = HighestRequest(revision);
    std::array<uint8_t, 64> scratch;

    // Every unknown code is sent with a random index, value and float, so a module cannot pass by
    // answering 0 only to zero arguments.
    const auto ask = [&](int32_t opcode, void* ptr) {
        return session.Request(opcode, static_cast<int32_t>(random.Next()),
                               static_cast<int32_t>(random.Next()), ptr,
                               static_cast<float>(random.Uniform(-1e6, 1e6)));
    };
    // Ten fixed codes (extremes, negatives, and the two just past the highest known code) plus six
    // random ones above it make sixteen.
    std::vector<int32_t> unknown = {INT_MIN,     -100000, -2,   -1,    highest + 1,
                                    highest + 2, 100,     1000, 65536, INT_MAX};
    for (int i = 0; i < 6; ++i) {
        unknown.push_back(highest + 1 + static_cast<int32_t>(random.Below(1000000)));
    }
    for (const int32_t opcode : unknown) {
        // Refilled before each request so that a write is attributed to the request that made it.
        Fill(scratch);
        const int32_t answer = ask(opcode, scratch.data());
        if (answer != 0) {
            findings.Add("unknown request " + std::to_string(opcode) + " answered " +
                         std::to_string(answer) + " instead of 0");
        }
        if (FirstChangedByte(scratch) >= 0) {
            findings.Add("unknown request " + std::to_string(opcode) + " wrote into its record");
        }
    }

    PinProperties pin;
    ModuleProperties module;
    const int32_t described = static_cast<int32_t>(session.Pins().size());
    struct BooleanCase {
        int32_t opcode;
        int32_t index;
        void* ptr;
    };
    // Requests 4 and 5 with and without a record, pin properties at the first index, one past the
    // last and -1, module properties and the event-list query; only the answer is checked here,
    // which must be 0 or 1.
    const std::vector<BooleanCase> booleans = {
        {DISPATCH_REQUEST_4, 0, scratch.data()}, {DISPATCH_REQUEST_4, 0, nullptr},
        {DISPATCH_REQUEST_5, 0, scratch.data()}, {DISPATCH_REQUEST_5, 0, nullptr},
        {DISPATCH_GET_PIN_PROPERTIES, 0, &pin},  {DISPATCH_GET_PIN_PROPERTIES, described, &pin},
        {DISPATCH_GET_PIN_PROPERTIES, -1, &pin}, {DISPATCH_GET_MODULE_PROPERTIES, 0, &module},
        {DISPATCH_EVENT_LIST_EMPTY, 0, nullptr},
    };
    for (const BooleanCase& c : booleans) {
        Fill(scratch);
        const int32_t answer = session.Request(c.opcode, c.index, 0, c.ptr);
        if (answer != 0 && answer != 1) {
            findings.Add("request " + std::to_string(c.opcode) + " (index " +
                         std::to_string(c.index) + (c.ptr ? "" : ", null record") + ") answered " +
                         std::to_string(answer) + ", not 1 or 0");
        }
    }

    // Revision 2 must answer its interface version, any other nonzero revision 0; revision 0 is
    // not checked.
    const int32_t version = session.Request(DISPATCH_GET_INTERFACE_VERSION);
    const int32_t expected_version = revision == 2 ? INTERFACE_VERSION_REVISION_2 : 0;
    if (revision != 0 && version != expected_version) {
        findings.Add("request 11 answered " + std::to_string(version) + "; revision " +
                     std::to_string(revision) + " answers " + std::to_string(expected_version));
    }

    // Request 10 follows the event list.
    session.Open();
    const auto list_empty = [&] { return session.Request(DISPATCH_EVENT_LIST_EMPTY); };
    const int32_t fresh = list_empty();
    // The event is stamped ten past the session's clock, so it is still in the future when queued.
    const QxEvent event = {session.Clock() + 10, EVENT_DATA, 0, 0, nullptr, nullptr};
    // The request takes a non-const pointer, hence the const_cast on the local event.
    session.Request(DISPATCH_ADD_EVENT, 0, 0, const_cast<QxEvent*>(&event));
    const int32_t queued = list_empty();
    session.RunBlock(64);
    const int32_t handled = list_empty();
    if (fresh != 1 || queued != 0 || handled != 1) {
        findings.Add("request 10 answered " + std::to_string(fresh) + ", " +
                     std::to_string(queued) + ", " + std::to_string(handled) +
                     " with no event, one queued and after it was handled (expected 1, 0, 1)");
    }
    return std::to_string(unknown.size()) + " unknown and negative codes, " +
           std::to_string(booleans.size()) + " boolean requests, request 11 for revision " +
           std::to_string(revision) + ", request 10 around an event";
}

std::string CheckPinRecords(CheckContext& context, Findings& findings) {
    ModuleSession session(*context.library, {});
    const int32_t described = static_cast<int32_t>(session.Pins().size());
    // Out-of-range indices, both just past the described count and at the integer extremes, must
    // answer 0 and leave the sentinel-filled record untouched.
    for (const int32_t index : {-1, -2, described, described + 1, 1000, INT_MIN, INT_MAX}) {
        PinProperties record;
        Fill(record);
        const int32_t answer = session.Request(DISPATCH_GET_PIN_PROPERTIES, index, 0, &record);
        if (answer != 0) {
            findings.Add("pin index " + std::to_string(index) + " (described: " +
                         std::to_string(described) + ") answered " + std::to_string(answer));
        }
        // The first changed byte is reported rather than every one, pointing at the earliest field
        // the module wrote.
        const int changed = FirstChangedByte(record);
        if (changed >= 0) {
            findings.Add("pin index " + std::to_string(index) + ": the record changed from byte " +
                         std::to_string(changed) + " on");
        }
    }
    // A description does not depend on what the record held before, nor on Open.
    const auto check_stable = [&](const char* when) {
        for (int32_t i = 0; i < described; ++i) {
            // Each in-range index is asked again into a zeroed record, its answer ignored, and
            // compared field by field with the session's stored description.
            PinProperties again = {};
            session.Request(DISPATCH_GET_PIN_PROPERTIES, i, 0, &again);
            if (!SameDescription(again, session.Pins()[static_cast<size_t>(i)])) {
                findings.Add(PinLabel(session.Pins(), i) + ": described differently " + when);
            }
        }
    };
    check_stable("when asked again");
    // A second pass after Open catches descriptions that depend on the instance having been
    // opened.
    session.Open();
    check_stable("after Open");
    return "indices -1, -2, " + std::to_string(described) + ", " + std::to_string(described + 1) +
           ", 1000 and the extremes leave a filled record untouched; " + std::to_string(described) +
           " descriptions stable";
}

std::string CheckTexts(CheckContext& context, Findings& findings) {
    ModuleSession session(*context.library, {});
    ModuleProperties module = {};
    // Only when request 9 answers 1 are the texts checked: name and identifier must be present and
    // non-empty, the about text only present.
    if (session.Request(DISPATCH_GET_MODULE_PROPERTIES, 0, 0, &module) != 1) {
        findings.Add("request 9 declined to describe the module");
    } else if (!module.name || !*module.name || !module.identifier || !*module.identifier ||
               !module.about_text) {
        findings.Add("the module's name, identifier or about text is missing");
    }
    const std::vector<PinProperties>& pins = session.Pins();
    if (pins.empty()) {
        findings.Add("the module describes no pin");
    }
    for (size_t i = 0; i < pins.size(); ++i) {
        const PinProperties& pin = pins[i];
        const std::string label = PinLabel(pins, static_cast<int32_t>(i));
        const auto fault = [&](const std::string& text) { findings.Add(label + ": " + text); };
        if (!pin.name || !*pin.name) {
            fault("no name");
        }
        if (pin.direction != DIR_IN && pin.direction != DIR_OUT) {
            fault("direction " + std::to_string(pin.direction) + " is neither in nor out");
        }
        const auto text = [](const char* t) { return "\"" + std::string(t) + "\""; };
        switch (pin.datatype) {
        case DT_ENUM: {
            // A list pin needs a list that parses; for an input, the default must be a
            // whole-number index into it, so with three entries "2" passes while "3", "1.5" and
            // "-1" are faults.
            const auto entries = ParseList(pin.list_or_range);
            if (!entries) {
                fault(pin.list_or_range ? "list " + text(pin.list_or_range) + " does not parse"
                                        : "a list pin without a list");
                break;
            }
            const auto index = ParseNumber(pin.default_text);
            if (pin.direction == DIR_IN &&
                (!index || *index != static_cast<int32_t>(*index) || *index < 0 ||
                 *index >= static_cast<double>(entries->size()))) {
                fault("default " + (pin.default_text ? text(pin.default_text) : "(none)") +
                      " is no entry of " + text(pin.list_or_range));
            }
            break;
        }
        case DT_FLOAT: {
            // A float output may carry neither a default nor a range text.
            if (pin.direction == DIR_OUT) {
                if (pin.default_text || pin.list_or_range) {
                    fault("an output with a default or range text");
                }
                break;
            }
            // The range's first number is taken as the upper bound and its second as the lower, so
            // with "1,0,1,0" a default of "1.5" lies outside; a missing range or default is not a
            // fault.
            const auto range = ParseRange(pin.list_or_range);
            if (pin.list_or_range && !range) {
                fault("range " + text(pin.list_or_range) + " is not \"hi,lo,hi,lo\"");
            }
            const auto value = ParseNumber(pin.default_text);
            if (pin.default_text && !value) {
                fault("default " + text(pin.default_text) + " is not a number");
            } else if (value && range && (*value > (*range)[0] || *value < (*range)[1])) {
                fault("default " + text(pin.default_text) + " lies outside " +
                      text(pin.list_or_range));
            }
            break;
        }
        // These datatypes carry no text that is checked here.
        case DT_HOST_VALUE:
        case DT_BOOL:
        case DT_INT:
            break;
        default:
            fault("datatype " + std::to_string(pin.datatype) + " is unknown");
        }
    }
    return "module texts; names, directions, datatypes, lists, ranges and defaults of " +
           std::to_string(pins.size()) + " pins";
}

} // namespace qxvalidate
