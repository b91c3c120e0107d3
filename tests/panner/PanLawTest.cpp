// The three pan laws through the host: gains against their closed forms, the values the laws are
// known by, the exact float evaluation of both control variants, and control changes inside a
// block.
#include "PannerTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace panner_test {
namespace {

using qxcore::Instance;

// Block length for the panner in every test here except SineRender. In StaticControlChanges, the
// events at clocks 63 and 64 fall on either side of the first block boundary because of this
// value.
constexpr int32_t BLOCK = 64;
// Tolerance when outputs are compared with a double closed form. The module computes in float, so
// its rounding can differ from a single rounding of the double result by a step or two.
constexpr int64_t MAX_ULPS = 2;

// How the volume and pan controls reach the module.
enum Controls {
    CONTROLS_STATIC,         // both take static values
    CONTROLS_PAN_STREAMS,    // the pan streams, the volume is static
    CONTROLS_VOLUME_STREAMS, // the volume streams, the pan is static
    CONTROLS_BOTH_STREAM,    // both stream
};

// Any value other than the first three, including an out-of-range one, is named "BothStream".
const char* ControlsName(Controls controls) {
    switch (controls) {
    case CONTROLS_STATIC:
        return "Static";
    case CONTROLS_PAN_STREAMS:
        return "PanStreams";
    case CONTROLS_VOLUME_STREAMS:
        return "VolumeStreams";
    default:
        return "BothStream";
    }
}

// A readable test-name part for a float: 0.25 -> "0p25", -1 -> "m1".
std::string NamePart(float value) {
    // std::to_string prints six decimals, so 0.25 becomes "0.250000", is trimmed to "0.25" and
    // renamed "0p25". -1 goes "-1.000000", "-1.", "-1", then "m1".
    std::string text = std::to_string(value);
    // Trimming stops at the '.', so zeros before it survive. For example, 10 trims to "10." and
    // then to "10", and 0 becomes "0".
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') {
        text.pop_back();
    }
    std::replace(text.begin(), text.end(), '.', 'p');
    std::replace(text.begin(), text.end(), '-', 'm');
    return text;
}

bool VolumeStreams(Controls controls) {
    return controls == CONTROLS_VOLUME_STREAMS || controls == CONTROLS_BOTH_STREAM;
}

bool PanStreams(Controls controls) {
    return controls == CONTROLS_PAN_STREAMS || controls == CONTROLS_BOTH_STREAM;
}

// A control's value at each sample clock.
using ValueAt = std::function<float(uint32_t clock)>;

ValueAt Fixed(float value) {
    return [value](uint32_t) { return value; };
}

// Sets the law and streams the test audio from clock 0. A streaming control follows its
// ValueAt sample by sample; a static one takes its value at clock 0.
void Drive(Instance& panner, int32_t mode, Controls controls, const ValueAt& volumeAt,
           const ValueAt& panAt) {
    // A static control gets its clock-0 value once. A streaming one is filled chunk by chunk from
    // the clock the host asks for. valueAt is copied into the stream callback because callers pass
    // temporaries such as Fixed(volume), and those are gone by the time RunBlock pulls samples.
    const auto setControl = [&panner](PannerPin pin, bool streams, const ValueAt& valueAt) {
        if (!streams) {
            panner.SetValue(pin, valueAt(0), 0);
            return;
        }
        panner.SetStream(
            pin,
            [valueAt](uint32_t clock, float* samples, int32_t count) {
                for (int32_t n = 0; n < count; ++n) {
                    samples[n] = valueAt(clock + static_cast<uint32_t>(n));
                }
            },
            0);
    };
    // Every setting lands at clock 0, so the first sample of the first block already sees the law,
    // the audio and both controls.
    panner.SetChoice(PANNER_PIN_MODE, mode, 0);
    panner.SetStream(PANNER_PIN_AUDIO_IN, TestAudioSignal(), 0);
    setControl(PANNER_PIN_VOLUME, VolumeStreams(controls), volumeAt);
    setControl(PANNER_PIN_PAN, PanStreams(controls), panAt);
}

// ---------------------------------------------------------------------------------------------
// Every law at in-range, out-of-range and odd pan values and a spread of volumes, against the
// closed form in double.

using AccuracyCase = std::tuple<int32_t, float, float, Controls>; // mode, pan, volume, controls

class PanLawAccuracy : public testing::TestWithParam<AccuracyCase> {};

