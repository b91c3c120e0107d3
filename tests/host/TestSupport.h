// Helpers shared by the host tests: asking the probe module questions and reading its echoes.
#pragma once

#include "ProbeProtocol.h"
#include "qxcore/Host.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <ostream>
#include <vector>

namespace hosttest {

// Queues an EVENT_DATA question for the probe at `clock` (fixtures/ProbeProtocol.h).
inline void Ask(qxcore::Instance& instance, uint32_t clock, int32_t code, int32_t index = 0) {
    QxEvent event = {clock, EVENT_DATA, code, index, nullptr, nullptr};
    instance.Dispatch(DISPATCH_ADD_EVENT, 0, 0, &event);
}

// The probe's last echo for `code`, if it sent one.
inline std::optional<qxcore::HostRequest> LastEcho(const qxcore::Instance& instance, int32_t code) {
    std::optional<qxcore::HostRequest> echo;
    for (const qxcore::HostRequest& request : instance.Requests()) {
        if (request.opcode == HOST_PIN_OUTPUT && request.value == code) {
            echo = request;
        }
    }
    return echo;
}

inline float FloatFromBits(intptr_t bits) {
    const uint32_t word = static_cast<uint32_t>(bits);
    float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

inline std::vector<float> Samples(const float* buffer, int32_t count) {
    return std::vector<float>(buffer, buffer + count);
}

// `count` samples: `before` up to `offset`, `after` from there on.
inline std::vector<float> Step(int32_t count, int32_t offset, float before, float after) {
    std::vector<float> samples(static_cast<size_t>(count), after);
    std::fill(samples.begin(), samples.begin() + offset, before);
    return samples;
}

inline qxcore::InstanceOptions SmallBlocks(std::optional<int32_t> host_pin_count = {}) {
    qxcore::InstanceOptions options;
    options.block_size = 16;
    options.host_pin_count = host_pin_count;
    return options;
}

} // namespace hosttest

namespace qxcore {

inline bool operator==(const StatusMessage& a, const StatusMessage& b) {
    return a.pin == b.pin && a.status == b.status && a.clock == b.clock;
}

inline bool operator==(const BufferFault& a, const BufferFault& b) {
    return a.kind == b.kind && a.pin == b.pin && a.clock == b.clock;
}

inline std::ostream& operator<<(std::ostream& out, const StatusMessage& message) {
    return out << "{pin " << message.pin << ", status " << message.status << ", clock "
               << message.clock << "}";
}

inline std::ostream& operator<<(std::ostream& out, const BufferFault& fault) {
    return out << "{" << (fault.kind == BufferFault::UNWRITTEN ? "unwritten" : "overrun")
               << ", pin " << fault.pin << ", clock " << fault.clock << "}";
}

} // namespace qxcore
