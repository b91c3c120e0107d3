// Drives the clock plug-in through the test host and compares what a listener hears in its two
// outputs with what the phase arithmetic predicts, worked out in closed form with 64-bit
// integers.
#pragma once

#include "qxcore/Host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace clocktest {

enum ClockPin : int32_t {
    CLOCK_FREQ = 0,
    CLOCK_RESET = 1,
    CLOCK_CYCLES = 2,
    CLOCK_CLOCK = 3,
    CLOCK_IMPULSE = 4,
    CLOCK_MODE = 5,
};

enum ClockMode : int32_t {
    MODE_HZ = 0,
    MODE_BPM = 1,
};

qxcore::PluginLibrary& ClockLibrary();

// The outputs as a listener hears them; frames count from the first frame listened to.
struct Heard {
    bool starts_high = true;       // the clock's first sample is +0.5
    std::vector<int64_t> rising;   // frames where the clock steps from -0.5 to +0.5
    std::vector<int64_t> falling;  // frames where it steps from +0.5 to -0.5
    std::vector<int64_t> impulses; // frames where the impulse output is 0.5
    int64_t foreign_samples = 0;   // samples other than exactly +0.5 or -0.5, 0.5 or 0.0
};

// Runs `frames` frames from the instance's clock on, in blocks of its block size.
Heard Listen(qxcore::Instance& instance, int64_t frames);

// From `from` on the phase advances by `increment` per frame; `restart` sets the phase to 0
// there and arms the impulse, as Open and a rising Reset do.
struct Segment {
    int64_t from;
    uint32_t increment;
    bool restart;
};

// What the segments produce over `frames` frames, for increments below 2^31 and a threshold
// of at least 1. The phase runs unwrapped in 64 bits: the clock falls where it passes an odd
// multiple of 2^31 and rises where it passes a multiple of 2^32, which starts a cycle; an
// impulse sounds at each restart and then at every threshold-th cycle start. A segment without
// restart must begin where its first frame does not count as a cycle start under either
// increment (the phase lies at or above both); otherwise this throws std::logic_error.
Heard PredictForward(const std::vector<Segment>& segments, uint32_t threshold, int64_t frames);

// A phase running backwards from 0 by 2^32 - increment per frame (increment above 2^31): the
// clock falls where the phase wraps below 0 and rises where it passes below 2^31; every frame
// after the first starts a cycle except those where it falls.
Heard PredictBackward(uint32_t increment, uint32_t threshold, int64_t frames);

// Frames 0 .. frames - 1: the impulses of a threshold of 0.
std::vector<int64_t> EveryFrame(int64_t frames);

// Equal, or a message that names the first difference.
::testing::AssertionResult SameRhythm(const Heard& heard, const Heard& predicted);

} // namespace clocktest
