// What the clock plays, heard through the test host: the increment each rate gives, the cycle
// count each Cycles value gives, long runs, reset, mode and rate changes.
#include "ClockHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace clocktest {
namespace {

using qxcore::Instance;
using qxcore::InstanceOptions;

constexpr uint64_t CYCLE = uint64_t(1) << 32;

class ClockRhythm : public ::testing::Test {
protected:
    Instance& Open(float sample_rate = 44100.0f, int32_t block_size = 1024) {
        InstanceOptions options;
        options.sample_rate = sample_rate;
        options.block_size = block_size;
        m_instance = std::make_unique<Instance>(ClockLibrary(), options);
        m_instance->Open();
        return *m_instance;
    }

    // Mode, Cycles and Freq set at the first frame, in that order.
    Instance& Start(float sample_rate, int32_t mode, float freq, float cycles,
                    int32_t block_size = 1024) {
        Instance& clock = Open(sample_rate, block_size);
        if (mode != MODE_HZ) {
            clock.SetChoice(CLOCK_MODE, mode, 0);
        }
        clock.SetValue(CLOCK_CYCLES, cycles, 0);
        clock.SetValue(CLOCK_FREQ, freq, 0);
        return clock;
    }

    void ExpectNoFaults() { EXPECT_TRUE(m_instance->Faults().empty()); }

