// The generator works on whole runs of frames. Frame i of a call holds the phase
// p + i * increment (modulo 2^32), where p is the phase the call starts with, so
// - the clock level changes where that sum crosses a multiple of 2^31, and
// - a cycle starts at frame i >= 1 exactly where the sum passes a multiple of 2^32.
// An increment above 2^31 moves the phase backwards by 2^32 - increment; the complemented phase
// then moves forward by that step, so everything below walks a position forward by a step
// between 1 and 2^31. Its crossings of multiples of 2^31 are found one from the next with
// additions only; a call takes at most two divisions, however many edges it holds.
#include "ClockGenerator.h"

#include <algorithm>
#include <cstring>

namespace {

// The three output values, written as they are: no arithmetic touches a sample.
constexpr float LEVEL_HIGH = 0.5f; // 0x3F000000
constexpr float LEVEL_LOW = -0.5f; // 0xBF000000
constexpr float LEVEL_OFF = 0.0f;  // 0x00000000

constexpr uint32_t HALF_CYCLE = 0x80000000u;

// Half cycles at least this long are filled run by run. Each run costs a loop exit that the
// processor mispredicts; shorter half cycles are cheaper computed frame by frame from the phase.
constexpr uint32_t SHORTEST_FILLED_RUN = 32;

// Frame indices below are 32-bit: a call has fewer than 2^31 frames, and 64-bit arithmetic would
// cost the 32-bit build dearly.

// Writes `value` to frames begin .. end - 1 (begin <= end). A run may start at any frame and stores
// that straddle cache lines are slow, so the bulk goes in 64-byte groups at 16-byte boundaries;
// the first 4 and the last 16 frames are written unaligned, overlapping the bulk, which spares
// the short loops (and their mispredicted exits) that odd ends would need.
void Fill(float* out, uint32_t begin, uint32_t end, float value) {
    if (!out) {
        return;
    }
    if (end - begin < 16) {
        std::fill(out + begin, out + end, value);
        return;
    }
    const float quad[4] = {value, value, value, value};
    std::memcpy(out + begin, quad, sizeof quad); // frames begin .. begin + 3, unaligned
    // (0 - address) mod 16 is the distance in bytes to the next 16-byte boundary, 0 to 12 for a
    // float buffer: the unaligned head above covers it, and the groups start at that boundary.
    const uintptr_t first = reinterpret_cast<uintptr_t>(out + begin);
    float* group = out + begin + (((0u - first) & 15) / sizeof(float));
    // The last 16 frames, unaligned, end the run exactly; an aligned group starts only before
    // them, so none writes past the end.
    float* const last_group = out + end - 16;
    for (; group < last_group; group += 16) {
        for (int k = 0; k < 16; k += 4) {
            std::memcpy(group + k, quad, sizeof quad);
        }
    }
    for (int k = 0; k < 16; k += 4) {
        std::memcpy(last_group + k, quad, sizeof quad);
    }
}

// Writes 0.0 to frames begin .. end - 1; the C library's memset handles the alignment.
void Clear(float* out, uint32_t begin, uint32_t end) {
    if (out && begin < end) {
        std::memset(out + begin, 0, (end - begin) * sizeof(float));
    }
}

void Store(float* out, uint32_t at, float value) {
    if (out) {
        out[at] = value;
    }
}

// The frames 1 .. frames - 1 at which a position that advances by `step` (1 .. 2^31) per frame
// crosses a multiple of 2^31, that is where its top bit changes. A half cycle lasts
// q = 2^31 / step frames, one more while the overshoot past the last crossing is below
// r = 2^31 mod step; so after the first crossing each next one takes a few additions.
class Crossings {
public:
    Crossings(uint32_t position, uint32_t step, uint32_t frames) : m_frames(frames), m_step(step) {
        const uint32_t to_first = HALF_CYCLE - (position & (HALF_CYCLE - 1)); // 1 .. 2^31
        if (step == 0 || static_cast<uint64_t>(frames - 1) * step < to_first) {
            m_frame = frames; // none in this call
            return;
        }
        m_frame = (to_first - 1) / step + 1;
        m_overshoot = (position + m_frame * step) & (HALF_CYCLE - 1);
        m_half_cycle = HALF_CYCLE / step;
        m_remainder = HALF_CYCLE % step;
    }

    bool Done() const { return m_frame >= m_frames; }
    uint32_t Frame() const { return m_frame; }

    // Stays below 2^32: the last crossing lies below 2^31, and a half cycle is at most 2^31.
    void Advance() {
        const bool longer = m_overshoot < m_remainder;
        m_frame += m_half_cycle + (longer ? 1 : 0);
        m_overshoot = m_overshoot - m_remainder + (longer ? m_step : 0);
    }

private:
    uint32_t m_frames;
    uint32_t m_step;
    uint32_t m_frame = 0;      // the next crossing
    uint32_t m_overshoot = 0;  // how far past its multiple of 2^31 the position is there
    uint32_t m_half_cycle = 0; // q
    uint32_t m_remainder = 0;  // r
};

// The clock level frame by frame, as the top bit of the phase selects it. +0.5 is 0x3F000000
// and -0.5 the same pattern with the sign bit set, so the phase's top bit becomes the sample's
// sign bit: no comparison, no branch.
void ComputeLevels(uint32_t phase, uint32_t increment, float* clock, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
        const uint32_t bits = (phase & HALF_CYCLE) | 0x3F000000u;
        std::memcpy(&clock[i], &bits, sizeof bits);
        phase += increment;
    }
}

