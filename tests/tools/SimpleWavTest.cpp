// qxhost's own WAV code against libsndfile: libsndfile reads every file it writes with the
// samples it meant, and it reads every WAV file libsndfile writes as libsndfile does.
#include "sound/SimpleWav.h"
#include "Errors.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace qxcli {
namespace {

// Builds a path in the system temporary directory without creating the file. The process id keeps
// concurrent test processes apart, and the name keeps cases within one process apart.
std::string ScratchFile(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("qxhost-wav-" + std::to_string(getpid()) + "-" + name))
        .string();
}

// Values at and beyond full scale, between steps, and halfway between two 16-bit steps.
const std::vector<float> SAMPLES = {
    0.0f,       0.5f,         -0.5f,        1.0f,         -1.0f,        1.5f,   -3.0f, 0.999999f,
    -0.999999f, 1.0f / 65536, 3.0f / 65536, 0.123456789f, -0.25f / 128, 1e-30f, 0.7f,  -0.3f};

// What an integer file of `bits` holds for `sample`, read back as libsndfile reads it.
float Stored(float sample, int bits) {
    // scale is 2^(bits-1), for example 32768 for 16 bits. The sample is scaled and rounded to the
    // nearest step in the default rounding mode, which sends ties to even. So 3/65536 gives 1.5
    // steps and is stored as 2, while 1/65536 gives 0.5 and is stored as 0.
    const double scale = std::ldexp(1.0, bits - 1);
    const double step = std::nearbyint(static_cast<double>(sample) * scale);
    // Clamps to [-scale, scale-1], because the positive full-scale value has no integer code. At
    // 16 bits, 1.0 is stored as 32767/32768 and -3.0 as -32768/32768 = -1.0.
    return static_cast<float>(std::min(scale - 1.0, std::max(-scale, step)) / scale);
}

// One file that qxhost writes. bits chooses how the expected samples are derived. sndfile_subtype
// is the sample format that libsndfile must report when it opens the file.
struct WrittenCase {
    const char* label;
    BitDepth depth;
    int bits; // 0: float
    int channels;
    int sndfile_subtype;
};

// Covers the three BitDepth values, with 1, 2 and 4 channels.
const WrittenCase WRITTEN[] = {
    {"Float32Mono", BitDepth::FLOAT_32, 0, 1, SF_FORMAT_FLOAT},
    {"Float32Stereo", BitDepth::FLOAT_32, 0, 2, SF_FORMAT_FLOAT},
    {"Pcm16Stereo", BitDepth::PCM_16, 16, 2, SF_FORMAT_PCM_16},
    {"Pcm24Mono", BitDepth::PCM_24, 24, 1, SF_FORMAT_PCM_24}, // odd data: a pad byte follows
    {"Pcm24FourChannels", BitDepth::PCM_24, 24, 4, SF_FORMAT_PCM_24},
};

class SimpleWavWritten : public ::testing::TestWithParam<WrittenCase> {};

