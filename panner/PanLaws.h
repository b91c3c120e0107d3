// The three pan laws and the sample loops that apply them.
//
// Each law is a pair of factors of the pan value; an output sample is the audio sample times the
// volume times its factor. Everything is computed in float, in the same order in every build, so
// the output bits do not depend on the compiler or the target. The loops take restrict-qualified
// pointers and have no calls or branches once the factor functions are inlined, so the compiler
// can vectorise them.
#pragma once

#include <cstdint>
#include <cstring>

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

// Picks one of two floats by their bit patterns. A plain conditional would let the compiler
// move the arithmetic of one arm behind a branch, which keeps the loop from being vectorised.
inline float SelectBits(bool condition, float ifTrue, float ifFalse) {
    uint32_t trueBits;
    uint32_t falseBits;
    std::memcpy(&trueBits, &ifTrue, sizeof trueBits);
    std::memcpy(&falseBits, &ifFalse, sizeof falseBits);
    const uint32_t mask = 0u - static_cast<uint32_t>(condition);
    const uint32_t bits = (trueBits & mask) | (falseBits & ~mask);
    float selected;
    std::memcpy(&selected, &bits, sizeof selected);
    return selected;
}

// The side the signal is panned to stays at full level; the other fades linearly over twice the
// pan value.
inline PanFactors PeakFactors(float pan) {
    const float p = pan + pan;
    const bool toRight = p >= 0.0f;
    return {SelectBits(toRight, 1.0f - p, 1.0f), SelectBits(toRight, 1.0f, 1.0f + p)};
}

// Parabolic: 1 - g squared and 1 - (1 - g) squared, written without a subtraction from 1 at the
// end.
inline PanFactors AnalogueFactors(float pan) {
    const float g = 0.5f + pan;
    const float h = 1.0f - g;
    const float gh = g * h;
    return {h + gh, g + gh};
}

// Static controls: fixed gains for the whole stretch, two multiplications per sample.
inline void PanWithGains(const float* __restrict in, float* __restrict left,
                         float* __restrict right, int32_t count, PanFactors gains) {
    const float gainLeft = gains.left;
    const float gainRight = gains.right;
    for (int32_t n = 0; n < count; ++n) {
        left[n] = in[n] * gainLeft;
        right[n] = in[n] * gainRight;
    }
}

// Streaming controls: the law is evaluated at every sample from the three input buffers.
template <PanFactors (*Law)(float)>
void PanPerSample(const float* __restrict in, const float* __restrict volume,
                  const float* __restrict pan, float* __restrict left, float* __restrict right,
                  int32_t count) {
    for (int32_t n = 0; n < count; ++n) {
        const float a = in[n] * volume[n];
        const PanFactors factors = Law(pan[n]);
        left[n] = a * factors.left;
        right[n] = a * factors.right;
    }
}

// The gains of a stretch with static controls, from the controls' values at its first sample.
inline PanFactors StaticGains(PanFactors factors, float volume) {
    return {factors.left * volume, factors.right * volume};
}