// Each case runs one block and checks both channels sample by sample against the closed form,
// stopping at the first sample that misses.
TEST_P(PanLawAccuracy, OutputsMatchTheClosedFormWithinTwoUlps) {
    const auto [mode, pan, volume, controls] = GetParam();
    auto panner = OpenPanner(BLOCK);
    Drive(*panner, mode, controls, Fixed(volume), Fixed(pan));
    panner->RunBlock();

    // The law's left and right gains for this pan, in double. They are taken once because pan and
    // volume are held fixed across the block in both control variants.
    const StereoGain gains = ReferenceGains(mode, pan);
    const float* left = panner->Buffer(PANNER_PIN_LEFT);
    const float* right = panner->Buffer(PANNER_PIN_RIGHT);
    for (int32_t n = 0; n < BLOCK; ++n) {
        // The input times the volume is formed in double, so each expected sample is rounded to
        // float only once, after the gain.
        const double a = static_cast<double>(TestAudio(static_cast<uint32_t>(n))) * volume;
        const float expectedLeft = static_cast<float>(a * gains.left);
        const float expectedRight = static_cast<float>(a * gains.right);
        ASSERT_LE(UlpDistance(left[n], expectedLeft), MAX_ULPS)
            << "left sample " << n << ": " << left[n] << " expected " << expectedLeft;
        ASSERT_LE(UlpDistance(right[n], expectedRight), MAX_ULPS)
            << "right sample " << n << ": " << right[n] << " expected " << expectedRight;
    }
    // Out-of-range pans and negative or zero volumes must still produce no fault on the host's
    // fault list.
    EXPECT_TRUE(panner->Faults().empty());
}

// Joins the mode's name with the pan, the volume and the controls variant, for example
// "…_Pan0p25_Volume1_Static".
std::string AccuracyCaseName(const testing::TestParamInfo<AccuracyCase>& info) {
    const auto [mode, pan, volume, controls] = info.param;
    return std::string(ModeName(mode)) + "_Pan" + NamePart(pan) + "_Volume" + NamePart(volume) +
           "_" + ControlsName(controls);
}

// 3 laws by 11 pans by 5 volumes by 2 control variants gives 330 cases. The pans ±1 lie past the
// hard ends at ±0.5, and the volumes include zero and a negative value.
INSTANTIATE_TEST_SUITE_P(Panner, PanLawAccuracy,
                         testing::Combine(testing::Values(PAN_BALANCED, PAN_PEAK, PAN_ANALOGUE),
                                          testing::Values(-1.0f, -0.5f, -0.4f, -0.25f, -0.1f, 0.0f,
                                                          0.1f, 0.25f, 0.4f, 0.5f, 1.0f),
                                          testing::Values(1.0f, 0.0f, -1.0f, 2.0f, 0.3f),
                                          testing::Values(CONTROLS_STATIC, CONTROLS_BOTH_STREAM)),
                         AccuracyCaseName);

// ---------------------------------------------------------------------------------------------
// The gains each law is known by, written out as numbers.

struct KnownGains {
    int32_t mode;
    float pan;
    double left;
    double right;
};

// Hard left is pan -0.5 and hard right is 0.5, and pan 1 shows each law carried past its end. The
// Balanced rows fit left = 0.5 − pan and right = 0.5 + pan. The Analogue rows fit left = (0.5 −
// pan)(1.5 + pan), for example 0.25 × 1.75 = 0.4375 at pan 0.25, and 0.75 at centre.
const KnownGains KNOWN_GAINS[] = {
    {PAN_BALANCED, -0.5f, 1.0, 0.0},   {PAN_BALANCED, 0.0f, 0.5, 0.5},
    {PAN_BALANCED, 0.5f, 0.0, 1.0},    {PAN_BALANCED, 0.25f, 0.25, 0.75},
    {PAN_BALANCED, 1.0f, -0.5, 1.5},   {PAN_PEAK, -0.5f, 1.0, 0.0},
    {PAN_PEAK, 0.0f, 1.0, 1.0},        {PAN_PEAK, 0.25f, 0.5, 1.0},
    {PAN_PEAK, 0.5f, 0.0, 1.0},        {PAN_PEAK, -0.25f, 1.0, 0.5},
    {PAN_PEAK, 1.0f, -1.0, 1.0},       {PAN_ANALOGUE, -0.5f, 1.0, 0.0},
    {PAN_ANALOGUE, 0.0f, 0.75, 0.75},  {PAN_ANALOGUE, 0.25f, 0.4375, 0.9375},
    {PAN_ANALOGUE, 0.5f, 0.0, 1.0},    {PAN_ANALOGUE, -0.25f, 0.9375, 0.4375},
    {PAN_ANALOGUE, 1.0f, -1.25, 0.75},
};

