// `qxhost patch` on the demo patch: the clock drives the panner, whose pan sweeps from hard left
// to hard right under the Analogue law.
#include "QxhostRun.h"

#include <cmath>

namespace qxhost_test {
namespace {

constexpr int64_t DEMO_FRAMES = 8 * 44100;

// The Analogue law's gains at pan value `pan` (-0.5 hard left, +0.5 hard right).
float AnalogueLeft(double pan) {
    const double g = 0.5 + pan;
    return static_cast<float>((1 - g) + g * (1 - g));
}
float AnalogueRight(double pan) {
    const double g = 0.5 + pan;
    return static_cast<float>(g + g * (1 - g));
}

class QxhostPatch : public QxhostTest {
protected:
    // The demo patch names the plug-ins of build/native; the tests load this build's.
    std::vector<std::string> Demo(std::vector<std::string> arguments) const {
        std::vector<std::string> command = {"patch",    DemoPatchFile(),
                                            "--plugin", "clock=" + ClockFile(),
                                            "--plugin", "panner=" + PannerFile()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }
};

TEST_F(QxhostPatch, DemoMovesTheClockFromTheLeftChannelToTheRight) {
    const nlohmann::json summary =
        RunJson(Demo({"-o", "demo.wav", "--plot", "demo.png", "--check-buffers"}));
    const Wav wav = ReadWav("demo.wav");
    ASSERT_EQ(wav.channels, 2);
    ASSERT_EQ(wav.frames, DEMO_FRAMES);
    // Hard left at the first sample: Left is the clock (+0.5 on its first frame), Right silent.
    EXPECT_EQ(wav.At(0, 0), 0.5f);
    EXPECT_EQ(wav.At(0, 1), 0.0f);
    // Hard right at the last: Left silent, Right a full clock level.
    EXPECT_EQ(wav.At(DEMO_FRAMES - 1, 0), 0.0f);
    EXPECT_EQ(std::fabs(wav.At(DEMO_FRAMES - 1, 1)), 0.5f);
    // In between, both sides carry the same clock level under the law's gains.
    for (const int64_t frame : {11025, 88200, 176400, 200000, 300000}) {
        const double pan = -0.5 + static_cast<double>(frame) / (DEMO_FRAMES - 1);
        const float level = wav.At(frame, 0) + wav.At(frame, 1) > 0 ? 0.5f : -0.5f;
        EXPECT_NEAR(wav.At(frame, 0), level * AnalogueLeft(pan), 1e-6) << "frame " << frame;
        EXPECT_NEAR(wav.At(frame, 1), level * AnalogueRight(pan), 1e-6) << "frame " << frame;
    }
    // The 2 Hz clock is low in the second half of each 22050-sample cycle.
    EXPECT_LT(wav.At(11025 + 100, 0), 0.0f);
    EXPECT_GT(wav.At(22050 + 100, 0), 0.0f);

    EXPECT_EQ(summary["frames"], DEMO_FRAMES);
    EXPECT_EQ(summary["channels"], nlohmann::json::array({"panner.Left", "panner.Right"}));
    ASSERT_EQ(summary["modules"].size(), 2u);
    const nlohmann::json& clock = summary["modules"][0];
    const nlohmann::json& panner = summary["modules"][1];
    EXPECT_EQ(clock["name"], "clock");
    EXPECT_EQ(panner["name"], "panner");
    for (const nlohmann::json* module : {&clock, &panner}) {
        EXPECT_EQ((*module)["blocks_processed"], 345); // 352800 frames in blocks of 1024
        EXPECT_EQ((*module)["blocks_skipped"], 0);
        EXPECT_TRUE((*module)["sleep_requests"].empty());
        EXPECT_TRUE((*module)["buffer_faults"].empty());
        EXPECT_EQ((*module)["request_fault_count"], 0);
    }
    // The clock's streaming status reaches the panner's audio input, so its outputs stream.
    EXPECT_EQ(panner["status_messages"].back(),
              nlohmann::json(
                  {{"clock", 0}, {"pin", 4}, {"label", "panner.Right"}, {"status", "streaming"}}));
    EXPECT_EQ(summary["plot"], "demo.png");
    EXPECT_EQ(FilesIn(Scratch()), (std::vector<std::string>{"demo.png", "demo.wav", "io"}));
}

TEST_F(QxhostPatch, ModulesRunSourcesFirstWhateverTheirOrderInTheFile) {
    WriteFile("reversed.json", R"({
        "frames": 4096,
        "modules": [{"name": "pan", "file": ")" +
                                   PannerFile() + R"("},
                    {"name": "clk", "file": ")" +
                                   ClockFile() + R"("}],
        "connections": [{"from": "clk.Clock", "to": "pan.Audio_In"}],
        "set": ["clk.Freq=0.2", "pan.Pan=-0.5"],
        "channels": ["pan.Left", "clk.Clock"]
    })");
    const nlohmann::json summary = RunJson({"patch", "reversed.json", "-o", "out.wav"});
    EXPECT_EQ(summary["modules"][0]["name"], "clk");
    const Wav wav = ReadWav("out.wav");
    for (int64_t frame = 0; frame < wav.frames; ++frame) {
        ASSERT_EQ(wav.At(frame, 0), wav.At(frame, 1)) << "frame " << frame;
    }
}

TEST_F(QxhostPatch, CommandLineAddsAutomationAndReplacesTheLength) {
    const nlohmann::json summary = RunJson(
        Demo({"--frames", "2048", "--set", "panner.Volume=0", "--block", "512", "-o", "out.wav"}));
    EXPECT_EQ(summary["frames"], 2048);
    EXPECT_EQ(summary["block"], 512);
    const Wav wav = ReadWav("out.wav");
    EXPECT_EQ(wav.frames, 2048);
    EXPECT_EQ(wav.At(0, 0), 0.0f); // silenced by the volume
}

} // namespace
} // namespace qxhost_test