    std::unique_ptr<Instance> m_instance;
};

// --- Increments: the stored rate factor times Freq ---------------------------------------

struct RateCase {
    const char* name;
    float sample_rate;
    int32_t mode;
    float freq;
    uint32_t increment;
};

// Frames enough to tell the increment from its neighbours (the test checks that they do):
// 2^18 frames or three cycles, or past the first falling edge for a very slow clock.
int64_t FramesToTell(uint32_t increment) {
    const uint64_t three_cycles = 3 * CYCLE / increment + 1;
    if (three_cycles >= (1u << 20)) {
        return static_cast<int64_t>(CYCLE / 2 / increment + 65536);
    }
    return static_cast<int64_t>(std::max<uint64_t>(three_cycles, 1u << 18));
}

class ClockIncrement : public ClockRhythm, public ::testing::WithParamInterface<RateCase> {};

TEST_P(ClockIncrement, PhaseAdvancesByTheStoredFactorTimesFreq) {
    const RateCase& c = GetParam();
    const int64_t frames = FramesToTell(c.increment);
    const Heard predicted = PredictForward({{0, c.increment, true}}, 1, frames);
    // The run is long enough for a neighbouring increment to be heard differently.
    ASSERT_FALSE(SameRhythm(PredictForward({{0, c.increment + 1, true}}, 1, frames), predicted));
    ASSERT_FALSE(SameRhythm(PredictForward({{0, c.increment - 1, true}}, 1, frames), predicted));

    Instance& clock = Start(c.sample_rate, c.mode, c.freq, 0.1f, 8192);
    EXPECT_TRUE(SameRhythm(Listen(clock, frames), predicted));
    ExpectNoFaults();
}

// The first five rows read the stored factor: their Freq values are chosen so that a factor one
// float step off, or kept in double precision, gives another increment.
INSTANTIATE_TEST_SUITE_P(
    Rates, ClockIncrement,
    ::testing::Values(
        RateCase{"Factor44100Hz_973915_5", 44100.0f, MODE_HZ, 17.7f, 17238305u},
        RateCase{"Factor44100Bpm_16231_9248046875", 44100.0f, MODE_BPM, 1024.0f, 16621491u},
        RateCase{"Factor48000Hz_894784_875", 48000.0f, MODE_HZ, 16.9f, 15121864u},
        RateCase{"Factor48000Bpm_14913_0810546875", 48000.0f, MODE_BPM, 1210.0f, 18044828u},
        RateCase{"Factor96000Hz_447392_4375", 96000.0f, MODE_HZ, 33.8f, 15121864u},
        RateCase{"OneHz", 44100.0f, MODE_HZ, 0.1f, 97391u},
        RateCase{"SixtyBpm", 44100.0f, MODE_BPM, 6.0f, 97391u},
        RateCase{"HundredTwentyBpm", 44100.0f, MODE_BPM, 12.0f, 194783u},
        RateCase{"ThirteenHzAt22050", 22050.0f, MODE_HZ, 1.3f, 2532180u},
        RateCase{"RateAboveSampleRateWraps", 44100.0f, MODE_HZ, 4410.0f, 59u}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Thresholds: Cycles x 10 + 0.5, truncated ---------------------------------------------

struct CyclesCase {
    const char* name;
    float cycles;
    uint32_t threshold;
};

class ClockThreshold : public ClockRhythm, public ::testing::WithParamInterface<CyclesCase> {};

// Freq 16 in Hz mode: a cycle every 275.6 frames, 237 cycles in the run.
TEST_P(ClockThreshold, ImpulseEveryThresholdCycleStarts) {
    const CyclesCase& c = GetParam();
    constexpr uint32_t INCREMENT = 15582648u;
    constexpr int64_t FRAMES = 1 << 16;
    Heard predicted = PredictForward({{0, INCREMENT, true}}, std::max(c.threshold, 1u), FRAMES);
    if (c.threshold == 0) {
        predicted.impulses = EveryFrame(FRAMES);
    } else if (c.threshold <= 32) {
        ASSERT_FALSE(
            SameRhythm(PredictForward({{0, INCREMENT, true}}, c.threshold + 1, FRAMES), predicted));
    }

    Instance& clock = Start(44100.0f, MODE_HZ, 16.0f, c.cycles);
    EXPECT_TRUE(SameRhythm(Listen(clock, FRAMES), predicted));
}

INSTANTIATE_TEST_SUITE_P(
    Cycles, ClockThreshold,
    ::testing::Values(CyclesCase{"Tenth_1", 0.1f, 1u}, CyclesCase{"HalfGoesUp_2", 0.15f, 2u},
                      CyclesCase{"BelowHalf_1", 0.149f, 1u}, CyclesCase{"Default_16", 1.6f, 16u},
                      CyclesCase{"Top_32", 3.2f, 32u}, CyclesCase{"Zero_0", 0.0f, 0u},
                      CyclesCase{"JustBelowOneCycle_0", 0.04f, 0u},
                      CyclesCase{"SmallNegative_0", -0.14f, 0u},
                      CyclesCase{"Negative_Never", -0.2f, 0xFFFFFFFFu},
                      CyclesCase{"NegativeEdge_Never", -0.15f, 0xFFFFFFFFu}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Long runs --------------------------------------------------------------------------

struct RunCase {
    const char* name;
    float sample_rate;
    int32_t mode;
    float freq;
    float cycles;
    uint32_t increment;
    uint32_t threshold;
    int32_t block_size;
    int seconds;
};

class ClockLongRun : public ClockRhythm, public ::testing::WithParamInterface<RunCase> {};

TEST_P(ClockLongRun, EdgesAndImpulsesFallWhereThePhasePredicts) {
    const RunCase& c = GetParam();
    const int64_t frames = static_cast<int64_t>(c.sample_rate) * c.seconds;
    Instance& clock = Start(c.sample_rate, c.mode, c.freq, c.cycles, c.block_size);
    const Heard heard = Listen(clock, frames);
    EXPECT_TRUE(SameRhythm(heard, PredictForward({{0, c.increment, true}}, c.threshold, frames)));
    ExpectNoFaults();
    EXPECT_EQ(clock.SleepRequests(), 0);

    // One impulse at the start, then one on every threshold-th rising edge, on the same frame.
    ASSERT_FALSE(heard.impulses.empty());
    EXPECT_EQ(heard.impulses.front(), 0);
    EXPECT_TRUE(heard.starts_high);
    EXPECT_EQ(heard.impulses.size() - 1, heard.rising.size() / c.threshold);
    for (size_t i = 1; i < heard.impulses.size(); ++i) {
        EXPECT_EQ(heard.impulses[i], heard.rising[i * c.threshold - 1]) << "impulse " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, ClockLongRun,
                         ::testing::Values(RunCase{"OneHzEvery16", 44100.0f, MODE_HZ, 0.1f, 1.6f,
                                                   97391u, 16, 1024, 40},
                                           RunCase{"HundredTwentyBpmEvery16InBlocksOf64", 44100.0f,
                                                   MODE_BPM, 12.0f, 1.6f, 194783u, 16, 64, 20},
                                           RunCase{"SixtyBpmAt48000Every3InBlocksOf1000", 48000.0f,
                                                   MODE_BPM, 6.0f, 0.3f, 89478u, 3, 1000, 30},
                                           RunCase{"TwentyHzEveryCycleInBlocksOf4096", 44100.0f,
                                                   MODE_HZ, 2.0f, 0.1f, 1947831u, 1, 4096, 10},
                                           RunCase{"OddRateEvery2InBlocksOf333", 44100.0f, MODE_HZ,
                                                   0.37f, 0.2f, 360348u, 2, 333, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Negative rates ----------------------------------------------------------------------

struct BackwardCase {
    const char* name;
    int32_t mode;
    float freq;
    float cycles;
    uint32_t increment;
    uint32_t threshold;
};

class ClockBackward : public ClockRhythm, public ::testing::WithParamInterface<BackwardCase> {};

// The phase runs backwards: nearly every frame starts a cycle, so the impulse comes about
// every threshold frames. The module stops after one block size, so the run is one block.
TEST_P(ClockBackward, NearlyEveryFrameStartsACycle) {
    const BackwardCase& c = GetParam();
    constexpr int32_t FRAMES = 1 << 16;
    Instance& clock = Start(44100.0f, c.mode, c.freq, c.cycles, FRAMES);
    EXPECT_TRUE(
        SameRhythm(Listen(clock, FRAMES), PredictBackward(c.increment, c.threshold, FRAMES)));
    ExpectNoFaults();
}

INSTANTIATE_TEST_SUITE_P(Negative, ClockBackward,
                         ::testing::Values(BackwardCase{"MinusOneHzEvery16", MODE_HZ, -0.1f, 1.6f,
                                                        0u - 97391u, 16},
                                           BackwardCase{"MinusHundredTwentyBpmEveryCycle", MODE_BPM,
                                                        -12.0f, 0.1f, 0u - 194783u, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Reset ------------------------------------------------------------------------------

TEST_F(ClockRhythm, RisingResetRestartsTheCycleAndFiresAtOnce) {
    constexpr uint32_t INCREMENT = 97391u; // Freq 0.1, 1 Hz
    Instance& clock = Start(44100.0f, MODE_HZ, 0.1f, 1.6f);
    clock.SetValue(CLOCK_RESET, 0.5f, 30011);   // rises: restart (mid-block, second half)
    clock.SetValue(CLOCK_CYCLES, 1.6f, 30111);  // high since 30011, same block: nothing
    clock.SetValue(CLOCK_RESET, 0.8f, 52000);   // still high: nothing
    clock.SetValue(CLOCK_CYCLES, 1.6f, 60000);  // another notification while high: nothing
    clock.SetValue(CLOCK_RESET, 0.0f, 70000);   // falls
    clock.SetValue(CLOCK_RESET, 0.25f, 100003); // rises again: restart
    constexpr int64_t FRAMES = 900000;
    EXPECT_TRUE(SameRhythm(
        Listen(clock, FRAMES),
        PredictForward({{0, INCREMENT, true}, {30011, INCREMENT, true}, {100003, INCREMENT, true}},
                       16, FRAMES)));
}

// Reset is seen only by a notification; a pulse on a streamed Reset between two notifications
// passes unheard.
TEST_F(ClockRhythm, ResetPulseWithoutNotificationIsNotSeen) {
    Instance& clock = Start(44100.0f, MODE_HZ, 0.1f, 1.6f);
    clock.SetStream(
        CLOCK_RESET,
        [](uint32_t first, float* samples, int32_t count) {
            for (int32_t i = 0; i < count; ++i) {
                const uint32_t frame = first + static_cast<uint32_t>(i);
                samples[i] = frame >= 5000 && frame < 5010 ? 0.5f : 0.0f;
            }
        },
        0);
    constexpr int64_t FRAMES = 100000;
    EXPECT_TRUE(SameRhythm(Listen(clock, FRAMES), PredictForward({{0, 97391u, true}}, 16, FRAMES)));
}

// A NaN Reset is not above 0: the first rise after it restarts the clock.
TEST_F(ClockRhythm, ResetRisesFromNaN) {
    Instance& clock = Start(44100.0f, MODE_HZ, 0.1f, 1.6f);
    clock.SetValue(CLOCK_RESET, std::numeric_limits<float>::quiet_NaN(), 10000);
    clock.SetValue(CLOCK_RESET, 0.5f, 40000);
    constexpr int64_t FRAMES = 100000;
    EXPECT_TRUE(SameRhythm(Listen(clock, FRAMES),
                           PredictForward({{0, 97391u, true}, {40000, 97391u, true}}, 16, FRAMES)));
}

// --- Mode and sample rate ------------------------------------------------------------------

// Hz to BPM: the same Freq runs 60 times slower; phase and count carry on. Freq 6.0 gives
// 5843493 per frame in Hz mode (735 frames a cycle) and 97391 in BPM mode.
TEST_F(ClockRhythm, ModeSwitchKeepsPhaseAndCount) {
    Instance& clock = Start(44100.0f, MODE_HZ, 6.0f, 0.3f);
    constexpr int64_t SWITCH = 10000;
    clock.SetChoice(CLOCK_MODE, MODE_BPM, SWITCH);
    constexpr int64_t FRAMES = 200000;
    EXPECT_TRUE(
        SameRhythm(Listen(clock, FRAMES),
                   PredictForward({{0, 5843493u, true}, {SWITCH, 97391u, false}}, 3, FRAMES)));
}

TEST_F(ClockRhythm, NewSampleRateWaitsForAModeChange) {
    Instance& clock = Open(44100.0f);
    clock.Dispatch(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, 48000.0f);
    clock.SetValue(CLOCK_CYCLES, 0.1f, 0);
    clock.SetValue(CLOCK_FREQ, 16.0f, 0);
    constexpr int64_t CHANGE = 5000;
    clock.SetChoice(CLOCK_MODE, MODE_HZ, CHANGE); // same mode, one-shot: the factor is recomputed
    constexpr int64_t FRAMES = 20000;
    // 973915.5 x 16 at the old rate until the mode event, 894784.875 x 16 after it.
    EXPECT_TRUE(
        SameRhythm(Listen(clock, FRAMES),
                   PredictForward({{0, 15582648u, true}, {CHANGE, 14316558u, false}}, 1, FRAMES)));
}

// Open computes the factor from the current mode and sample rate: switched to BPM at 44100 Hz,
// then reopened at 48000 Hz, the clock runs at 14913.0810546875 x Freq.
TEST_F(ClockRhythm, OpenUsesTheCurrentModeAndRate) {
    Instance& clock = Open(44100.0f);
    clock.SetChoice(CLOCK_MODE, MODE_BPM, 0);
    clock.RunBlock();
    clock.Dispatch(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, 48000.0f);
    clock.Open(); // at clock 1024
    clock.SetValue(CLOCK_CYCLES, 0.1f, 1024);
    clock.SetValue(CLOCK_FREQ, 1024.0f, 1024);
    constexpr int64_t FRAMES = 4000;
    EXPECT_TRUE(
        SameRhythm(Listen(clock, FRAMES), PredictForward({{0, 15270995u, true}}, 1, FRAMES)));
}

// --- Freq read once per processing call -------------------------------------------------

// A streamed Freq is sampled at the first frame of each call: here 0.1 in even blocks and 0.2
// in odd ones, with nonsense in every other frame that must not matter.
TEST_F(ClockRhythm, StreamedFreqIsSampledOncePerCall) {
    constexpr int32_t BLOCK = 1024;
    Instance& clock = Start(44100.0f, MODE_HZ, 0.1f, 0.1f, BLOCK);
    clock.SetStream(
        CLOCK_FREQ,
        [](uint32_t first, float* samples, int32_t count) {
            for (int32_t i = 0; i < count; ++i) {
                const uint32_t frame = first + static_cast<uint32_t>(i);
                samples[i] = frame % BLOCK != 0 ? 1000.0f : (frame / BLOCK) % 2 ? 0.2f : 0.1f;
            }
        },
        0);
    constexpr int64_t FRAMES = 200 * BLOCK;
    std::vector<Segment> segments{{0, 97391u, true}};
    for (int64_t block = 1; block < 200; ++block) {
        segments.push_back({block * BLOCK, block % 2 ? 194783u : 97391u, false});
    }
    EXPECT_TRUE(SameRhythm(Listen(clock, FRAMES), PredictForward(segments, 1, FRAMES)));
}

// The first frame of a call tests for a cycle start against the new increment: a phase below
// it counts although it did not wrap, and a wrap just made is missed if the phase lies above.
TEST_F(ClockRhythm, FirstFrameAfterAFreqChangeTestsTheNewIncrement) {
    Instance& clock = Start(44100.0f, MODE_HZ, 0.1f, 0.1f); // 97391 a frame, every cycle
    clock.SetValue(CLOCK_FREQ, 1.0f, 1); // 973915 a frame; phase 97391 lies below: counts
    // The phase wraps with 973915 at frame `wrap`; Freq 0.01 (9739 a frame) arrives there.
    const int64_t wrap = 1 + static_cast<int64_t>((CYCLE - 97391u + 973914u) / 973915u);
    const uint64_t wrapped_phase = 97391u + static_cast<uint64_t>(wrap - 1) * 973915u - CYCLE;
    ASSERT_GE(wrapped_phase, 9739u); // so the wrap goes uncounted
    clock.SetValue(CLOCK_FREQ, 0.01f, static_cast<uint32_t>(wrap));
    const int64_t next_wrap = wrap + static_cast<int64_t>((CYCLE - wrapped_phase + 9738u) / 9739u);

    const Heard heard = Listen(clock, next_wrap + 1);
    EXPECT_EQ(heard.foreign_samples, 0);
    EXPECT_EQ(heard.impulses, (std::vector<int64_t>{0, 1, next_wrap}));
    // The clock itself still rises at the missed wrap.
    EXPECT_NE(std::find(heard.rising.begin(), heard.rising.end(), wrap), heard.rising.end());
}

} // namespace
} // namespace clocktest