class KnownGainsTest : public testing::TestWithParam<std::tuple<KnownGains, Controls>> {};

// With unity volume, each output is just the input times the row's gain, so the table's numbers
// are checked directly.
TEST_P(KnownGainsTest, UnityVolumeScalesTheInputByTheLawsGains) {
    const auto [known, controls] = GetParam();
    auto panner = OpenPanner(BLOCK);
    Drive(*panner, known.mode, controls, Fixed(1.0f), Fixed(known.pan));
    panner->RunBlock();

    const float* left = panner->Buffer(PANNER_PIN_LEFT);
    const float* right = panner->Buffer(PANNER_PIN_RIGHT);
    for (int32_t n = 0; n < BLOCK; ++n) {
        // The input is widened to double so that the product with the row's gain is rounded once,
        // then compared within MAX_ULPS.
        const double in = TestAudio(static_cast<uint32_t>(n));
        ASSERT_LE(UlpDistance(left[n], static_cast<float>(in * known.left)), MAX_ULPS)
            << "left sample " << n;
        ASSERT_LE(UlpDistance(right[n], static_cast<float>(in * known.right)), MAX_ULPS)
            << "right sample " << n;
    }
}

std::string KnownGainsName(const testing::TestParamInfo<std::tuple<KnownGains, Controls>>& info) {
    const auto [known, controls] = info.param;
    return std::string(ModeName(known.mode)) + "_Pan" + NamePart(known.pan) + "_" +
           ControlsName(controls);
}

// 17 rows by 2 control variants gives 34 cases.
INSTANTIATE_TEST_SUITE_P(Panner, KnownGainsTest,
                         testing::Combine(testing::ValuesIn(KNOWN_GAINS),
                                          testing::Values(CONTROLS_STATIC, CONTROLS_BOTH_STREAM)),
                         KnownGainsName);

// ---------------------------------------------------------------------------------------------
// The exact float evaluation. With static controls Balanced and Analogue work from gains taken
// once per stretch; as soon as either control streams, every sample is evaluated from the three
// inputs. The two round differently, so the bits show which one ran, and they must be the same
// in every build.

using ExactCase = std::tuple<int32_t, Controls>;

class PanLawBits : public testing::TestWithParam<ExactCase> {};

TEST_P(PanLawBits, OutputsAreTheLawsFloatExpressionsBitForBit) {
    const auto [mode, controls] = GetParam();
    // Four blocks, so the checks cover the run continuing across block boundaries, with
    // expectations indexed by the absolute clock.
    constexpr int32_t blocks = 4;
    // A streaming volume varies over -2 to 2. A streaming pan varies over -0.6 to 0.6, a little
    // past both hard ends. Static ones hold the single values 0.73 and 0.37.
    const ValueAt volumeAt =
        VolumeStreams(controls)
            ? ValueAt([](uint32_t clock) { return Scattered(clock, 1, -2.0f, 2.0f); })
            : Fixed(0.73f);
    const ValueAt panAt =
        PanStreams(controls)
            ? ValueAt([](uint32_t clock) { return Scattered(clock, 2, -0.6f, 0.6f); })
            : Fixed(0.37f);
    auto panner = OpenPanner(BLOCK);
    Drive(*panner, mode, controls, volumeAt, panAt);

    for (int32_t block = 0; block < blocks; ++block) {
        // Read before the block runs, so buffer index n is clock start + n.
        const uint32_t start = panner->Clock();
        panner->RunBlock();
        for (int32_t n = 0; n < BLOCK; ++n) {
            const uint32_t clock = start + static_cast<uint32_t>(n);
            const float in = TestAudio(clock);
            // The expected form follows the section's rule. Only the all-static variant uses gains
            // taken per stretch; if either control streams, every sample is expected from the
            // three inputs.
            const StereoSample expected =
                controls == CONTROLS_STATIC
                    ? FloatWithStaticGains(mode, in, volumeAt(clock), panAt(clock))
                    : FloatPerSample(mode, in, volumeAt(clock), panAt(clock));
            ASSERT_TRUE(SameBits(panner->Buffer(PANNER_PIN_LEFT)[n], expected.left))
                << "left at clock " << clock << ": " << panner->Buffer(PANNER_PIN_LEFT)[n]
                << " expected " << expected.left;
            ASSERT_TRUE(SameBits(panner->Buffer(PANNER_PIN_RIGHT)[n], expected.right))
                << "right at clock " << clock << ": " << panner->Buffer(PANNER_PIN_RIGHT)[n]
                << " expected " << expected.right;
        }
    }
}

