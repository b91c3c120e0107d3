// The generator works on whole runs of frames. Frame i of a call holds the phase
// p + i * increment (modulo 2^32), where p is the phase the call starts with, so
// - the clock level changes where that sum crosses a multiple of 2^31, and
// - a cycle starts at frame i >= 1 exactly where the sum passes a multiple of 2^32.
// Both are frames of an arithmetic progression, found by division instead of by testing each
// frame. An increment above 2^31 moves the phase backwards by 2^32 - increment; on the
// complemented phase that is a forward step of at most 2^31, so every computation below walks
// forward by a step between 1 and 2^31.
#include "ClockGenerator.h"

#include <algorithm>

namespace {

// The three output values, written as they are: no arithmetic touches a sample.
constexpr float LEVEL_HIGH = 0.5f; // 0x3F000000
constexpr float LEVEL_LOW = -0.5f; // 0xBF000000
constexpr float LEVEL_OFF = 0.0f;  // 0x00000000

constexpr uint32_t HALF_CYCLE = 0x80000000u;

void Fill(float* out, int64_t begin, int64_t end, float value) {
    if (out) {
        std::fill(out + begin, out + end, value);
    }
}

// The frame (1 or later) at which start + i * step passes the k-th multiple of 2^32 (k >= 1).
int64_t WrapFrame(uint64_t k, uint32_t start, uint32_t step) {
    return static_cast<int64_t>(((k << 32) - start + step - 1) / step);
}

// How many multiples of 2^32 start + i * step passes while i goes from 0 to `frame`.
uint64_t WrapsUpTo(int64_t frame, uint32_t start, uint32_t step) {
    return (start + static_cast<uint64_t>(frame) * step) >> 32;
}

// The count after `starts` more cycle starts, each impulse clearing it. Needs count < threshold.
// A call has fewer than 2^31 frames, so `starts` and the modulo fit in 32 bits.
uint32_t CountAfter(uint32_t count, uint32_t threshold, uint32_t starts) {
    const uint32_t to_impulse = threshold - count;
    if (starts < to_impulse) {
        return count + starts;
    }
    return (starts - to_impulse) % threshold;
}

void RenderLevels(uint32_t phase, uint32_t increment, float* clock, int32_t frames) {
    if (!clock) {
        return;
    }
    if (increment == 0) {
        std::fill(clock, clock + frames, (phase & HALF_CYCLE) ? LEVEL_LOW : LEVEL_HIGH);
        return;
    }
    const bool backward = increment > HALF_CYCLE;
    uint32_t position = backward ? ~phase : phase;
    const uint32_t step = backward ? 0u - increment : increment;
    int32_t done = 0;
    while (done < frames) {
        // position + j * step stays in its half while j * step < to_edge.
        const uint32_t to_edge = HALF_CYCLE - (position & (HALF_CYCLE - 1));
        const int32_t left = frames - done;
        int32_t run = left;
        if (static_cast<uint64_t>(left - 1) * step >= to_edge) {
            run = static_cast<int32_t>((to_edge - 1) / step + 1);
        }
        const bool second_half = ((position & HALF_CYCLE) != 0) != backward;
        std::fill(clock + done, clock + done + run, second_half ? LEVEL_LOW : LEVEL_HIGH);
        done += run;
        position += static_cast<uint32_t>(run) * step;
    }
}

// Increments up to 2^31: cycles start only where the phase wraps, at most every other frame.
// Impulses fall on the wraps numbered threshold - count, then every threshold-th.
uint32_t PlaceImpulsesForward(uint32_t phase, uint32_t increment, uint32_t threshold,
                              uint32_t count, float* impulse, int32_t frames) {
    Fill(impulse, 1, frames, LEVEL_OFF);
    const uint64_t wraps = WrapsUpTo(frames - 1, phase, increment);
    if (impulse) {
        for (uint64_t k = threshold - count; k <= wraps; k += threshold) {
            impulse[WrapFrame(k, phase, increment)] = LEVEL_HIGH;
        }
    }
    return CountAfter(count, threshold, static_cast<uint32_t>(wraps));
}

// Frames begin .. end - 1 each start a cycle: impulses on the (threshold - count)-th of them,
// then on every threshold-th.
uint32_t PlaceImpulsesOnRun(float* impulse, int64_t begin, int64_t end, uint32_t threshold,
                            uint32_t count) {
    if (threshold == 1) {
        Fill(impulse, begin, end, LEVEL_HIGH);
    } else if (impulse) {
        Fill(impulse, begin, end, LEVEL_OFF);
        for (int64_t f = begin + (threshold - count) - 1; f < end; f += threshold) {
            impulse[f] = LEVEL_HIGH;
        }
    }
    return CountAfter(count, threshold, static_cast<uint32_t>(end - begin));
}

// Increments above 2^31: every frame starts a cycle except those where the backward-running
// phase wraps below 0, that is where the complemented phase wraps forward.
uint32_t PlaceImpulsesBackward(uint32_t phase, uint32_t increment, uint32_t threshold,
                               uint32_t count, float* impulse, int32_t frames) {
    const uint32_t position = ~phase;
    const uint32_t step = 0u - increment;
    const uint64_t skips = WrapsUpTo(frames - 1, position, step);
    int64_t begin = 1;
    for (uint64_t k = 1; k <= skips; ++k) {
        const int64_t skip = WrapFrame(k, position, step);
        count = PlaceImpulsesOnRun(impulse, begin, skip, threshold, count);
        Fill(impulse, skip, skip + 1, LEVEL_OFF);
        begin = skip + 1;
    }
    return PlaceImpulsesOnRun(impulse, begin, frames, threshold, count);
}

// Writes frames 0 .. frames - 1 of the impulse output and returns the new count.
uint32_t RenderImpulses(uint32_t phase, uint32_t increment, uint32_t threshold, uint32_t count,
                        float* impulse, int32_t frames) {
    // The first frame tests against the phase the previous call left, whatever its increment.
    if (phase < increment) {
        ++count;
    }
    const bool fires = count >= threshold;
    if (fires) {
        count = 0;
    }
    Fill(impulse, 0, 1, fires ? LEVEL_HIGH : LEVEL_OFF);
    if (threshold == 0) {
        Fill(impulse, 1, frames, LEVEL_HIGH);
        return 0;
    }
    // From here on count < threshold, so an impulse fires exactly where a cycle start brings
    // the count up to the threshold. An increment of 0 starts no cycle: no wraps forward.
    if (increment > HALF_CYCLE) {
        return PlaceImpulsesBackward(phase, increment, threshold, count, impulse, frames);
    }
    return PlaceImpulsesForward(phase, increment, threshold, count, impulse, frames);
}

} // namespace

void RenderClock(ClockState& state, uint32_t increment, uint32_t threshold, float* clock,
                 float* impulse, int32_t frames) {
    if (frames <= 0) {
        return;
    }
    RenderLevels(state.phase, increment, clock, frames);
    state.cycle_count =
        RenderImpulses(state.phase, increment, threshold, state.cycle_count, impulse, frames);
    state.phase += increment * static_cast<uint32_t>(frames);
}
