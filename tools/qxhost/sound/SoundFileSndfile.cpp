#include "Errors.h"
#include "OutputFile.h"
#include "OutputFormats.h"
#include "SoundFile.h"

#include <cmath>
#include <sndfile.h>

namespace qxcli {
namespace {

// The most sample bytes a WAV or AIFF file takes: its sizes count 32 bits, and the header and
// the float format's peak chunk need room under that too.
constexpr uint64_t DATA_LIMIT = 0xffffffffull - (1u << 20);

struct SoundFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

int SndfileFormat(SoundFormat format, BitDepth depth, uint64_t bytes, const std::string& path) {
    const int encoding = depth == BitDepth::PCM_16   ? SF_FORMAT_PCM_16
                         : depth == BitDepth::PCM_24 ? SF_FORMAT_PCM_24
                                                     : SF_FORMAT_FLOAT;
    switch (format) {
    case SoundFormat::WAV:
        // A WAV file's sizes are 32 bits wide: past 4 GiB they wrap and readers see a fraction
        // of the samples. RF64 widens them (smaller WAV files are written by SimpleWav).
        return SF_FORMAT_RF64 | encoding;
    case SoundFormat::AIFF:
        if (bytes > DATA_LIMIT) {
            throw UsageError("-o " + path +
                             ": the render's samples do not fit an AIFF file "
                             "(4 GiB at most); write a .wav file");
        }
        return SF_FORMAT_AIFF | encoding;
    case SoundFormat::FLAC:
        return SF_FORMAT_FLAC | encoding;
    }
    return 0;
}

class SndfileWriter : public BlockSink {
public:
    SndfileWriter(const std::string& path, std::vector<Probe> channels, double rate,
                  uint64_t frames, SoundFormat format, BitDepth depth)
        : m_output(path), m_channels(std::move(channels)) {
        if (m_channels.empty()) {
            throw UsageError("-o " + path + ": the render has no output pins to write");
        }
        SF_INFO info = {};
        info.samplerate = static_cast<int>(std::lround(rate));
        info.channels = static_cast<int>(m_channels.size());
        const uint64_t bytes = frames * m_channels.size() * sizeof(float);
        info.format = SndfileFormat(format, depth, bytes, path);
        if (!sf_format_check(&info)) {
            throw UsageError("-o " + path + ": libsndfile cannot write this format with " +
                             std::to_string(info.channels) + " channels at " +
                             std::to_string(info.samplerate) + " Hz");
        }
        m_file.reset(sf_open(m_output.TemporaryPath().c_str(), SFM_WRITE, &info));
        if (!m_file) {
            throw RunError("cannot write " + path + ": " + sf_strerror(nullptr));
        }
        // Samples beyond full scale are clipped, not wrapped, in an integer file.
        sf_command(m_file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }

    const std::vector<Probe>& Probes() const override { return m_channels; }

    void Take(uint64_t, int32_t frames, const std::vector<const float*>& samples) override {
        Interleave(frames, samples, m_interleaved);
        if (sf_writef_float(m_file.get(), m_interleaved.data(), frames) != frames) {
            throw RunError("cannot write " + m_output.Path() + ": " + sf_strerror(m_file.get()));
        }
    }

    void Finish() override {
        if (sf_close(m_file.release()) != 0) {
            throw RunError("cannot write " + m_output.Path());
        }
        m_output.Commit();
    }

private:
    OutputFile m_output;
    std::vector<Probe> m_channels;
    SoundFile m_file; // closed before m_output removes an uncommitted file
    std::vector<float> m_interleaved;
};

} // namespace

Recording ReadRecording(const std::string& path) {
    SF_INFO info = {};
    const SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        throw RunError("cannot read " + path + ": " + sf_strerror(nullptr));
    }
    Recording recording;
    recording.channels = info.channels;
    recording.rate = info.samplerate;
    recording.samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t read = sf_readf_float(file.get(), recording.samples.data(), info.frames);
    recording.samples.resize(static_cast<size_t>(read) * static_cast<size_t>(info.channels));
    return recording;
}

std::unique_ptr<BlockSink> MakeSoundWriter(const std::string& path, std::vector<Probe> channels,
                                           double rate, uint64_t frames,
                                           std::optional<BitDepth> depth) {
    const SoundFormat format = SoundFormatOf(path);
    const BitDepth chosen = DepthFor(format, depth, path);
    const uint64_t bytes = frames * channels.size() * sizeof(float);
    if (format == SoundFormat::WAV && (path == "-" || bytes <= DATA_LIMIT)) {
        // Why qxhost writes its WAV files itself is told in SimpleWav.h.
        return MakeSimpleWavWriter(path, std::move(channels), rate, frames, chosen);
    }
    return std::make_unique<SndfileWriter>(path, std::move(channels), rate, frames, format, chosen);
}

} // namespace qxcli
