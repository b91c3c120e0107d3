// The outputs' status: decided again from all three inputs at every input status change, and
// sent on Left, then Right, at the change's sample clock.
#include "PannerTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace panner_test {
namespace {

using qxcore::Instance;
using qxcore::StatusMessage;

constexpr int32_t BLOCK = 64;

// The pairs of status messages since message `from`: each must be Left then Right at one clock
// with one status. Returns the statuses in order.
std::vector<int32_t> OutputStatusPairs(const Instance& panner, size_t from = 0) {
    const std::vector<StatusMessage> messages = panner.StatusMessages();
    std::vector<int32_t> statuses;
    EXPECT_EQ((messages.size() - from) % 2, 0u) << "status messages come in pairs";
    for (size_t i = from; i + 1 < messages.size(); i += 2) {
        EXPECT_EQ(messages[i].pin, PANNER_PIN_LEFT) << "message " << i;
        EXPECT_EQ(messages[i + 1].pin, PANNER_PIN_RIGHT) << "message " << i + 1;
        EXPECT_EQ(messages[i].clock, messages[i + 1].clock) << "message " << i;
        EXPECT_EQ(messages[i].status, messages[i + 1].status) << "message " << i;
        statuses.push_back(messages[i].status);
    }
    return statuses;
}

std::vector<uint32_t> MessageClocks(const Instance& panner) {
    std::vector<uint32_t> clocks;
    for (const StatusMessage& message : panner.StatusMessages()) {
        clocks.push_back(message.clock);
    }
    return clocks;
}

// ---------------------------------------------------------------------------------------------
// The status rule over the three inputs. The outputs stream when the audio streams, or when it
// holds a non-zero value while the volume or the pan streams; a held 0.0 keeps them static.

enum AudioInput {
    AUDIO_HELD,    // a static value
    AUDIO_STREAMS, // the test audio
};

struct StatusCase {
    const char* name;
    AudioInput audio;
    float held; // the static value when the audio does not stream
    bool volume_streams;
    bool pan_streams;
    int32_t expected;
};

const StatusCase STATUS_CASES[] = {
    {"Silent_ControlsStatic", AUDIO_HELD, 0.0f, false, false, PIN_STATIC},
    {"Silent_VolumeStreams", AUDIO_HELD, 0.0f, true, false, PIN_STATIC},
    {"Silent_PanStreams", AUDIO_HELD, 0.0f, false, true, PIN_STATIC},
    {"Silent_BothStream", AUDIO_HELD, 0.0f, true, true, PIN_STATIC},
    {"NegativeZero_BothStream", AUDIO_HELD, -0.0f, true, true, PIN_STATIC},
    {"Held_ControlsStatic", AUDIO_HELD, 0.3f, false, false, PIN_STATIC},
    {"Held_VolumeStreams", AUDIO_HELD, 0.3f, true, false, PIN_STREAMING},
    {"Held_PanStreams", AUDIO_HELD, 0.3f, false, true, PIN_STREAMING},
    {"Held_BothStream", AUDIO_HELD, 0.3f, true, true, PIN_STREAMING},
    {"HeldTinyNegative_PanStreams", AUDIO_HELD, -1.0e-30f, false, true, PIN_STREAMING},
    {"HeldNaN_VolumeStreams", AUDIO_HELD, std::nanf(""), true, false, PIN_STREAMING},
    {"HeldNaN_ControlsStatic", AUDIO_HELD, std::nanf(""), false, false, PIN_STATIC},
    {"Streams_ControlsStatic", AUDIO_STREAMS, 0.0f, false, false, PIN_STREAMING},
    {"Streams_VolumeStreams", AUDIO_STREAMS, 0.0f, true, false, PIN_STREAMING},
    {"Streams_PanStreams", AUDIO_STREAMS, 0.0f, false, true, PIN_STREAMING},
    {"Streams_BothStream", AUDIO_STREAMS, 0.0f, true, true, PIN_STREAMING},
};

// The case, and whether the audio input changes after the controls (true) or before them.
class StatusRule : public testing::TestWithParam<std::tuple<StatusCase, bool>> {};

TEST_P(StatusRule, LastChangeSendsTheRulesStatusOnBothOutputs) {
    const auto [rule, audioLast] = GetParam();
    const uint32_t audioClock = audioLast ? 17 : 5;
    const uint32_t volumeClock = audioLast ? 5 : 9;
    const uint32_t panClock = audioLast ? 9 : 17;

    auto panner = OpenPanner(BLOCK);
    if (rule.audio == AUDIO_STREAMS) {
        panner->SetStream(PANNER_PIN_AUDIO_IN, TestAudioSignal(), audioClock);
    } else {
        panner->SetValue(PANNER_PIN_AUDIO_IN, rule.held, audioClock);
    }
    if (rule.volume_streams) {
        panner->SetStream(PANNER_PIN_VOLUME, Constant(0.8f), volumeClock);
    } else {
        panner->SetValue(PANNER_PIN_VOLUME, 0.8f, volumeClock);
    }
    if (rule.pan_streams) {
        panner->SetStream(PANNER_PIN_PAN, Constant(0.2f), panClock);
    } else {
        panner->SetValue(PANNER_PIN_PAN, 0.2f, panClock);
    }
    panner->RunBlock();

    const std::vector<int32_t> statuses = OutputStatusPairs(*panner);
    ASSERT_EQ(statuses.size(), 3u) << "one pair for each of the three changes";
    EXPECT_EQ(statuses.back(), rule.expected);
    EXPECT_EQ(MessageClocks(*panner), (std::vector<uint32_t>{5, 5, 9, 9, 17, 17}));
}

INSTANTIATE_TEST_SUITE_P(Panner, StatusRule,
                         testing::Combine(testing::ValuesIn(STATUS_CASES), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<StatusCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_AudioLast" : "_AudioFirst");
                         });

// ---------------------------------------------------------------------------------------------
// When the audio input stops streaming, its value is read at the event's own sample, inside a
// block that did not start there. The stream before the change holds the opposite of the new
// value's zero-ness, so reading any other sample gives the other status.

struct HeldValueCase {
    const char* name;
    float streamed; // the audio stream's value before the change
    float held;     // the audio's static value from the change on
    int32_t expected;
};

class AudioStopsStreaming : public testing::TestWithParam<HeldValueCase> {};

TEST_P(AudioStopsStreaming, HeldValueIsReadAtTheChangesSample) {
    const HeldValueCase& held = GetParam();
    constexpr uint32_t change = BLOCK + 36;
    auto panner = OpenPanner(BLOCK);
    panner->SetStream(PANNER_PIN_PAN, Constant(0.1f), 0);
    panner->SetValue(PANNER_PIN_VOLUME, 1.0f, 0);
    panner->SetStream(PANNER_PIN_AUDIO_IN, Constant(held.streamed), 0);
    panner->SetValue(PANNER_PIN_AUDIO_IN, held.held, change);
    panner->RunBlock();
    panner->RunBlock();

    const std::vector<StatusMessage> messages = panner->StatusMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().clock, change);
    EXPECT_EQ(OutputStatusPairs(*panner).back(), held.expected);
}

