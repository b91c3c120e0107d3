// The value a host writes over output buffers before a block, to tell afterwards which samples
// the module wrote: a quiet NaN that no arithmetic produces by accident, compared by its bits so
// that a NaN the module writes itself does not pass for an unwritten sample.
#pragma once

#include <cstdint>
#include <cstring>

namespace qxcore {

constexpr uint32_t SENTINEL_BITS = 0x7FE1A5EDu;

inline float SentinelSample() {
    float sample;
    std::memcpy(&sample, &SENTINEL_BITS, sizeof sample);
    return sample;
}

inline bool IsSentinel(float sample) {
    uint32_t bits;
    std::memcpy(&bits, &sample, sizeof bits);
    return bits == SENTINEL_BITS;
}

} // namespace qxcore
