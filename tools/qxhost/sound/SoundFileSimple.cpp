// Sound files in the Windows build, which has no libsndfile: WAV only, through qxhost's own
// WAV code.
#include "OutputFormats.h"
#include "SoundFile.h"

namespace qxcli {

Recording ReadRecording(const std::string& path) {
    return ReadSimpleWav(path);
}

std::unique_ptr<BlockSink> MakeSoundWriter(const std::string& path, std::vector<Probe> channels,
                                           double rate, uint64_t frames,
                                           std::optional<BitDepth> depth) {
    const BitDepth chosen = DepthFor(SoundFormatOf(path), depth, path);
    return MakeSimpleWavWriter(path, std::move(channels), rate, frames, chosen);
}

} // namespace qxcli