INSTANTIATE_TEST_SUITE_P(Panner, AudioStopsStreaming,
                         testing::Values(HeldValueCase{"FallsSilent", 0.7f, 0.0f, PIN_STATIC},
                                         HeldValueCase{"HoldsAValue", 0.0f, 0.3f, PIN_STREAMING}),
                         [](const testing::TestParamInfo<HeldValueCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// A change of Mode alone sends the current status again, at its own sample.

struct SettledCase {
    const char* name;
    bool audio_streams;
    int32_t expected;
};

class ModeChange : public testing::TestWithParam<SettledCase> {};

TEST_P(ModeChange, ResendsTheCurrentStatusOnBothOutputs) {
    const SettledCase& settled = GetParam();
    auto panner = OpenPanner(BLOCK);
    if (settled.audio_streams) {
        panner->SetStream(PANNER_PIN_AUDIO_IN, TestAudioSignal(), 0);
    } else {
        panner->SetValue(PANNER_PIN_AUDIO_IN, 0.3f, 0);
    }
    panner->RunBlock();
    const size_t before = panner->StatusMessages().size();

    panner->SetChoice(PANNER_PIN_MODE, PAN_ANALOGUE, 100);
    panner->RunBlock();

    const std::vector<StatusMessage> messages = panner->StatusMessages();
    ASSERT_EQ(messages.size(), before + 2);
    EXPECT_EQ(OutputStatusPairs(*panner, before), std::vector<int32_t>{settled.expected});
    EXPECT_EQ(messages.back().clock, 100u);
}

INSTANTIATE_TEST_SUITE_P(Panner, ModeChange,
                         testing::Values(SettledCase{"Static", false, PIN_STATIC},
                                         SettledCase{"Streaming", true, PIN_STREAMING}),
                         [](const testing::TestParamInfo<SettledCase>& info) {
                             return std::string(info.param.name);
                         });

// Opening sends nothing: the outputs' status follows only input changes.
TEST(PannerOutputStatus, OpenAndBlocksWithoutChangesSendNoStatus) {
    auto panner = OpenPanner(BLOCK);
    for (int32_t block = 0; block < 3; ++block) {
        panner->RunBlock();
    }
    EXPECT_TRUE(panner->StatusMessages().empty());
}

} // namespace
} // namespace panner_test