// Writes a file with WavHeader and EncodeSamples, reads it with libsndfile, and then checks
// qxhost's ParseWav against libsndfile's result.
TEST_P(SimpleWavWritten, ReadsBackThroughLibsndfile) {
    const WrittenCase& test = GetParam();
    // Frames enough for every sample to appear on every channel, and one more to make the
    // sample count odd for mono.
    const uint64_t frames = SAMPLES.size() + 1;
    // Channel c of frame f takes SAMPLES[(f + c) % 16], so each channel sees the table shifted by
    // one. With 17 frames, frame 16 wraps to SAMPLES[0] on channel 0.
    std::vector<float> interleaved;
    for (uint64_t frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < test.channels; ++channel) {
            interleaved.push_back(
                SAMPLES[(frame + static_cast<uint64_t>(channel)) % SAMPLES.size()]);
        }
    }
    // EncodeSamples appends to the header string. The frame count given to WavHeader must
    // therefore equal interleaved.size() / channels.
    std::string bytes = WavHeader(test.channels, 48000, test.depth, frames);
    EncodeSamples(interleaved.data(), interleaved.size(), test.depth, bytes);
    // RIFF chunks are word-aligned. For Pcm24Mono the data is 17 × 3 = 51 bytes, so the total
    // comes out odd and a zero byte is added here.
    if (bytes.size() % 2 != 0) {
        bytes += '\0';
    }
    const std::string path = ScratchFile(test.label);
    // The temporary stream is flushed and closed at the end of this statement, before sf_open
    // reads the file.
    std::ofstream(path, std::ios::binary) << bytes;

    // Zeroed because, for reading, libsndfile fills the structure itself, and a format of zero
    // asks it to detect the format.
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, test.sndfile_subtype);
    EXPECT_EQ(info.channels, test.channels);
    EXPECT_EQ(info.samplerate, 48000);
    // An assertion and not an expectation, because `read` holds exactly `frames` frames, and
    // reading info.frames into it must not run past its end.
    ASSERT_EQ(info.frames, static_cast<sf_count_t>(frames));
    std::vector<float> read(interleaved.size());
    EXPECT_EQ(sf_readf_float(file, read.data(), info.frames), info.frames);
    sf_close(file);
    for (size_t i = 0; i < read.size(); ++i) {
        // Float files must return every sample bit for bit, including 1.5, -3.0 and 1e-30. Integer
        // files must return what Stored derives.
        const float expected = test.bits == 0 ? interleaved[i] : Stored(interleaved[i], test.bits);
        EXPECT_EQ(read[i], expected) << "sample " << i << " written as " << interleaved[i];
    }
    // And qxhost's own reader reads the same.
    const Recording own = ParseWav(bytes, path);
    EXPECT_EQ(own.channels, test.channels);
    EXPECT_EQ(own.rate, 48000.0);
    EXPECT_EQ(own.samples, read);
    // Reached only when no assertion above failed. An early return leaves the scratch file behind.
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimpleWavWritten, ::testing::ValuesIn(WRITTEN),
                         [](const auto& info) { return std::string(info.param.label); });

struct SndfileCase {
    const char* label;
    int format;
    int channels;
};

