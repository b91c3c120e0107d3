// Sound files: the writer behind -o and the reader behind wav: streams. Natively libsndfile
// does both (SoundFileSndfile.cpp); the Windows build has no libsndfile and uses qxhost's own
// WAV code (SoundFileSimple.cpp).
#pragma once

#include "SimpleWav.h"
#include "render/Render.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qxcli {

// A sound file's channels; throws RunError when it cannot be read.
Recording ReadRecording(const std::string& path);

// A sink writing `frames` frames of one channel per probe to `path`, in the format its name asks
// for (see OutputFormats.h) at `depth` (default: 32-bit float, FLAC 24 bits); "-" writes WAV to
// standard output. A file is complete only at Finish.
std::unique_ptr<BlockSink> MakeSoundWriter(const std::string& path, std::vector<Probe> channels,
                                           double rate, uint64_t frames,
                                           std::optional<BitDepth> depth);

} // namespace qxcli
