/*
 * Writes and reads WAV files. WavHeader builds the header from a frame count known in advance.
 * Interleave lays per-channel buffers out frame by frame, and EncodeSamples appends them
 * little-endian at the chosen depth. SimpleWavWriter chains these for each block: it keeps the
 * encoded bytes in m_bytes, writes them out after each Take, and pads and commits the file at
 * Finish. ParseWav walks the RIFF chunks, takes the format from "fmt " and decodes the first
 * "data" chunk into floats where full scale is 1.0.
 */
#include "SimpleWav.h"

#include "Errors.h"
#include "OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace qxcli {
namespace {

constexpr uint16_t FORMAT_PCM = 1;
constexpr uint16_t FORMAT_FLOAT = 3;
// An extensible header carries its real sample format in the sub-format's first two bytes,
// followed by GUID_TAIL.
constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// The extensible format's sub-format GUID after its first two bytes (the plain format's tag).
constexpr unsigned char GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// 16 bytes of plain format fields, 2 for the extension size and 22 of extension.
constexpr uint32_t EXTENSIBLE_FMT_SIZE = 40;
// 16 bytes of plain format fields plus the 2-byte extension size, which is zero.
constexpr uint32_t FLOAT_FMT_SIZE = 18;

// 2 bytes for PCM_16, 3 for PCM_24, and 4 for anything else (FLOAT_32).
int BytesPerSample(BitDepth depth) {
    return depth == BitDepth::PCM_16 ? 2 : depth == BitDepth::PCM_24 ? 3 : 4;
}

// Appends `width` bytes, lowest first, and drops higher bytes: 0x01020304 at width 3 gives 04 03
// 02.
void Put(std::string& bytes, uint32_t value, int width) {
    for (int byte = 0; byte < width; ++byte) {
        bytes += static_cast<char>((value >> (8 * byte)) & 0xFF);
    }
}

// Little-endian read that walks down from the highest byte, so 04 03 02 gives 0x020304. The caller
// keeps at + width within bytes.
uint32_t Get(const std::string& bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int byte = width - 1; byte >= 0; --byte) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(byte)]);
    }
    return value;
}

// A full-scale integer sample: nearest step, clipped; NaN is written as silence.
int32_t ToInteger(float sample, int bits) {
    // 2^(bits-1), e.g. 32768 at 16 bits. 1.0 rounds to 32768 and clips to 32767, -1.0 stays
    // -32768, and 0.5 gives 16384. Infinities clip too.
    const double scale = std::ldexp(1.0, bits - 1);
    if (std::isnan(sample)) {
        return 0;
    }
    const double scaled = std::nearbyint(static_cast<double>(sample) * scale);
    return static_cast<int32_t>(std::min(scale - 1.0, std::max(-scale, scaled)));
}

} // namespace

std::string WavHeader(int channels, uint32_t rate, BitDepth depth, uint64_t frames) {
    const bool floats = depth == BitDepth::FLOAT_32;
    const uint32_t block_align = static_cast<uint32_t>(channels * BytesPerSample(depth));
    const uint32_t fmt_size = floats ? FLOAT_FMT_SIZE : EXTENSIBLE_FMT_SIZE;
    // For example, 1000 frames of 24-bit stereo: block_align 6, data 6000 bytes.
    const uint64_t data = frames * block_align;
    // Counts everything after the RIFF size field: "WAVE", the fmt chunk with its 8-byte header,
    // the fact chunk for floats, the data header, the samples and a pad byte when they are odd.
    // For 3 frames of 16-bit mono: 4+8+40+8+6 = 66.
    const uint64_t riff = 4 + 8 + fmt_size + (floats ? 12 : 0) + 8 + data + data % 2;
    // Checked before any byte is built, so an oversized render fails without output.
    if (riff > 0xFFFFFFFFull) {
        throw UsageError("the render's samples do not fit a WAV file (4 GiB at most): "
                         "render fewer frames");
    }
    const uint32_t bits = static_cast<uint32_t>(8 * BytesPerSample(depth));
    std::string bytes = "RIFF";
    Put(bytes, static_cast<uint32_t>(riff), 4);
    bytes += "WAVEfmt ";
    Put(bytes, fmt_size, 4);
    Put(bytes, floats ? FORMAT_FLOAT : FORMAT_EXTENSIBLE, 2);
    Put(bytes, static_cast<uint32_t>(channels), 2);
    Put(bytes, rate, 4);
    // Bytes per second, e.g. 48000 × 6 = 288000.
    Put(bytes, rate * block_align, 4);
    Put(bytes, block_align, 2);
    Put(bytes, bits, 2);
    if (floats) {
        Put(bytes, 0, 2); // no extension, but its size is there: readers expect it
        bytes += "fact";  // every format but integer PCM states its length in frames
        Put(bytes, 4, 4);
        Put(bytes, static_cast<uint32_t>(frames), 4);
    } else {
        Put(bytes, 22, 2);   // the extension's size
        // Every bit of the container holds sample data.
        Put(bytes, bits, 2); // valid bits
        // Speaker positions: front centre for one channel, front left and right for two; more
        // channels are pins, not speakers, and are left unassigned.
        Put(bytes, channels == 1 ? 0x4 : channels == 2 ? 0x3 : 0, 4);
        // The sub-format: the PCM tag, then the tail that ParseWav compares at the same place.
        Put(bytes, FORMAT_PCM, 2);
        bytes.append(reinterpret_cast<const char*>(GUID_TAIL), sizeof GUID_TAIL);
    }
    bytes += "data";
    // The data size excludes the pad byte that the writer appends at Finish.
    Put(bytes, static_cast<uint32_t>(data), 4);
    return bytes;
}

