// SplitMix64's output function: a well-mixed 64-bit value of `x`, so that a signal can be a
// function of the sample clock alone (the same sample whatever the blocks around it). The noise
// streams of qxhost and the validator both draw on it.
#pragma once

#include <cstdint>

namespace qxcore {

inline uint64_t SplitMix64(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace qxcore
