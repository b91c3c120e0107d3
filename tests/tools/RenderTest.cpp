// `qxhost render` on the panner and the clock: input automation at its sample, the values the
// modules write into the WAV file, the summary, the plot.
#include "QxhostRun.h"

#include <cmath>
#include <fstream>

namespace qxhost_test {
namespace {

constexpr int LEFT = 0;
constexpr int RIGHT = 1;

// A static input of 0.4 panned under each law; the gains are the panner's documented ones.
struct PanCase {
    const char* mode;
    const char* pan;
    float left_gain;
    float right_gain;
};

std::ostream& operator<<(std::ostream& stream, const PanCase& pan) {
    return stream << pan.mode << " at " << pan.pan;
}

const PanCase PAN_CASES[] = {
    {"Balanced", "-0.5", 1.0f, 0.0f},       {"Balanced", "0", 0.5f, 0.5f},
    {"Balanced", "0.25", 0.25f, 0.75f},     {"Balanced", "0.5", 0.0f, 1.0f},
    {"Peak", "-0.5", 1.0f, 0.0f},           {"Peak", "0", 1.0f, 1.0f},
    {"Peak", "0.25", 0.5f, 1.0f},           {"Peak", "-0.25", 1.0f, 0.5f},
    {"Analogue", "-0.5", 1.0f, 0.0f},       {"Analogue", "0", 0.75f, 0.75f},
    {"Analogue", "0.25", 0.4375f, 0.9375f}, {"Analogue", "0.5", 0.0f, 1.0f},
};

class QxhostPanLaw : public QxhostTest, public ::testing::WithParamInterface<PanCase> {};

TEST_P(QxhostPanLaw, WavHoldsThePannedInputOnBothChannels) {
    const PanCase& pan = GetParam();
    RunOk({"render", PannerFile(), "--set", "Audio_In=0.4", "--set", std::string("Pan=") + pan.pan,
           "--set", std::string("Mode=") + pan.mode, "--frames", "3000", "-o", "out.wav"});
    const Wav wav = ReadWav("out.wav");
    ASSERT_EQ(wav.channels, 2);
    ASSERT_EQ(wav.frames, 3000);
    EXPECT_EQ(wav.rate, 44100);
    // The first block is processed; the panner then sleeps and the host holds its outputs.
    for (const int64_t frame : {0, 1023, 1024, 2999}) {
        EXPECT_FLOAT_EQ(wav.At(frame, LEFT), 0.4f * pan.left_gain) << "frame " << frame;
        EXPECT_FLOAT_EQ(wav.At(frame, RIGHT), 0.4f * pan.right_gain) << "frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(Laws, QxhostPanLaw, ::testing::ValuesIn(PAN_CASES));

TEST_F(QxhostTest, RenderWithoutOptionsStartsEveryInputAtItsDefault) {
    // Volume "10.00" is 1.0 and Pan "0.00" centres, so Balanced halves the audio on both sides;
    // with Audio_In at its default 0 the outputs are silent and static, and the panner sleeps.
    const nlohmann::json summary = RunJson({"render", PannerFile(), "-o", "out.wav"});
    EXPECT_EQ(summary["frames"], 44100);
    EXPECT_EQ(summary["rate"], 44100.0);
    EXPECT_EQ(summary["block"], 1024);
    const nlohmann::json& panner = summary["modules"][0];
    EXPECT_EQ(panner["module"], "DI_Dodera_Ravori");
    EXPECT_EQ(panner["blocks_processed"], 1);
    EXPECT_EQ(panner["blocks_skipped"], 43); // 44100 frames are 44 blocks
    EXPECT_EQ(panner["sleep_requests"], nlohmann::json::array({0}));
    // Four inputs start at clock 0; each start re-sends both outputs' status.
    ASSERT_EQ(panner["status_messages"].size(), 8u);
    for (const auto& message : panner["status_messages"]) {
        EXPECT_EQ(message["clock"], 0);
        EXPECT_EQ(message["status"], "static");
    }
    EXPECT_EQ(panner["status_messages"][0]["label"], "Left");
    EXPECT_EQ(panner["status_messages"][1]["label"], "Right");
    EXPECT_EQ(summary["channels"], nlohmann::json::array({"Left", "Right"}));
    EXPECT_EQ(summary["sound_file"], "out.wav");
    EXPECT_TRUE(summary["plot"].is_null());
    EXPECT_GT(summary["realtime_factor"].get<double>(), 0.0);

    RunOk({"render", PannerFile(), "--set", "Audio_In=0.3", "--frames", "64", "-o", "half.wav"});
    const Wav wav = ReadWav("half.wav");
    EXPECT_FLOAT_EQ(wav.At(0, LEFT), 0.15f);
    EXPECT_FLOAT_EQ(wav.At(63, RIGHT), 0.15f);
}

TEST_F(QxhostTest, ChangesTakeEffectAtTheirOwnSample) {
    // Hard left, then hard right at sample 1000 (inside the first block) and back at 10 ms.
    RunOk({"render", PannerFile(), "--set", "Audio_In=0.4", "--set", "Pan=-0.5", "--set",
           "Pan=0.5@1000", "--set", "Pan=-0.5@50ms", "--frames", "4096", "-o", "out.wav"});
    const Wav wav = ReadWav("out.wav");
    EXPECT_FLOAT_EQ(wav.At(999, LEFT), 0.4f);
    EXPECT_FLOAT_EQ(wav.At(999, RIGHT), 0.0f);
    EXPECT_FLOAT_EQ(wav.At(1000, LEFT), 0.0f);
    EXPECT_FLOAT_EQ(wav.At(1000, RIGHT), 0.4f);
    EXPECT_FLOAT_EQ(wav.At(2204, RIGHT), 0.4f); // 50 ms at 44100 Hz is sample 2205
    EXPECT_FLOAT_EQ(wav.At(2205, LEFT), 0.4f);
    EXPECT_FLOAT_EQ(wav.At(2205, RIGHT), 0.0f);

    // Volume -1 inverts; given by its first word and by its index.
    RunOk({"render", PannerFile(), "--set", "Audio_In=0.4", "--set", "Volume=-1", "--set", "2=-0.5",
           "--frames", "16", "-o", "inverted.wav"});
    EXPECT_FLOAT_EQ(ReadWav("inverted.wav").At(15, LEFT), -0.4f);
}

TEST_F(QxhostTest, ClockRunsInHzAndBpmAtTheDocumentedIncrements) {
    // Freq 0.1 in Hz mode: 97391 per frame; the phase passes 2^31 between frames 22050 and
    // 22051. Freq 12 in BPM mode: 194783 per frame; it passes 2^31 between 11025 and 11026.
    RunOk({"render", ClockFile(), "--set", "Freq=0.1", "--frames", "30000", "-o", "hz.wav"});
    RunOk({"render", ClockFile(), "--set", "Freq=12", "--set", "Mode=BPM", "--frames", "30000",
           "-o", "bpm.wav"});
    const Wav hz = ReadWav("hz.wav");
    const Wav bpm = ReadWav("bpm.wav");
    ASSERT_EQ(hz.channels, 2); // Clock, Impulse
    constexpr int CLOCK = 0;
    constexpr int IMPULSE = 1;
    EXPECT_EQ(hz.At(0, CLOCK), 0.5f);
    EXPECT_EQ(hz.At(0, IMPULSE), 0.5f); // armed at Open
    EXPECT_EQ(hz.At(1, IMPULSE), 0.0f);
    EXPECT_EQ(hz.At(22050, CLOCK), 0.5f);
    EXPECT_EQ(hz.At(22051, CLOCK), -0.5f);
    EXPECT_EQ(bpm.At(11025, CLOCK), 0.5f);
    EXPECT_EQ(bpm.At(11026, CLOCK), -0.5f);
    EXPECT_EQ(bpm.At(22051, CLOCK), 0.5f); // the second cycle has begun
}

TEST_F(QxhostTest, SummaryReportsStatusMessagesSleepRequestsAndSkippedBlocks) {
    // Freq at its default 0: the clock announces one-shot outputs and asks to sleep once a block
    // has gone by; a Freq of 0.1 at sample 5000 wakes it and the outputs stream from there.
    const nlohmann::json summary =
        RunJson({"render", ClockFile(), "--set", "Freq=0.1@5000", "--frames", "10240"});
    const nlohmann::json& clock = summary["modules"][0];
    EXPECT_EQ(clock["sleep_requests"], nlohmann::json::array({0}));
    EXPECT_EQ(clock["blocks_processed"], 1 + 6); // the first, then from block 4 (4096) on
    EXPECT_EQ(clock["blocks_skipped"], 3);
    const nlohmann::json& messages = clock["status_messages"];
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(
        messages[0],
        nlohmann::json({{"clock", 0}, {"pin", 3}, {"label", "Clock"}, {"status", "one-shot"}}));
    const nlohmann::json& last = messages.back();
    EXPECT_EQ(last["clock"], 5000);
    EXPECT_EQ(last["label"], "Impulse");
    EXPECT_EQ(last["status"], "streaming");

    // The clock builds its pin table from the host's pin count: with 3 it has no outputs to
    // announce.
    const nlohmann::json narrow =
        RunJson({"render", ClockFile(), "--host-pins", "3", "--frames", "1024"});
    EXPECT_TRUE(narrow["modules"][0]["status_messages"].empty());

    const std::string text = RunOk({"render", ClockFile(), "--frames", "2048"}).out;
    EXPECT_NE(text.find("Rendered 2048 frames"), std::string::npos) << text;
    EXPECT_NE(text.find("blocks: 1 processed, 1 skipped"), std::string::npos) << text;
    EXPECT_NE(text.find("sleep requests: 1"), std::string::npos) << text;
}

// Every Pan change re-sends both outputs' status: 4 starts and 12 changes make 32 messages.
TEST_F(QxhostTest, SummaryListsTheFirstMessagesAndCountsThemAll) {
    std::vector<std::string> command = {"render", PannerFile(), "--frames", "4096"};
    for (int change = 1; change <= 12; ++change) {
        command.insert(command.end(), {"--set", std::string(change % 2 ? "Pan=0.5" : "Pan=0") +
                                                    "@" + std::to_string(change * 100)});
    }
    const nlohmann::json bounded = RunJson(command)["modules"][0];
    EXPECT_EQ(bounded["status_message_count"], 32);
    ASSERT_EQ(bounded["status_messages"].size(), 20u);
    EXPECT_EQ(bounded["status_messages"][19]["clock"], 600);

    command.push_back("--all-messages");
    const nlohmann::json all = RunJson(command)["modules"][0];
    EXPECT_EQ(all["status_message_count"], 32);
    ASSERT_EQ(all["status_messages"].size(), 32u);
    EXPECT_EQ(all["status_messages"][31]["clock"], 1200);

    command.pop_back();
    const std::string text = RunOk(command).out;
    EXPECT_NE(text.find("status messages: 32"), std::string::npos) << text;
    EXPECT_NE(text.find("... 12 more"), std::string::npos) << text;
}

TEST_F(QxhostTest, PlotIsAPngOfTheChosenWindow) {
    const nlohmann::json summary = RunJson({"render", ClockFile(), "--set", "Freq=0.2", "--plot",
                                            "clock.png", "--plot-window", "100ms:0.5s"});
    EXPECT_EQ(summary["plot"], "clock.png");
    std::ifstream png(InScratch("clock.png"), std::ios::binary);
    std::string signature(8, '\0');
    png.read(&signature[0], 8);
    EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(FilesIn(Scratch()), (std::vector<std::string>{"clock.png", "io"}));
}

} // namespace
} // namespace qxhost_test