// Each channel buffer must hold `frames` values. Two channels come out as L0 R0 L1 R1 and so on.
void Interleave(int32_t frames, const std::vector<const float*>& channels,
                std::vector<float>& interleaved) {
    const size_t count = channels.size();
    interleaved.resize(static_cast<size_t>(frames) * count);
    for (size_t frame = 0; frame < static_cast<size_t>(frames); ++frame) {
        for (size_t channel = 0; channel < count; ++channel) {
            interleaved[frame * count + channel] = channels[channel][frame];
        }
    }
}

// Appends to `bytes` without clearing it. Integers go out in two's complement through Put's low
// bytes, so -1 at 16 bits gives FF FF. A float's bit pattern is copied unchanged, including NaN
// and values beyond ±1.
void EncodeSamples(const float* samples, size_t count, BitDepth depth, std::string& bytes) {
    for (size_t i = 0; i < count; ++i) {
        switch (depth) {
        case BitDepth::PCM_16:
            Put(bytes, static_cast<uint32_t>(ToInteger(samples[i], 16)), 2);
            break;
        case BitDepth::PCM_24:
            Put(bytes, static_cast<uint32_t>(ToInteger(samples[i], 24)), 3);
            break;
        case BitDepth::FLOAT_32: {
            uint32_t bits = 0;
            std::memcpy(&bits, &samples[i], sizeof bits);
            Put(bytes, bits, 4);
            break;
        }
        }
    }
}

Recording ParseWav(const std::string& bytes, const std::string& name) {
    const auto fail = [&](const std::string& why) {
        return RunError("cannot read " + name + ": " + why);
    };
    // Only the "RIFF" and "WAVE" tags are checked. The RIFF size field is ignored.
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        throw fail("not a WAV file");
    }
    uint16_t format = 0;
    int bits = 0;
    Recording recording;
    // Stops once fewer than 8 bytes remain for a chunk header.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        // A file streamed without its final size declares more than it holds: take what is there.
        const size_t size = std::min<size_t>(Get(bytes, at + 4, 4), bytes.size() - at - 8);
        const size_t body = at + 8;
        if (id == "fmt ") {
            if (size < 16) {
                throw fail("its format chunk is too short");
            }
            format = static_cast<uint16_t>(Get(bytes, body, 2));
            recording.channels = static_cast<int>(Get(bytes, body + 2, 2));
            recording.rate = Get(bytes, body + 4, 4);
            // Channels sit at offset 2, the rate at 4 and bits per sample at 14 of the plain
            // format fields.
            bits = static_cast<int>(Get(bytes, body + 14, 2));
            if (format == FORMAT_EXTENSIBLE) {
                // The sub-format tag at body+24 replaces the extensible tag only when the 14 bytes
                // at body+26 match GUID_TAIL.
                if (size < 40 || bytes.compare(body + 26, sizeof GUID_TAIL,
                                               reinterpret_cast<const char*>(GUID_TAIL),
                                               sizeof GUID_TAIL) != 0) {
                    throw fail("its extensible format names no known sample format");
                }
                format = static_cast<uint16_t>(Get(bytes, body + 24, 2));
            }
        } else if (id == "data") {
            const bool integer = format == FORMAT_PCM && (bits == 16 || bits == 24 || bits == 32);
            if (!integer && !(format == FORMAT_FLOAT && bits == 32)) {
                throw fail(format == 0 ? "no format chunk before its samples"
                                       : "samples are neither 16-, 24- or 32-bit integers nor "
                                         "32-bit floats");
            }
            if (recording.channels < 1 || !(recording.rate > 0.0)) {
                throw fail("no channels or no sample rate");
            }
            // For example, 24-bit stereo: width 3, frame 6.
            const size_t width = static_cast<size_t>(bits / 8);
            const size_t frame = width * static_cast<size_t>(recording.channels);
            recording.samples.reserve(size / frame * static_cast<size_t>(recording.channels));
            // 2^(1-bits): 1/32768 at 16 bits, matching the writer's scale.
            const double scale = std::ldexp(1.0, 1 - bits);
            // Only whole frames are read: a 13-byte chunk with 6-byte frames yields 12 bytes.
            for (size_t sample = body; sample + width <= body + size / frame * frame;
                 sample += width) {
                uint32_t value = Get(bytes, sample, static_cast<int>(width));
                if (!integer) {
                    float number = 0.0f;
                    std::memcpy(&number, &value, sizeof number);
                    recording.samples.push_back(number);
                    continue;
                }
                // Sign-extend from the sample's width.
                value <<= 32 - bits;
                // 24-bit 0xFFFFFF shifts up to 0xFFFFFF00, then back down to -1, which gives
                // -1/8388608. At 32 bits both shifts are zero.
                const int32_t signed_value = static_cast<int32_t>(value) >> (32 - bits);
                recording.samples.push_back(static_cast<float>(signed_value * scale));
            }
            // Chunks after the first data chunk are never looked at.
            return recording;
        }
        // Odd-sized chunks are followed by a pad byte: size 13 moves on to body+14.
        at = body + size + size % 2;
    }
    // Reached when the chunks run out without a data chunk.
    throw fail("no samples");
}

