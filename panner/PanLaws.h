// The three pan laws and the sample loops that apply them.
//
// Each law is a pair of factors of the pan value; an output sample is the audio sample times the
// volume times its factor. Everything is computed in float, in the same order in every build, so
// the output bits do not depend on the compiler or the target. The loops take restrict-qualified
// pointers and have no calls or branches once the factor functions are inlined, so the compiler
// can vectorise them.
//
// Every audio and volume sample is read through QXZeroIfSubnormal (QXSubnormal.h): a subnormal
// one counts as +0, so that a decaying upstream signal cannot send the multiplications down the
// processor's slow path. The pan is read as it is: it is only added to before anything
// multiplies it (0.5 + pan, pan + pan), and an addition with a subnormal operand is not slow.
#pragma once

#include "QXSubnormal.h"

#include <cstdint>
#include <cstring>

namespace pan_laws {

// The Mode pin's value: an index into its list "Balanced,Peak,Analogue".
enum PanMode : int16_t {
    PAN_BALANCED = 0,
    PAN_PEAK = 1,
    PAN_ANALOGUE = 2,
};

struct PanFactors {
    float left;
    float right;
};

// Linear: g runs from 0 (full left, pan -0.5) through 0.5 (centre) to 1 (full right).
inline PanFactors BalancedFactors(float pan) {
    const float g = 0.5f + pan;
    return {1.0f - g, g};
}

// `value` where `keep` holds, else +0.0. It masks the bits, which keeps the loop free of
// branches: a plain conditional lets the compiler merge the tests into a branch, and a loop with a
// branch is not vectorised.
inline float KeepIf(bool keep, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits &= 0u - static_cast<uint32_t>(keep);
    float kept;
    std::memcpy(&kept, &bits, sizeof kept);
    return kept;
}

// The side the signal is panned to stays at full level; the other fades linearly over twice the
// pan value: the left by p when p is above 0, the right by -p otherwise. The factors are 1 - p
// and 1 when p >= 0, 1 and 1 + p when not, bit for bit: for p = +-0 the fade of +0 or p itself
// leaves 1, and a NaN p gives 1 on the left and 1 + p on the right.
inline PanFactors PeakFactors(float pan) {
    const float p = pan + pan;
    const bool towardRight = p > 0.0f;
    return {1.0f - KeepIf(towardRight, p), 1.0f + KeepIf(!towardRight, p)};
}

// Parabolic: 1 - g squared and 1 - (1 - g) squared, written without a subtraction from 1 at the
// end.
inline PanFactors AnalogueFactors(float pan) {
    const float g = 0.5f + pan;
    const float h = 1.0f - g;
    const float gh = g * h;
    return {h + gh, g + gh};
}

// Static controls: fixed gains for the whole stretch, two multiplications per sample. The loop
// works in groups of GROUP samples, the group's left outputs and then its right outputs: stores
// that follow each other within a cache line leave the processor faster than stores that
// alternate between the two buffers. The last count % GROUP samples go one by one.
constexpr int32_t GROUP = 8;

inline void PanWithGains(const float* __restrict in, float* __restrict left,
                         float* __restrict right, int32_t count, PanFactors gains) {
    const int32_t grouped = count - count % GROUP;
    for (int32_t n = 0; n < grouped; n += GROUP) {
        float samples[GROUP];
        for (int32_t k = 0; k < GROUP; ++k) {
            samples[k] = QXZeroIfSubnormal(in[n + k]);
        }
        for (int32_t k = 0; k < GROUP; ++k) {
            left[n + k] = samples[k] * gains.left;
        }
        for (int32_t k = 0; k < GROUP; ++k) {
            right[n + k] = samples[k] * gains.right;
        }
    }
    for (int32_t n = grouped; n < count; ++n) {
        const float sample = QXZeroIfSubnormal(in[n]);
        left[n] = sample * gains.left;
        right[n] = sample * gains.right;
    }
}

// Streaming controls: the law is evaluated at every sample from the three input buffers. Five
// buffers leave a 32-bit build short of registers, so two vectors go per iteration: what the loop
// cannot keep in a register (a pointer or its bound) is then read from the stack once for both.
template <PanFactors (*Law)(float)>
void PanPerSample(const float* __restrict in, const float* __restrict volume,
                  const float* __restrict pan, float* __restrict left, float* __restrict right,
                  int32_t count) {
#pragma GCC unroll 2
    for (int32_t n = 0; n < count; ++n) {
        const float a = QXZeroIfSubnormal(in[n]) * QXZeroIfSubnormal(volume[n]);
        const PanFactors factors = Law(pan[n]);
        left[n] = a * factors.left;
        right[n] = a * factors.right;
    }
}

// The gains of a stretch with static controls, from the controls' values at its first sample.
inline PanFactors StaticGains(PanFactors factors, float volume) {
    const float gain = QXZeroIfSubnormal(volume);
    return {factors.left * gain, factors.right * gain};
}

// The five host buffers of one stretch, each pointing at the stretch's first sample.
struct PanBuffers {
    const float* in;
    const float* volume;
    const float* pan;
    float* left;
    float* right;
};

// Fills `count` samples of Left and Right under the law `mode`. Balanced and Analogue take their
// gains once from the controls at the first sample unless `streamingControls`; Peak always works
// per sample; an unknown law writes nothing.
inline void PanStretch(int16_t mode, bool streamingControls, const PanBuffers& b, int32_t count) {
    switch (mode) {
    case PAN_BALANCED:
        if (streamingControls) {
            PanPerSample<BalancedFactors>(b.in, b.volume, b.pan, b.left, b.right, count);
        } else {
            PanWithGains(b.in, b.left, b.right, count,
                         StaticGains(BalancedFactors(b.pan[0]), b.volume[0]));
        }
        break;
    case PAN_PEAK:
        PanPerSample<PeakFactors>(b.in, b.volume, b.pan, b.left, b.right, count);
        break;
    case PAN_ANALOGUE:
        if (streamingControls) {
            PanPerSample<AnalogueFactors>(b.in, b.volume, b.pan, b.left, b.right, count);
        } else {
            PanWithGains(b.in, b.left, b.right, count,
                         StaticGains(AnalogueFactors(b.pan[0]), b.volume[0]));
        }
        break;
    default:
        break;
    }
}

} // namespace pan_laws
