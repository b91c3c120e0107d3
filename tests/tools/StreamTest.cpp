// Streamed inputs through the example gain module (Out = Audio x Gain): each signal arrives in
// the output sample for sample.
#include "QxhostRun.h"

#include <algorithm>
#include <numeric>
#include <set>

namespace qxhost_test {
namespace {

// Copies one channel of a rendered file, frame by frame through Wav::At.
std::vector<float> Channel(const Wav& wav, int channel) {
    std::vector<float> samples;
    for (int64_t frame = 0; frame < wav.frames; ++frame) {
        samples.push_back(wav.At(frame, channel));
    }
    return samples;
}

// With only --set values, the gain's last status message is "static". Streaming an input turns it
// into "streaming". The output at the last frame is 0.4 × 0.5 = 0.2.
TEST_F(QxhostTest, GainMultipliesItsInputsAndAnnouncesItsOutputStatus) {
    const nlohmann::json summary = RunJson({"render", GainFile(), "--set", "Audio=0.4", "--set",
                                            "Gain=0.5", "--frames", "100", "-o", "static.wav"});
    EXPECT_FLOAT_EQ(ReadWav("static.wav").At(99, 0), 0.2f);
    EXPECT_EQ(summary["modules"][0]["status_messages"].back()["status"], "static");

    const nlohmann::json streaming =
        RunJson({"render", GainFile(), "--stream", "Audio=sine:441", "--frames", "100"});
    EXPECT_EQ(streaming["modules"][0]["status_messages"].back()["status"], "streaming");
}

TEST_F(QxhostTest, SineHasItsFrequencyAndPeak) {
    // 441 Hz at 44100 Hz: 100 samples a cycle; the default peak is 0.5 (5 V). The gain starts
    // at its default "10" V, unity.
    RunOk({"render", GainFile(), "--stream", "Audio=sine:441", "--frames", "200", "-o",
           "default.wav"});
    RunOk({"render", GainFile(), "--stream", "Audio=sine:441:0.1", "--frames", "200", "-o",
           "quiet.wav"});
    // At 100 samples a cycle, frame 25 is a quarter cycle (the peak), 75 is three quarters (the
    // trough), and 125 is a peak again. In quiet.wav, frame 175 is 1.75 cycles, so it reads -0.1.
    const Wav sine = ReadWav("default.wav");
    EXPECT_NEAR(sine.At(0, 0), 0.0f, 1e-6);
    EXPECT_NEAR(sine.At(25, 0), 0.5f, 1e-6);
    EXPECT_NEAR(sine.At(75, 0), -0.5f, 1e-6);
    EXPECT_NEAR(sine.At(125, 0), 0.5f, 1e-6);
    EXPECT_NEAR(ReadWav("quiet.wav").At(175, 0), -0.1f, 1e-6);
}

TEST_F(QxhostTest, RampRunsOverTheWholeRenderWhenItStartsLater) {
    // From -0.5 at the first sample to 0.5 at the last (sample 1000); before its start time
    // the input holds its default 0.
    RunOk({"render", GainFile(), "--stream", "Audio=ramp:-0.5:0.5@500", "--frames", "1001", "-o",
           "ramp.wav"});
    const Wav ramp = ReadWav("ramp.wav");
    // The frame just before the ramp starts must hold exactly the default 0, not a value near it.
    EXPECT_EQ(ramp.At(499, 0), 0.0f);
    EXPECT_NEAR(ramp.At(500, 0), 0.0f, 1e-6);
    // Frame 750 lies halfway between 500 and 1000, so the value is -0.5 + 750 / 1000 = 0.25.
    EXPECT_NEAR(ramp.At(750, 0), 0.25f, 1e-6);
    EXPECT_EQ(ramp.At(1000, 0), 0.5f);
}

// Seeds 7 and 8: the same seed must repeat sample for sample, and another seed must differ.
TEST_F(QxhostTest, NoiseIsBoundedAndRepeatsForItsSeed) {
    for (const char* name : {"a.wav", "b.wav"}) {
        RunOk({"render", GainFile(), "--stream", "Audio=noise:7", "--frames", "5000", "-o", name});
    }
    RunOk({"render", GainFile(), "--stream", "Audio=noise:8", "--frames", "5000", "-o", "c.wav"});
    const std::vector<float> a = Channel(ReadWav("a.wav"), 0);
    EXPECT_EQ(a, Channel(ReadWav("b.wav"), 0));
    EXPECT_NE(a, Channel(ReadWav("c.wav"), 0));
    // The bounds are [-0.5, 0.5). The check that more than 4900 of 5000 values are distinct rules
    // out a short repeating cycle, and a mean within 0.02 of zero rules out an offset.
    EXPECT_GE(*std::min_element(a.begin(), a.end()), -0.5f);
    EXPECT_LT(*std::max_element(a.begin(), a.end()), 0.5f);
    EXPECT_GT(std::set<float>(a.begin(), a.end()).size(), 4900u);
    EXPECT_NEAR(std::accumulate(a.begin(), a.end(), 0.0) / a.size(), 0.0, 0.02);
}

TEST_F(QxhostTest, WavStreamFeedsAFileBackInAndSilenceAfterItsEnd) {
    // The noise file has no seed given, so this test depends only on feeding the file back, not on
    // its values.
    RunOk({"render", GainFile(), "--stream", "Audio=noise", "--frames", "3000", "-o", "in.wav"});
    RunOk({"render", GainFile(), "--stream", "Audio=wav:in.wav", "--set", "Gain=-1", "--frames",
           "4000", "-o", "out.wav"});
    const Wav in = ReadWav("in.wav");
    const Wav out = ReadWav("out.wav");
    // With Gain -1 and float output, each of the 3000 input frames must come back exactly negated.
    // ASSERT stops at the first mismatch instead of reporting 3000 failures.
    for (int64_t frame = 0; frame < 3000; ++frame) {
        ASSERT_EQ(out.At(frame, 0), -in.At(frame, 0)) << "frame " << frame;
    }
    // Past the file's 3000 frames, the stream feeds silence up to frame 3999.
    EXPECT_EQ(out.At(3000, 0), 0.0f);
    EXPECT_EQ(out.At(3999, 0), 0.0f);
}

} // namespace
} // namespace qxhost_test
