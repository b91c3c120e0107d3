/*
 * Renders clock and impulse bit patterns one frame at a time. It advances a wrapping 32-bit phase
 * and emits an impulse once the counted phase wraps reach the threshold.
 */
#include "ReferenceClock.h"

#include <cstring>

namespace {

void StoreBits(float* out, int32_t i, uint32_t bits) {
    if (out) {
        std::memcpy(&out[i], &bits, sizeof bits);
    }
}

} // namespace

void RenderClockReference(ClockState& state, uint32_t increment, uint32_t threshold, float* clock,
                          float* impulse, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
        // A phase below the increment means the last addition wrapped, or that the phase started
        // low.
        if (state.phase < increment) {
            state.cycle_count += 1;
        }
        if (state.cycle_count >= threshold) {
            StoreBits(impulse, i, 0x3F000000u);
            state.cycle_count = 0;
        } else {
            StoreBits(impulse, i, 0);
        }
        StoreBits(clock, i, (state.phase & 0xBF000000u) | 0x3F000000u);
        state.phase += increment;
    }
}
