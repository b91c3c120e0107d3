// WAV files: the writer behind -o and the reader behind wav: streams. A build without libsndfile
// answers both with UsageError "not available in this build".
#pragma once

#include "Render.h"

#include <memory>
#include <string>
#include <vector>

namespace qxcli {

// The first channel of a WAV file as float samples; throws RunError when it cannot be read.
std::vector<float> ReadWavChannel(const std::string& path);

// A sink writing `frames` frames of one 32-bit float channel per probe to `path`, complete only
// at Finish: a WAV file, or an RF64 file when the samples would not fit a WAV file's sizes.
std::unique_ptr<BlockSink> MakeWavWriter(const std::string& path, std::vector<Probe> channels,
                                         double rate, uint64_t frames);

} // namespace qxcli
