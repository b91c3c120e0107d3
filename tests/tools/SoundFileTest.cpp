// Sound files in and out: the format and depth -o's name and --bit-depth ask for, WAV on
// standard output, a wav: stream's channel and rate, the SVG plot.
#include "QxhostRun.h"

#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <gmock/gmock.h>
#include <iterator>

namespace qxhost_test {
namespace {

constexpr double TWO_PI = 6.283185307179586;

struct Sound {
    int format = 0;
    int channels = 0;
    int rate = 0;
    std::vector<float> samples; // interleaved
};

Sound ReadSound(const std::string& path) {
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Sound sound;
    if (!file) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return sound;
    }
    sound.format = info.format;
    sound.channels = info.channels;
    sound.rate = info.samplerate;
    sound.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, sound.samples.data(), info.frames);
    sf_close(file);
    return sound;
}

void WriteSound(const std::string& path, int rate, int channels,
                const std::vector<float>& samples) {
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
    sf_close(file);
}

std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The gain module passes Audio through at its default unity gain: the WAV holds the input.
struct FormatCase {
    const char* name;
    const char* depth; // nullptr: the default
    int format;
    float step; // the largest rounding error
};

std::ostream& operator<<(std::ostream& stream, const FormatCase& test) {
    return stream << test.name << " " << (test.depth ? test.depth : "default");
}