std::string ExactCaseName(const testing::TestParamInfo<ExactCase>& info) {
    const auto [mode, controls] = info.param;
    return std::string(ModeName(mode)) + "_" + ControlsName(controls);
}

// 3 laws by 4 control variants gives 12 cases, so each control streaming alone is also covered.
INSTANTIATE_TEST_SUITE_P(Panner, PanLawBits,
                         testing::Combine(testing::Values(PAN_BALANCED, PAN_PEAK, PAN_ANALOGUE),
                                          testing::Values(CONTROLS_STATIC, CONTROLS_PAN_STREAMS,
                                                          CONTROLS_VOLUME_STREAMS,
                                                          CONTROLS_BOTH_STREAM)),
                         ExactCaseName);

// ---------------------------------------------------------------------------------------------
// Static controls that change at events inside a block: each stretch takes its gains from its
// own first sample, so every change applies from its own sample on, not from the block's start
// or the next block.

struct ControlChange {
    uint32_t clock;
    PannerPin pin;
    float value;
};

class StaticControlChanges : public testing::TestWithParam<int32_t> {};

TEST_P(StaticControlChanges, EachChangeTakesEffectFromItsOwnSample) {
    const int32_t mode = GetParam();
    // The two clock-0 events give the starting values. Clocks 13, 29 and 41 fall inside the first
    // block, 63 is its last sample, 64 is the first sample of the second block, and 100 falls
    // inside the second block.
    const ControlChange changes[] = {
        {0, PANNER_PIN_VOLUME, 1.0f},   {0, PANNER_PIN_PAN, 0.25f},   {13, PANNER_PIN_PAN, -0.4f},
        {29, PANNER_PIN_VOLUME, 0.5f},  {41, PANNER_PIN_PAN, 0.1f},   {63, PANNER_PIN_PAN, -0.1f},
        {64, PANNER_PIN_VOLUME, -1.5f}, {100, PANNER_PIN_PAN, 0.45f},
    };
    auto panner = OpenPanner(BLOCK);
    panner->SetChoice(PANNER_PIN_MODE, mode, 0);
    panner->SetStream(PANNER_PIN_AUDIO_IN, TestAudioSignal(), 0);
    // Every event, including those for the second block, is queued before anything runs.
    for (const ControlChange& change : changes) {
        panner->SetValue(change.pin, change.value, change.clock);
    }

    // The expected values are tracked alongside the module. The zero starts are replaced at clock
    // 0 by the first two events before any sample is checked.
    float volume = 0.0f;
    float pan = 0.0f;
    for (int32_t block = 0; block < 2; ++block) {
        const uint32_t start = panner->Clock();
        panner->RunBlock();
        for (int32_t n = 0; n < BLOCK; ++n) {
            const uint32_t clock = start + static_cast<uint32_t>(n);
            // Changes are applied before the sample's expectation is computed, so a change at
            // clock c counts from sample c itself.
            for (const ControlChange& change : changes) {
                if (change.clock == clock) {
                    (change.pin == PANNER_PIN_VOLUME ? volume : pan) = change.value;
                }
            }
            const StereoSample expected = FloatWithStaticGains(mode, TestAudio(clock), volume, pan);
            ASSERT_TRUE(SameBits(panner->Buffer(PANNER_PIN_LEFT)[n], expected.left))
                << "left at clock " << clock;
            ASSERT_TRUE(SameBits(panner->Buffer(PANNER_PIN_RIGHT)[n], expected.right))
                << "right at clock " << clock;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Panner, StaticControlChanges,
                         testing::Values(PAN_BALANCED, PAN_PEAK, PAN_ANALOGUE),
                         [](const testing::TestParamInfo<int32_t>& info) {
                             return std::string(ModeName(info.param));
                         });

// ---------------------------------------------------------------------------------------------
// A rendered tone: a 440 Hz sine of amplitude 0.5 over a second at 44100 Hz, panned hard left,
// centre and hard right. Each channel's peak is the input's peak times the law's gain.

class SineRender : public testing::TestWithParam<std::tuple<int32_t, float>> {};

TEST_P(SineRender, ChannelPeaksAreTheInputPeakTimesTheGains) {
    const auto [mode, pan] = GetParam();
    constexpr double sampleRate = 44100.0;
    constexpr double twoPi = 6.283185307179586;
    constexpr int32_t block = 1024;
    // The clock is promoted to double inside the product, and the result is rounded to float. The
    // same lambda feeds the module and the reference peak, so both see identical inputs.
    const auto sine = [](uint32_t clock) {
        return static_cast<float>(0.5 * std::sin(twoPi * 440.0 * clock / sampleRate));
    };
    auto panner = OpenPanner(block);
    panner->SetChoice(PANNER_PIN_MODE, mode, 0);
    panner->SetValue(PANNER_PIN_VOLUME, 1.0f, 0);
    panner->SetValue(PANNER_PIN_PAN, pan, 0);
    // sine is captured by reference. It lives in the test body for the whole loop that pulls from
    // this stream.
    panner->SetStream(
        PANNER_PIN_AUDIO_IN,
        [&](uint32_t clock, float* samples, int32_t count) {
            for (int32_t n = 0; n < count; ++n) {
                samples[n] = sine(clock + static_cast<uint32_t>(n));
            }
        },
        0);

    float peakIn = 0.0f;
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
    // With 1024-sample blocks this runs 44 blocks and stops at clock 45056, just past one second
    // at 44100 Hz.
    while (panner->Clock() < static_cast<uint32_t>(sampleRate)) {
        const uint32_t start = panner->Clock();
        panner->RunBlock();
        for (int32_t n = 0; n < block; ++n) {
            // The input peak comes from the lambda rather than from the module, so it is the exact
            // float the module was given.
            peakIn = std::max(peakIn, std::fabs(sine(start + static_cast<uint32_t>(n))));
            peakLeft = std::max(peakLeft, std::fabs(panner->Buffer(PANNER_PIN_LEFT)[n]));
            peakRight = std::max(peakRight, std::fabs(panner->Buffer(PANNER_PIN_RIGHT)[n]));
        }
    }
    // At the hard pans one gain is 0, so that channel's peak must lie within MAX_ULPS steps of
    // zero, that is, at most two of the smallest subnormals.
    const StereoGain gains = ReferenceGains(mode, pan);
    EXPECT_LE(UlpDistance(peakLeft, static_cast<float>(peakIn * gains.left)), MAX_ULPS)
        << "left peak " << peakLeft;
    EXPECT_LE(UlpDistance(peakRight, static_cast<float>(peakIn * gains.right)), MAX_ULPS)
        << "right peak " << peakRight;
    EXPECT_TRUE(panner->Faults().empty());
    // A tone that streams all second long must not have made the module ask the host for sleep.
    EXPECT_EQ(panner->SleepRequests(), 0);
}

std::string SineCaseName(const testing::TestParamInfo<std::tuple<int32_t, float>>& info) {
    const auto [mode, pan] = info.param;
    return std::string(ModeName(mode)) + "_Pan" + NamePart(pan);
}

INSTANTIATE_TEST_SUITE_P(Panner, SineRender,
                         testing::Combine(testing::Values(PAN_BALANCED, PAN_PEAK, PAN_ANALOGUE),
                                          testing::Values(-0.5f, 0.0f, 0.5f)),
                         SineCaseName);

// The helper every accuracy check relies on.
TEST(PannerUlpDistance, CountsRepresentableStepsAndTreatsBothZerosAsOne) {
    const float one = 1.0f;
    const float next = std::nextafter(one, 2.0f);
    // The smallest positive subnormal, one step above zero.
    const float tiny = std::numeric_limits<float>::denorm_min();
    EXPECT_EQ(UlpDistance(one, one), 0);
    EXPECT_EQ(UlpDistance(one, next), 1);
    EXPECT_EQ(UlpDistance(next, one), 1);
    EXPECT_EQ(UlpDistance(0.0f, -0.0f), 0);
    // -tiny to +tiny is two steps, because the two zeros between them count as a single value.
    EXPECT_EQ(UlpDistance(-tiny, tiny), 2);
    // Among negative values, -1 and the next float toward zero are one step apart.
    EXPECT_EQ(UlpDistance(-1.0f, -std::nextafter(one, 0.0f)), 1);
    // A step at 1 is 2^-23, so 1.001 lies about 8400 steps above 1.
    EXPECT_GT(UlpDistance(1.0f, 1.001f), 1000);
    // NaN gives the largest int64_t, so any NaN output fails every MAX_ULPS comparison.
    EXPECT_EQ(UlpDistance(std::nanf(""), std::nanf("")), std::numeric_limits<int64_t>::max());
}

} // namespace
} // namespace panner_test
