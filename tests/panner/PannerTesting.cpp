/*
 * Implements the shared panner test helpers: instances opened on one plug-in library shared by all
 * tests, bit-level float comparisons, deterministic input signals, and the pan laws evaluated
 * three ways. ReferenceGains works in double for tolerance checks. FloatPerSample and
 * FloatWithStaticGains repeat the float operation order for bit-exact checks.
 */
#include "PannerTesting.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace panner_test {

const char* ModeName(int32_t mode) {
    switch (mode) {
    case PAN_BALANCED:
        return "Balanced";
    case PAN_PEAK:
        return "Peak";
    case PAN_ANALOGUE:
        return "Analogue";
    default:
        return "Unknown";
    }
}

qxcore::PluginLibrary& PannerLibrary() {
    // A function-local static, so the library is loaded on the first call and every later call
    // returns that same object.
    static qxcore::PluginLibrary library(PLUGIN_PATH);
    return library;
}

std::unique_ptr<qxcore::Instance> OpenPanner(int32_t blockSize,
                                             std::optional<int32_t> hostPinCount) {
    qxcore::InstanceOptions options;
    options.block_size = blockSize;
    options.host_pin_count = hostPinCount;
    auto panner = std::make_unique<qxcore::Instance>(PannerLibrary(), options);
    // The instance is already opened when it is returned, so callers can set inputs and run blocks
    // straight away.
    panner->Open();
    return panner;
}

namespace {

// Maps the floats onto integers in their order: neighbouring floats differ by 1 and both zeros
// map to 0.
int64_t OrderedBits(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Negative floats have their sign bit cleared and are negated, so the mapped value rises with
    // the float and -0 maps to 0. Example: the smallest negative subnormal maps to -1 and the
    // smallest positive one to 1, which puts them at distance 2.
    return bits < 0 ? -static_cast<int64_t>(bits & 0x7FFFFFFF) : bits;
}

uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

int64_t UlpDistance(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) {
        // The maximum distance makes any ULP tolerance check fail when either value is NaN.
        return std::numeric_limits<int64_t>::max();
    }
    const int64_t difference = OrderedBits(a) - OrderedBits(b);
    return difference < 0 ? -difference : difference;
}

bool SameBits(float a, float b) {
    // Unlike ==, this tells +0 from -0 and counts any two NaNs as equal whatever their payload.
    return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b);
}

qxcore::Signal Constant(float value) {
    return [value](uint32_t, float* samples, int32_t count) {
        for (int32_t n = 0; n < count; ++n) {
            samples[n] = value;
        }
    };
}

float TestAudio(uint32_t clock) {
    // 0.0173 times a step from -50 to 50 that visits the values in a scrambled order, with a
    // small square term so that no two magnitudes share their low bits.
    const int32_t step = static_cast<int32_t>((clock * 37u) % 101u) - 50;
    return static_cast<float>(step) * 0.0173f + static_cast<float>(step * step) * 1.0e-5f;
}

qxcore::Signal TestAudioSignal() {
    return [](uint32_t clock, float* samples, int32_t count) {
        for (int32_t n = 0; n < count; ++n) {
            samples[n] = TestAudio(clock + static_cast<uint32_t>(n));
        }
    };
}

float Scattered(uint32_t clock, uint32_t seed, float low, float high) {
    // One round of a 32-bit integer hash: enough to scatter neighbouring clocks.
    uint32_t x = clock * 0x9E3779B1u + seed * 0x85EBCA77u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    // Keeping the top 24 bits and dividing by 2^24 gives a unit value in [0, 1) that float holds
    // exactly.
    const float unit = static_cast<float>(x >> 8) / 16777216.0f;
    return low + (high - low) * unit;
}

StereoGain ReferenceGains(int32_t mode, float pan) {
    // g is rounded through float before it is widened to double, just as the module sees it.
    const double g = static_cast<float>(0.5 + static_cast<double>(pan));
    const double p = 2.0 * static_cast<double>(pan);
    switch (mode) {
    case PAN_BALANCED:
        return {1.0 - g, g};
    case PAN_PEAK:
        // Example: pan 0.25 gives p = 0.5, so the gains are {0.5, 1}.
        return p >= 0.0 ? StereoGain{1.0 - p, 1.0} : StereoGain{1.0, 1.0 + p};
    case PAN_ANALOGUE:
        // Example: g = 0.75 gives left 1 - 0.5625 = 0.4375 and right 1 - 0.0625 = 0.9375.
        return {1.0 - g * g, 1.0 - (1.0 - g) * (1.0 - g)};
    default:
        return {0.0, 0.0};
    }
}

StereoSample FloatPerSample(int32_t mode, float in, float volume, float pan) {
    const float a = in * volume;
    switch (mode) {
    case PAN_BALANCED: {
        const float g = 0.5f + pan;
        return {a * (1.0f - g), a * g};
    }
    case PAN_PEAK: {
        const float p = pan + pan;
        return p >= 0.0f ? StereoSample{a * (1.0f - p), a} : StereoSample{a, a * (1.0f + p)};
    }
    case PAN_ANALOGUE: {
        const float g = 0.5f + pan;
        return {a * ((1.0f - g) + g * (1.0f - g)), a * (g + g * (1.0f - g))};
    }
    default:
        return {0.0f, 0.0f};
    }
}

StereoSample FloatWithStaticGains(int32_t mode, float in, float volume, float pan) {
    const float g = 0.5f + pan;
    switch (mode) {
    case PAN_BALANCED: {
        // Volume is folded into the gain before the sample is multiplied, so rounding can differ
        // from FloatPerSample.
        const float gainLeft = (1.0f - g) * volume;
        const float gainRight = g * volume;
        return {in * gainLeft, in * gainRight};
    }
    case PAN_ANALOGUE: {
        const float gainLeft = ((1.0f - g) + g * (1.0f - g)) * volume;
        const float gainRight = (g + g * (1.0f - g)) * volume;
        return {in * gainLeft, in * gainRight};
    }
    default:
        return FloatPerSample(mode, in, volume, pan);
    }
}

} // namespace panner_test