// The clock output, frames 0 .. frames - 1: run by run between the crossings when half cycles
// are long enough, otherwise frame by frame. The level flips at every crossing, whichever way
// the phase moves, since the complemented phase changes its top bit where the phase does.
void RenderLevels(uint32_t phase, uint32_t increment, float* clock, uint32_t frames) {
    if (!clock) {
        return;
    }
    const bool backward = increment > HALF_CYCLE;
    const uint32_t step = backward ? 0u - increment : increment;
    if (HALF_CYCLE / SHORTEST_FILLED_RUN < step) {
        ComputeLevels(phase, increment, clock, frames);
        return;
    }
    bool high = (phase & HALF_CYCLE) == 0;
    uint32_t run_begin = 0;
    for (Crossings crossing(backward ? ~phase : phase, step, frames); !crossing.Done();
         crossing.Advance()) {
        Fill(clock, run_begin, crossing.Frame(), high ? LEVEL_HIGH : LEVEL_LOW);
        run_begin = crossing.Frame();
        high = !high;
    }
    Fill(clock, run_begin, frames, high ? LEVEL_HIGH : LEVEL_LOW);
}

// Frames begin .. end - 1 each start a cycle; count < threshold on entry. Impulses fall where
// the count reaches the threshold. Returns the count after the last frame.
uint32_t CountStarts(float* impulse, uint32_t begin, uint32_t end, uint32_t threshold,
                     uint32_t count) {
    if (begin >= end) {
        return count;
    }
    if (threshold == 1) {
        Fill(impulse, begin, end, LEVEL_HIGH);
        return 0;
    }
    Clear(impulse, begin, end);
    const uint32_t to_impulse = threshold - count;
    if (to_impulse > end - begin) {
        return count + (end - begin);
    }
    // The impulses: begin + to_impulse - 1, then every threshold-th frame.
    uint32_t last = begin + to_impulse - 1;
    Store(impulse, last, LEVEL_HIGH);
    while (end - last > threshold) {
        last += threshold;
        Store(impulse, last, LEVEL_HIGH);
    }
    return end - 1 - last;
}

// The impulses of frames 1 .. frames - 1 for a phase moving forward (increment 1 .. 2^31): a
// cycle starts only where the phase wraps, that is at every other crossing, where it enters the
// first half. Returns the count after the last frame; count < threshold on entry.
uint32_t CountForward(uint32_t phase, uint32_t increment, uint32_t threshold, uint32_t count,
                      float* impulse, uint32_t frames) {
    Clear(impulse, 1, frames);
    bool second_half = (phase & HALF_CYCLE) != 0;
    for (Crossings crossing(phase, increment, frames); !crossing.Done(); crossing.Advance()) {
        second_half = !second_half;
        if (!second_half && ++count == threshold) {
            Store(impulse, crossing.Frame(), LEVEL_HIGH);
            count = 0;
        }
    }
    return count;
}

// The same for a phase moving backward (increment above 2^31): adding the increment wraps on
// every frame but those where the complemented phase, walking forward by 0 - increment, wraps.
// So every frame starts a cycle except the complemented phase's wraps.
uint32_t CountBackward(uint32_t phase, uint32_t increment, uint32_t threshold, uint32_t count,
                       float* impulse, uint32_t frames) {
    const uint32_t position = ~phase;
    bool second_half = (position & HALF_CYCLE) != 0;
    uint32_t starts_begin = 1;
    for (Crossings crossing(position, 0u - increment, frames); !crossing.Done();
         crossing.Advance()) {
        second_half = !second_half;
        if (second_half) {
            continue;
        }
        const uint32_t at = crossing.Frame();
        count = CountStarts(impulse, starts_begin, at, threshold, count);
        Store(impulse, at, LEVEL_OFF);
        starts_begin = at + 1;
    }
    return CountStarts(impulse, starts_begin, frames, threshold, count);
}

// Frames 1 .. frames - 1 of both outputs, and frame 0 of the clock, for a non-zero increment;
// returns the new count. `count` < threshold unless the threshold is 0.
uint32_t RenderMoving(uint32_t phase, uint32_t increment, uint32_t threshold, uint32_t count,
                      float* clock, float* impulse, uint32_t frames) {
    // Stage 1: the clock output.
    RenderLevels(phase, increment, clock, frames);
    // Stage 2: the impulses and the cycle count. A threshold of 0 fires on every frame.
    if (threshold == 0) {
        Fill(impulse, 1, frames, LEVEL_HIGH);
        return 0;
    }
    if (increment <= HALF_CYCLE) {
        return CountForward(phase, increment, threshold, count, impulse, frames);
    }
    return CountBackward(phase, increment, threshold, count, impulse, frames);
}

} // namespace

void RenderClock(ClockState& state, uint32_t increment, uint32_t threshold, float* clock,
                 float* impulse, int32_t frames) {
    if (frames <= 0) {
        return;
    }
    const auto frame_count = static_cast<uint32_t>(frames);
    // The first frame tests against the phase the previous call left, whatever its increment.
    uint32_t count = state.cycle_count;
    if (state.phase < increment) {
        ++count;
    }
    const bool fires = count >= threshold;
    if (fires) {
        count = 0;
    }
    Store(impulse, 0, fires ? LEVEL_HIGH : LEVEL_OFF);

    if (increment != 0) {
        count = RenderMoving(state.phase, increment, threshold, count, clock, impulse, frame_count);
    } else {
        // The phase stands still: one level, and no cycle starts after the first frame.
        Fill(clock, 0, frame_count, (state.phase & HALF_CYCLE) ? LEVEL_LOW : LEVEL_HIGH);
        if (threshold == 0) {
            Fill(impulse, 1, frame_count, LEVEL_HIGH);
        } else {
            Clear(impulse, 1, frame_count);
        }
    }
    state.cycle_count = count;
    state.phase += increment * frame_count;
}
