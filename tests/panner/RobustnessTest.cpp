// Inputs outside what the panner is made for: a Mode value that names no law, and NaN,
// infinite or subnormal samples on any input.
#include "PannerTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace panner_test {
namespace {

using qxcore::BufferFault;
using qxcore::Instance;

constexpr int32_t BLOCK = 64;

// The faults as readable lines, so a mismatch shows what differs.
std::vector<std::string> Describe(const std::vector<BufferFault>& faults) {
    std::vector<std::string> lines;
    for (const BufferFault& fault : faults) {
        lines.push_back(
            std::string(fault.kind == BufferFault::UNWRITTEN ? "unwritten" : "overrun") + " pin " +
            std::to_string(fault.pin) + " from " + std::to_string(fault.clock));
    }
    return lines;
}

// Both outputs left unwritten from `clock` to the end of its block.
std::vector<std::string> UnwrittenFrom(uint32_t clock) {
    return Describe({{BufferFault::UNWRITTEN, PANNER_PIN_LEFT, clock},
                     {BufferFault::UNWRITTEN, PANNER_PIN_RIGHT, clock}});
}

// ---------------------------------------------------------------------------------------------
// A Mode value outside 0 to 2 writes nothing from its sample on; the host finds both outputs
// unwritten from there, and nowhere else. The countdown runs on, and a valid law writes again.

class UnknownMode : public testing::TestWithParam<int32_t> {};

TEST_P(UnknownMode, WritesNothingWhileTheCountdownRuns) {
    constexpr uint32_t badClock = 20;
    constexpr uint32_t goodClock = 2 * BLOCK + 22;
    auto panner = OpenPanner(BLOCK);
    panner->SetValue(PANNER_PIN_AUDIO_IN, 0.3f, 0);
    panner->SetValue(PANNER_PIN_VOLUME, 1.0f, 0);
    panner->SetValue(PANNER_PIN_PAN, 0.0f, 0);
    panner->SetChoice(PANNER_PIN_MODE, GetParam(), badClock);
    panner->SetChoice(PANNER_PIN_MODE, PAN_BALANCED, goodClock);

    panner->RunBlock();
    EXPECT_EQ(Describe(panner->Faults()), UnwrittenFrom(badClock));
    for (int32_t n = 0; n < static_cast<int32_t>(badClock); ++n) {
        ASSERT_EQ(panner->Buffer(PANNER_PIN_LEFT)[n], 0.15f) << n;
        ASSERT_EQ(panner->Buffer(PANNER_PIN_RIGHT)[n], 0.15f) << n;
    }

    // The Mode change restarted the countdown at sample 20: 44 samples in the first block, the
    // rest in the second, which then asks to sleep although it wrote nothing.
    panner->RunBlock();
    std::vector<std::string> expected = UnwrittenFrom(badClock);
    for (const std::string& fault : UnwrittenFrom(BLOCK)) {
        expected.push_back(fault);
    }
    EXPECT_EQ(Describe(panner->Faults()), expected);
    EXPECT_EQ(panner->SleepRequests(), 1);

    // Woken for the valid law: unwritten up to its sample, written from there on.
    panner->RunBlock();
    for (const std::string& fault : UnwrittenFrom(2 * BLOCK)) {
        expected.push_back(fault);
    }
    EXPECT_EQ(Describe(panner->Faults()), expected);
    for (int32_t n = static_cast<int32_t>(goodClock - 2 * BLOCK); n < BLOCK; ++n) {
        ASSERT_EQ(panner->Buffer(PANNER_PIN_LEFT)[n], 0.15f) << n;
        ASSERT_EQ(panner->Buffer(PANNER_PIN_RIGHT)[n], 0.15f) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Panner, UnknownMode, testing::Values(3, 4, 255, -1, 32767, -32768),
                         [](const testing::TestParamInfo<int32_t>& info) {
                             return info.param < 0 ? "Minus" + std::to_string(-info.param)
                                                   : std::to_string(info.param);
                         });

// ---------------------------------------------------------------------------------------------
// NaN, infinite and subnormal samples on each input, under every law, with static and with
// streaming controls: every output sample is written and is what the law's float arithmetic
// gives, a subnormal sample counting as +0.

using InputCase = std::tuple<int32_t, int32_t, float, bool>; // mode, pin, value, streams

// The panner with constant inputs, `value` on `pin`, run for two blocks: the audio goes static
// in the second, so that its value passes through the status rule. Checks every sample of the
// second block against the law evaluated with `read` in place of `value`.
void ExpectOutputsWith(const InputCase& c, float read) {
    const auto [mode, pin, value, controlsStream] = c;
    float audio = 0.3f;
    float volume = 0.8f;
    float pan = 0.2f;
    float& changed = pin == PANNER_PIN_AUDIO_IN ? audio : pin == PANNER_PIN_VOLUME ? volume : pan;

    auto panner = OpenPanner(BLOCK);
    changed = value;
    panner->SetChoice(PANNER_PIN_MODE, mode, 0);
    panner->SetStream(PANNER_PIN_AUDIO_IN, Constant(audio), 0);
    if (controlsStream) {
        panner->SetStream(PANNER_PIN_VOLUME, Constant(volume), 0);
        panner->SetStream(PANNER_PIN_PAN, Constant(pan), 0);
    } else {
        panner->SetValue(PANNER_PIN_VOLUME, volume, 0);
        panner->SetValue(PANNER_PIN_PAN, pan, 0);
    }
    panner->SetValue(PANNER_PIN_AUDIO_IN, audio, BLOCK + 5);
    panner->RunBlock();
    panner->RunBlock();

    EXPECT_TRUE(panner->Faults().empty());
    changed = read;
    const StereoSample expected = controlsStream ? FloatPerSample(mode, audio, volume, pan)
                                                 : FloatWithStaticGains(mode, audio, volume, pan);
    for (int32_t n = 0; n < BLOCK; ++n) {
        ASSERT_TRUE(SameBits(panner->Buffer(PANNER_PIN_LEFT)[n], expected.left))
            << "left " << n << ": " << panner->Buffer(PANNER_PIN_LEFT)[n] << " expected "
            << expected.left;
        ASSERT_TRUE(SameBits(panner->Buffer(PANNER_PIN_RIGHT)[n], expected.right))
            << "right " << n << ": " << panner->Buffer(PANNER_PIN_RIGHT)[n] << " expected "
            << expected.right;
    }
}

std::string InputCaseName(const testing::TestParamInfo<InputCase>& info) {
    const auto [mode, pin, value, controlsStream] = info.param;
    const char* pinName = pin == PANNER_PIN_AUDIO_IN ? "Audio"
                          : pin == PANNER_PIN_VOLUME ? "Volume"
                                                     : "Pan";
    std::string valueName = std::isnan(value)   ? "NaN"
                            : std::isinf(value) ? "Inf"
                            : value == 0.0f     ? "Zero"
                            : std::fabs(value) < std::numeric_limits<float>::denorm_min() * 2
                                ? "SmallestSubnormal"
                                : "Subnormal";
    if (std::signbit(value)) {
        valueName = "Minus" + valueName;
    }
    return std::string(ModeName(mode)) + "_" + pinName + valueName +
           (controlsStream ? "_ControlsStream" : "_ControlsStatic");
}

const auto MODES = testing::Values(PAN_BALANCED, PAN_PEAK, PAN_ANALOGUE);
const auto INPUTS = testing::Values(PANNER_PIN_AUDIO_IN, PANNER_PIN_VOLUME, PANNER_PIN_PAN);

class NonFiniteInput : public testing::TestWithParam<InputCase> {};

TEST_P(NonFiniteInput, OutputsFollowTheFloatArithmetic) {
    ExpectOutputsWith(GetParam(), std::get<2>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Panner, NonFiniteInput,
                         testing::Combine(MODES, INPUTS,
                                          testing::Values(std::numeric_limits<float>::quiet_NaN(),
                                                          std::numeric_limits<float>::infinity(),
                                                          -std::numeric_limits<float>::infinity()),
                                          testing::Bool()),
                         InputCaseName);

// A subnormal sample, or a negative zero, reads as +0 on every input: the panner never
// multiplies a subnormal, which would cost a hundred times a normal multiplication.
class SubnormalInput : public testing::TestWithParam<InputCase> {};

TEST_P(SubnormalInput, ReadsAsZero) {
    ExpectOutputsWith(GetParam(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Panner, SubnormalInput,
                         testing::Combine(MODES, INPUTS,
                                          testing::Values(1e-40f, -1e-40f,
                                                          std::numeric_limits<float>::denorm_min(),
                                                          -0.0f),
                                          testing::Bool()),
                         InputCaseName);

} // namespace
} // namespace panner_test
