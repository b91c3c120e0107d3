#include "WavFile.h"

#include "Errors.h"
#include "OutputFile.h"

#include <cmath>
#include <sndfile.h>

namespace qxcli {
namespace {

// The most sample bytes a WAV file takes: its sizes count 32 bits, and the header and the
// float format's peak chunk need room under that too.
constexpr uint64_t WAV_DATA_LIMIT = 0xffffffffull - (1u << 20);

struct SoundFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

class WavWriter : public BlockSink {
public:
    WavWriter(const std::string& path, std::vector<Probe> channels, double rate, uint64_t frames)
        : m_output(path), m_channels(std::move(channels)) {
        if (m_channels.empty()) {
            throw UsageError("-o " + path + ": the render has no output pins to write");
        }
        SF_INFO format = {};
        format.samplerate = static_cast<int>(std::lround(rate));
        format.channels = static_cast<int>(m_channels.size());
        // A WAV file's sizes are 32 bits wide: past 4 GiB they wrap and readers see a fraction
        // of the samples. RF64 widens them; every file that fits stays a plain WAV file, which
        // more readers know than RF64 (or the WAVE_FORMAT_EXTENSIBLE file that libsndfile's own
        // RF64 downgrade writes).
        const uint64_t bytes = frames * m_channels.size() * sizeof(float);
        format.format = (bytes > WAV_DATA_LIMIT ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_FLOAT;
        m_file.reset(sf_open(m_output.TemporaryPath().c_str(), SFM_WRITE, &format));
        if (!m_file) {
            throw RunError("cannot write " + path + ": " + sf_strerror(nullptr));
        }
    }

    const std::vector<Probe>& Probes() const override { return m_channels; }

    void Take(uint64_t, int32_t frames, const std::vector<const float*>& samples) override {
        const size_t channels = samples.size();
        m_interleaved.resize(static_cast<size_t>(frames) * channels);
        for (size_t frame = 0; frame < static_cast<size_t>(frames); ++frame) {
            for (size_t channel = 0; channel < channels; ++channel) {
                m_interleaved[frame * channels + channel] = samples[channel][frame];
            }
        }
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

std::vector<float> ReadWavChannel(const std::string& path) {
    SF_INFO format = {};
    const SoundFile file(sf_open(path.c_str(), SFM_READ, &format));
    if (!file) {
        throw RunError("cannot read " + path + ": " + sf_strerror(nullptr));
    }
    std::vector<float> interleaved(static_cast<size_t>(format.frames) *
                                   static_cast<size_t>(format.channels));
    const sf_count_t read = sf_readf_float(file.get(), interleaved.data(), format.frames);
    std::vector<float> first(static_cast<size_t>(read));
    for (size_t frame = 0; frame < first.size(); ++frame) {
        first[frame] = interleaved[frame * static_cast<size_t>(format.channels)];
    }
    return first;
}

std::unique_ptr<BlockSink> MakeWavWriter(const std::string& path, std::vector<Probe> channels,
                                         double rate, uint64_t frames) {
    return std::make_unique<WavWriter>(path, std::move(channels), rate, frames);
}

} // namespace qxcli
