// The validator's random numbers: the same seed gives the same numbers on every platform, since
// only the engine's raw output (fixed by the standard) is used, never a distribution.
#pragma once

#include "qxcore/SplitMix64.h"

#include <cstdint>
#include <random>
#include <string>

namespace qxvalidate {

class Random {
public:
    // A stream of its own for each check, so that selecting checks changes no other check's
    // numbers.
    Random(uint64_t seed, const std::string& stream) : m_engine(seed ^ Hash(stream)) {}

    uint64_t Next() { return m_engine(); }
    // 0 .. count - 1 (count > 0).
    uint32_t Below(uint32_t count) { return static_cast<uint32_t>(Next() % count); }
    int32_t Between(int32_t low, int32_t high) {
        return low + static_cast<int32_t>(Below(static_cast<uint32_t>(high - low) + 1));
    }
    double Uniform(double low, double high) {
        return low + (high - low) * static_cast<double>(Next() >> 11) * 0x1p-53;
    }
    bool OneIn(uint32_t count) { return Below(count) == 0; }

private:
    static uint64_t Hash(const std::string& text) {
        uint64_t hash = 1469598103934665603ull; // FNV-1a
        for (unsigned char c : text) {
            hash = (hash ^ c) * 1099511628211ull;
        }
        return qxcore::SplitMix64(hash);
    }

    std::mt19937_64 m_engine;
};

} // namespace qxvalidate
