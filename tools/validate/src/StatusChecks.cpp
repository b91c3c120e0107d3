// The statuses a module announces: only on its outputs, stamped with a clock inside the call
// that announces them (the Open request's clock, or a sample of the block being processed),
// and honest: an output announced static holds its value until the next announcement, one
// announced one-shot from the sample after it, and one announced streaming moves in some run.
// Dishonesty costs a host work or a missed change but breaks no rule of the interface, so it is
// only warned of.
#include "Checks.h"
#include "ModuleSession.h"
#include "PinModel.h"
#include "ToolText.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

namespace qxvalidate {
namespace {

constexpr int BLOCKS = 24;
constexpr int CHANGES = 10;

// Where and when each status was sent, against the rules.
void CheckStamps(const ModuleSession& session, int32_t size, Findings& findings) {
    const std::vector<PinProperties>& pins = session.Pins();
    for (const qxcore::HostRequest& request : session.Requests()) {
        if (request.opcode != HOST_PIN_STATUS) {
            continue;
        }
        const uint32_t stamp = static_cast<uint32_t>(static_cast<uintptr_t>(request.ptr));
        const std::string what = std::string("status ") + qxtools::StatusName(request.value) +
                                 " on " + PinLabel(pins, request.index);
        if (request.index < 0 || request.index >= static_cast<int32_t>(pins.size()) ||
            pins[static_cast<size_t>(request.index)].direction != DIR_OUT) {
            findings.Add(what + ", which is not an output (at clock " + std::to_string(stamp) +
                         ")");
        }
        // Unsigned distance from the call's first sample: before it wraps to a large number.
        const uint32_t into = stamp - request.host_clock;
        if (request.call == DISPATCH_OPEN && into != 0) {
            findings.Add(what + " stamped " + std::to_string(stamp) +
                         " during the Open request "
                         "at clock " +
                         std::to_string(request.host_clock));
        } else if (request.call == qxcore::CALL_PROCESS && into > static_cast<uint32_t>(size)) {
            const int64_t off = static_cast<int32_t>(into);
            findings.Add(what + " stamped " + std::to_string(stamp) + ", " +
                         std::to_string(off < 0 ? -off : off - size) + " samples " +
                         (off < 0 ? "before the first sample" : "after the end") +
                         " of the block being processed (clock " +
                         std::to_string(request.host_clock) + ", " + std::to_string(size) +
                         " samples)");
        }
    }
}

// What was seen of one output while it was announced streaming, over every run.
struct Streaming {
    std::string first;  // where it was first announced streaming
    bool moved = false; // it moved while streaming, in some run
};

// Warns of the first sample of each output that moves while it is announced static or
// one-shot; notes whether it moved while announced streaming.
void CheckHonesty(const ModuleSession& session, uint32_t start, Findings& findings,
                  std::map<int32_t, Streaming>& streaming) {
    std::vector<qxcore::StatusMessage> messages;
    for (const qxcore::HostRequest& request : session.Requests()) {
        if (request.opcode == HOST_PIN_STATUS) {
            messages.push_back({request.index, request.value,
                                static_cast<uint32_t>(static_cast<uintptr_t>(request.ptr))});
        }
    }
    for (const auto& [pin, samples] : session.History()) {
        std::vector<qxcore::StatusMessage> own;
        for (const qxcore::StatusMessage& message : messages) {
            if (message.pin == pin && message.clock - start < samples.size()) {
                own.push_back(message);
            }
        }
        std::stable_sort(own.begin(), own.end(),
                         [](const auto& a, const auto& b) { return a.clock < b.clock; });
        bool warned = false;
        for (size_t i = 0; i < own.size(); ++i) {
            const size_t from = own[i].clock - start;
            const size_t to = i + 1 < own.size() ? own[i + 1].clock - start : samples.size();
            if (from >= to) {
                continue; // overtaken by a later announcement at the same clock
            }
            // A one-shot output takes its new value at the announcement (an impulse may spend
            // that one sample elsewhere) and holds it from the next sample on.
            const size_t held = own[i].status == PIN_ONE_SHOT ? from + 1 : from;
            if (held >= to) {
                continue;
            }
            const auto begin = samples.begin() + static_cast<std::ptrdiff_t>(held);
            const auto end = samples.begin() + static_cast<std::ptrdiff_t>(to);
            // By bits: a NaN that stays is no move.
            const auto moved = std::find_if(
                begin, end, [&](float s) { return std::memcmp(&s, &*begin, sizeof s) != 0; });
            const std::string announced = PinLabel(session.Pins(), pin) + " announced " +
                                          qxtools::StatusName(own[i].status) + " at clock " +
                                          std::to_string(own[i].clock);
            if (own[i].status == PIN_STREAMING) {
                Streaming& seen = streaming[pin];
                seen.first = seen.first.empty() ? announced : seen.first;
                seen.moved = seen.moved || moved != end;
            } else if (moved != end && !warned) {
                findings.Warn(
                    announced + " moves at clock " +
                    std::to_string(start + static_cast<uint32_t>(moved - samples.begin())) + " (" +
                    SampleText(*begin) + " to " + SampleText(*moved) +
                    ") before announcing anything else");
                warned = true;
            }
        }
    }
}

} // namespace

std::string CheckStatuses(CheckContext& context, Findings& findings) {
    Random random(context.seed, "statuses");
    size_t statuses = 0;
    std::map<int32_t, Streaming> streaming;
    for (const int32_t size : {64, 256}) {
        for (const bool streams : {false, true}) {
            SessionOptions options;
            options.block_size = size;
            options.start_clock = random.Below(1u << 20);
            ModuleSession session(*context.library, options);
            const std::vector<PinModel> pins = ModelPins(session.Pins());
            session.Open();
            const uint32_t start = session.Clock();
            const std::vector<InputChange> changes =
                MakeSchedule(random, start, static_cast<uint32_t>(BLOCKS * size), CHANGES, size);
            Replay(session, pins, random.Next(), changes, streams);
            for (int block = 0; block < BLOCKS; ++block) {
                session.RunBlock(size);
            }
            CheckStamps(session, size, findings);
            CheckHonesty(session, start, findings, streaming);
            statuses += static_cast<size_t>(
                std::count_if(session.Requests().begin(), session.Requests().end(),
                              [](const auto& r) { return r.opcode == HOST_PIN_STATUS; }));
        }
    }
    for (const auto& [pin, seen] : streaming) {
        if (!seen.moved) {
            findings.Warn(seen.first + " and never moved while announced streaming, in any run: "
                                       "a host would have been told it is static");
        }
    }
    return std::to_string(statuses) + " statuses over 4 runs with input changes, each on an "
                                      "output, stamped within its call and kept to";
}

} // namespace qxvalidate