Recording ReadSimpleWav(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw RunError("cannot read " + path + ": " + std::strerror(errno));
    }
    // The whole file is held in memory before parsing.
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return ParseWav(bytes, path);
}

namespace {

// Keeps the header and encoded blocks in m_bytes and writes them through a FILE; a named file
// lands under OutputFile's temporary path until Commit.
class SimpleWavWriter : public BlockSink {
public:
    SimpleWavWriter(const std::string& path, std::vector<Probe> channels, double rate,
                    uint64_t frames, BitDepth depth)
        : m_channels(std::move(channels)), m_depth(depth) {
        // Rejected before any file is opened.
        if (m_channels.empty()) {
            throw UsageError("-o " + path + ": the render has no output pins to write");
        }
        // The rate is rounded to whole hertz, so 44100.4 gives 44100. The header waits in m_bytes
        // and goes out with the first Flush.
        m_bytes = WavHeader(static_cast<int>(m_channels.size()),
                            static_cast<uint32_t>(std::lround(rate)), depth, frames);
        // Only 24-bit output can be odd: 3 mono frames make 9 bytes.
        m_odd_data = frames * m_channels.size() * BytesPerSample(depth) % 2 != 0;
        if (path == "-") {
#ifdef _WIN32
            // Keeps the C runtime from turning newline bytes in the samples into CR LF.
            _setmode(_fileno(stdout), _O_BINARY);
#endif
            m_file = stdout;
        } else {
            m_output = std::make_unique<OutputFile>(path);
            m_file = std::fopen(m_output->TemporaryPath().c_str(), "wb");
            if (!m_file) {
                throw RunError("cannot write " + path + ": " + std::strerror(errno));
            }
        }
        m_path = path == "-" ? "standard output" : path;
    }

    // Reached with m_file set only when Finish did not run, because Finish clears it.
    ~SimpleWavWriter() override {
        if (m_file && m_file != stdout) {
            std::fclose(m_file); // before m_output removes the uncommitted file
        }
    }

    const std::vector<Probe>& Probes() const override {
        return m_channels;
    }

    // The block's position argument is not needed: blocks are written in the order they arrive.
    void Take(uint64_t, int32_t frames, const std::vector<const float*>& samples) override {
        Interleave(frames, samples, m_interleaved);
        EncodeSamples(m_interleaved.data(), m_interleaved.size(), m_depth, m_bytes);
        Flush();
    }

    void Finish() override {
        if (m_odd_data) {
            m_bytes += '\0'; // chunks take an even number of bytes
        }
        Flush();
        // Cleared before the check, so the destructor never closes the file a second time even if
        // this throws.
        FILE* file = m_file;
        m_file = nullptr;
        // Standard output is flushed, not closed.
        if (file == stdout ? std::fflush(file) != 0 : std::fclose(file) != 0) {
            throw RunError("cannot write " + m_path + ": " + std::strerror(errno));
        }
        if (m_output) {
            m_output->Commit();
        }
    }

private:
    // Throws on a short write. m_bytes is cleared only after a complete write.
    void Flush() {
        if (std::fwrite(m_bytes.data(), 1, m_bytes.size(), m_file) != m_bytes.size()) {
            throw RunError("cannot write " + m_path + ": " + std::strerror(errno));
        }
        m_bytes.clear();
    }

    std::vector<Probe> m_channels;
    BitDepth m_depth;
    std::string m_path;
    std::unique_ptr<OutputFile> m_output; // absent for standard output
    FILE* m_file = nullptr;
    // Set from the frame count when constructed, so Finish knows whether a pad byte is due.
    bool m_odd_data = false;
    std::string m_bytes; // encoded, not yet written
    std::vector<float> m_interleaved;
};

} // namespace

// The constructor can throw UsageError or RunError before any sample is taken.
std::unique_ptr<BlockSink> MakeSimpleWavWriter(const std::string& path, std::vector<Probe> channels,
                                               double rate, uint64_t frames, BitDepth depth) {
    return std::make_unique<SimpleWavWriter>(path, std::move(channels), rate, frames, depth);
}

} // namespace qxcli
