// The clock's sample generator: a square wave taken from the top bit of a 32-bit phase
// accumulator, and an impulse at the start of every N-th cycle.
#pragma once

#include <cstdint>

// What the generator carries from one call to the next.
struct ClockState {
    uint32_t phase;       // one cycle is 2^32; bit 31 is set in the second half of the cycle
    uint32_t cycle_count; // cycle starts since the last impulse; compared unsigned
};

// A count above every threshold a sensible cycle count gives: the next frame fires an impulse.
// Not 0xFFFFFFFF, which a cycle start on that frame would carry over to 0.
constexpr uint32_t CLOCK_COUNT_ARMED = 0xFFFFFFFEu;

// Renders `frames` frames (none when frames <= 0). Each frame, in turn:
// - a cycle starts when phase < increment (the previous addition wrapped): cycle_count += 1;
// - impulse = 0.5 and cycle_count = 0 when cycle_count >= threshold, otherwise impulse = 0.0;
// - clock = +0.5 while bit 31 of phase is clear, -0.5 while it is set;
// - phase += increment (modulo 2^32).
// The outputs are the exact values +0.5, -0.5 and 0.0; a null output is not written, and the
// state advances all the same. Run boundaries and impulse frames are computed from the
// increment rather than tested frame by frame, so long blocks cost little more than two fills.
void RenderClock(ClockState& state, uint32_t increment, uint32_t threshold, float* clock,
                 float* impulse, int32_t frames);