// Files written by libsndfile, including extensible headers and 32-bit integers, neither of which
// qxhost writes.
const SndfileCase SNDFILE_WRITTEN[] = {
    {"WavFloat", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2},
    {"WavPcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1},
    {"WavPcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 3},
    {"WavPcm32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2},
    {"ExtensibleFloat", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 2},
    {"ExtensiblePcm24", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 1},
};

class SimpleWavReading : public ::testing::TestWithParam<SndfileCase> {};

TEST_P(SimpleWavReading, ReadsLibsndfilesFilesAsLibsndfileDoes) {
    const SndfileCase& test = GetParam();
    const std::string path = ScratchFile(test.label);
    // For writing, libsndfile needs the rate, the channel count and the format set beforehand.
    SF_INFO info = {};
    info.samplerate = 22050;
    info.channels = test.channels;
    info.format = test.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // Makes libsndfile clamp 1.5 and -3.0 when it converts floats to integers, instead of letting
    // them wrap.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // A text chunk before the samples, which the reader must step over.
    sf_set_string(file, SF_STR_TITLE, "odd-sized title");
    // 16 samples divided among the channels. With 3 channels this gives 5 frames, and the last
    // table entry is left out.
    const size_t frames = SAMPLES.size() / static_cast<size_t>(test.channels);
    sf_writef_float(file, SAMPLES.data(), static_cast<sf_count_t>(frames));
    sf_close(file);

    std::vector<float> expected(frames * static_cast<size_t>(test.channels));
    // The expected values are what libsndfile itself reads back. qxhost must therefore match
    // libsndfile's own integer-to-float convention. Opening for reading refills info.
    file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_readf_float(file, expected.data(), static_cast<sf_count_t>(frames));
    sf_close(file);

    const Recording own = ReadSimpleWav(path);
    EXPECT_EQ(own.channels, test.channels);
    EXPECT_EQ(own.rate, 22050.0);
    EXPECT_EQ(own.samples, expected);
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimpleWavReading, ::testing::ValuesIn(SNDFILE_WRITTEN),
                         [](const auto& info) { return std::string(info.param.label); });

// A header that claims more data than the bytes hold must still yield exactly the samples that are
// present.
TEST(SimpleWav, ReadsWhatAStreamedFileHoldsWhenItsSizesSayMore) {
    // A file written to a pipe may carry sizes that cannot be rewritten: all ones.
    const float samples[] = {0.25f, -0.75f, 0.5f};
    std::string bytes = WavHeader(1, 8000, BitDepth::FLOAT_32, 3);
    EncodeSamples(samples, 3, BitDepth::FLOAT_32, bytes);
    // The last 12 bytes are the three float samples. The 4 bytes before them are the data chunk's
    // size field, which is set to all ones here.
    bytes.replace(bytes.size() - 12 - 4, 4, "\xff\xff\xff\xff");
    const Recording recording = ParseWav(bytes, "streamed.wav");
    EXPECT_EQ(recording.samples, std::vector<float>(samples, samples + 3));
    EXPECT_EQ(recording.Frames(), 3u);
}

TEST(SimpleWav, RefusesWhatItCannotRead) {
    const std::string NOT_SAMPLES = "samples are neither 16-, 24- or 32-bit integers nor 32-bit "
                                    "floats";
    // Starts from a valid 16-bit mono header for 2 frames. It patches the little-endian format tag
    // at bytes 20–21 and the low byte of the bits-per-sample field at 34, then appends 4 zero
    // bytes of sample data.
    const auto header = [](uint16_t format, uint16_t bits) {
        std::string bytes = WavHeader(1, 8000, BitDepth::PCM_16, 2);
        bytes[20] = static_cast<char>(format & 0xFF); // the format tag
        bytes[21] = static_cast<char>(format >> 8);
        bytes[34] = static_cast<char>(bits);
        return bytes + std::string(4, '\0');
    };
    // The explicit length of 12 is needed because the embedded zero bytes would otherwise end the
    // C string early.
    const std::pair<std::string, std::string> cases[] = {
        {"", "not a WAV file"},
        {std::string("RIFF\x04\0\0\0WAVX", 12), "not a WAV file"},
        {std::string("RIFF\x04\0\0\0WAVE", 12), "no samples"},
        {header(1, 8), NOT_SAMPLES},
        {header(0x55, 16), NOT_SAMPLES}, // MP3 in a WAV file
        {header(3, 64), NOT_SAMPLES},    // 64-bit floats
    };
    for (const auto& [bytes, message] : cases) {
        try {
            ParseWav(bytes, "bad.wav");
            // Reached only if ParseWav accepted the bytes. The caught message must name the file
            // as well as the reason.
            ADD_FAILURE() << "read: " << message;
        } catch (const RunError& error) {
            EXPECT_NE(std::string(error.what()).find("cannot read bad.wav: " + message),
                      std::string::npos)
                << error.what();
        }
    }
    // ScratchFile never creates the file, so this path does not exist.
    EXPECT_THROW(ReadSimpleWav(ScratchFile("missing.wav")), RunError);
}

TEST(SimpleWav, HeaderRefusesSamplesPastFourGibibytes) {
    // A stereo float frame is 8 bytes. (0xFFFFFFFF - 64) / 8 = 536870903 frames is 4294967224
    // bytes of data. 0x20000000 frames is 2^32 bytes, which no 32-bit size field can hold.
    EXPECT_NO_THROW(WavHeader(2, 48000, BitDepth::FLOAT_32, (0xFFFFFFFFull - 64) / 8));
    EXPECT_THROW(WavHeader(2, 48000, BitDepth::FLOAT_32, 0x20000000ull), UsageError);
}

} // namespace
} // namespace qxcli