const FormatCase FORMATS[] = {
    {"out.wav", nullptr, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.0f},
    {"OUT.WAV", "16", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 1.0f / 32768},
    {"out.wav", "24", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 1.0f / 8388608},
    {"out.flac", nullptr, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1.0f / 8388608},
    {"out.flac", "16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.0f / 32768},
    {"out.aiff", nullptr, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 0.0f},
    {"out.aif", "24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1.0f / 8388608},
};

class QxhostSoundFormat : public QxhostTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(QxhostSoundFormat, FollowsTheNameAndTheBitDepth) {
    const FormatCase& test = GetParam();
    std::vector<std::string> command = {"render",   GainFile(), "--stream", "Audio=sine:441:0.9",
                                        "--frames", "300",      "-o",       test.name};
    if (test.depth) {
        command.insert(command.end(), {"--bit-depth", test.depth});
    }
    RunOk(command);
    const Sound sound = ReadSound(InScratch(test.name));
    EXPECT_EQ(sound.format, test.format) << std::hex << sound.format;
    ASSERT_EQ(sound.samples.size(), 300u);
    for (const size_t frame : {0, 25, 75, 299}) {
        const double expected = 0.9 * std::sin(TWO_PI * static_cast<double>(frame) / 100.0);
        EXPECT_NEAR(sound.samples[frame], expected, test.step / 2 + 1e-7) << "frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QxhostSoundFormat, ::testing::ValuesIn(FORMATS));

TEST_F(QxhostTest, SoundFileHeaderSatisfiesSox) {
    // sox warns about a float WAV header without the format's extension size, and about an
    // extensible float header it misreads.
    for (const char* depth : {"16", "24", "32f"}) {
        const std::string name = std::string("sox-") + depth + ".wav";
        RunOk({"render", ClockFile(), "--frames", "100", "-o", name, "--bit-depth", depth});
        const std::string command = "sox --i " + InScratch(name) + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
            output += static_cast<char>(c);
        }
        EXPECT_EQ(pclose(pipe), 0) << output;
        EXPECT_THAT(output, ::testing::Not(::testing::HasSubstr("WARN"))) << depth;
        EXPECT_THAT(output, ::testing::HasSubstr("Channels       : 2")) << output;
    }
}

TEST_F(QxhostTest, DashWritesWavToStandardOutputAndTheSummaryToStandardError) {
    const Outcome outcome =
        Run({"render", GainFile(), "--set", "Audio=0.3", "--frames", "100", "-o", "-", "--json"});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    const nlohmann::json summary = nlohmann::json::parse(outcome.err);
    EXPECT_EQ(summary["sound_file"], "-");
    const Sound sound = ReadSound(InScratch("io/out"));
    EXPECT_EQ(sound.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(sound.samples.size(), 100u);
    EXPECT_EQ(sound.samples[99], 0.3f);
    EXPECT_THAT(FilesIn(Scratch()), ::testing::ElementsAre("io"));

    // A depth without a file to write is a mistake (the bad input table always adds -o).
    const Outcome depth_alone = Run({"render", GainFile(), "--bit-depth", "16"});
    EXPECT_EQ(depth_alone.exit_code, 2);
    EXPECT_EQ(depth_alone.err, "qxhost: error: --bit-depth needs -o\n");
}

TEST_F(QxhostTest, WavStreamTakesTheChannelAskedForAtTheRendersRate) {
    // One second at 48 kHz: a 1 kHz sine on channel 1, 0.3 on channel 2.
    std::vector<float> samples;
    for (int frame = 0; frame < 48000; ++frame) {
        samples.push_back(static_cast<float>(0.5 * std::sin(TWO_PI * 1000.0 * frame / 48000.0)));
        samples.push_back(0.3f);
    }
    WriteSound(InScratch("in.wav"), 48000, 2, samples);

    // Resampled to 44.1 kHz, the sine keeps its 1 kHz: 2000 zero crossings in a second, and
    // channel 1 is taken (and said to be) when none is named.
    const Outcome first = Run({"render", GainFile(), "--stream", "Audio=wav:in.wav", "--frames",
                               "44100", "-o", "sine.wav"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.err, "qxhost: note: wav:in.wav has 2 channels: taking channel 1 (wav:in.wav:2 "
                         "takes the second)\n"
                         "qxhost: note: wav:in.wav is at 48000 Hz: resampled to the render's "
                         "44100 Hz\n");
    const Sound sine = ReadSound(InScratch("sine.wav"));
    ASSERT_EQ(sine.samples.size(), 44100u);
    int crossings = 0;
    for (size_t i = 1; i < sine.samples.size(); ++i) {
        crossings += (sine.samples[i - 1] < 0.0f) != (sine.samples[i] < 0.0f);
    }
    EXPECT_NEAR(crossings, 2000, 2);
    EXPECT_NEAR(sine.samples[441 * 50 + 11], 0.5 * std::sin(TWO_PI * (441 * 50 + 11) / 44.1), 0.01);

    // Channel 2 at the file's own rate: no resampling, no note.
    RunOk({"render", GainFile(), "--rate", "48000", "--stream", "Audio=wav:in.wav:2", "--frames",
           "100", "-o", "level.wav"});
    EXPECT_EQ(ReadSound(InScratch("level.wav")).samples[50], 0.3f);

    const Outcome missing = Run({"render", GainFile(), "--stream", "Audio=wav:in.wav:3"});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_THAT(missing.err, ::testing::HasSubstr("wav:in.wav has 2 channels, no channel 3"));
}

TEST_F(QxhostTest, SvgPlotShowsAnImpulseAtClockZeroInsideItsFrame) {
    RunOk({"render", ClockFile(), "--frames", "2000", "--plot", "clock.svg"});
    const std::string svg = ReadText(InScratch("clock.svg"));
    ASSERT_EQ(svg.rfind("<?xml", 0), 0u) << svg.substr(0, 100);
    EXPECT_EQ(std::system(("xmllint --noout " + InScratch("clock.svg")).c_str()), 0);
    // The Freq, Cycles and Reset inputs, then the Clock and Impulse outputs: one line each.
    size_t lines = 0;
    for (size_t at = svg.find("<path d=\"M"); at != std::string::npos;
         at = svg.find("<path d=\"M", at + 1)) {
        ++lines;
        // Each line begins at clock 0, right of its panel's frame.
        const size_t frame = svg.rfind("fill=\"none\" stroke=\"black\"", at);
        const size_t frame_x = svg.rfind("<rect x=\"", frame) + 9;
        const double left = std::stod(svg.substr(frame_x));
        const double first_x = std::stod(svg.substr(at + 10));
        EXPECT_GT(first_x, left + 2.0) << "line " << lines;
    }
    EXPECT_EQ(lines, 5u);
}

} // namespace
} // namespace qxhost_test
