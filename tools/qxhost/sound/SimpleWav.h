// qxhost's own WAV reader and writer. libsndfile writes FLAC and AIFF files natively, but
// - Debian has no MinGW build of it, so the Windows build reads and writes WAV with this code;
// - it cannot write WAV to a pipe (it rewrites the header's sizes at the end), while a render
//   knows its length up front and writes the header first;
// - the float WAV files it writes leave out the format chunk's extension size (sox warns
//   "wave header missing extended part of fmt chunk" on each of them).
// So every WAV file qxhost writes under 4 GiB comes from here: 32-bit float samples as
// WAVE_FORMAT_IEEE_FLOAT with the extension size and a fact chunk, 16- and 24-bit integers as
// WAVE_FORMAT_EXTENSIBLE. (sox 14.4 also warns on an extensible float header, which it misreads.)
// Read: plain or extensible WAV with 16-, 24- or 32-bit integer or 32-bit float samples.
#pragma once

#include "render/Render.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace qxcli {

// How output samples are stored (--bit-depth 16, 24 or 32f).
enum class BitDepth { PCM_16, PCM_24, FLOAT_32 };

// A sound file's samples, interleaved, in the modules' scale (full scale is 1.0).
struct Recording {
    int channels = 0;
    double rate = 0.0;
    std::vector<float> samples;

    uint64_t Frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

// The bytes before the samples of a WAV file holding `frames` frames. Throws UsageError when the
// samples would not fit a WAV file's 32-bit sizes.
std::string WavHeader(int channels, uint32_t rate, BitDepth depth, uint64_t frames);

// `frames` frames of one buffer per channel as a sound file orders them: frame by frame.
void Interleave(int32_t frames, const std::vector<const float*>& channels,
                std::vector<float>& interleaved);

// Appends `count` samples as the file stores them: integers rounded to the nearest step and
// clipped to full scale; floats as they are, little-endian.
void EncodeSamples(const float* samples, size_t count, BitDepth depth, std::string& bytes);

// A WAV file's contents; integers read as value / 2^(bits - 1). Throws RunError naming `name`
// for anything that is not a WAV file of a sample format listed above.
Recording ParseWav(const std::string& bytes, const std::string& name);

// ParseWav of the file at `path`.
Recording ReadSimpleWav(const std::string& path);

// A sink writing one channel per probe to `path` ("-": standard output) with the header written
// first, so nothing is ever rewritten; a file is complete only at Finish.
std::unique_ptr<BlockSink> MakeSimpleWavWriter(const std::string& path, std::vector<Probe> channels,
                                               double rate, uint64_t frames, BitDepth depth);

} // namespace qxcli
