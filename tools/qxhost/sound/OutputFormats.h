// The formats of qxhost's output files, chosen by their names, and what this build can write.
#pragma once

#include "SimpleWav.h"

#include <optional>
#include <string>

namespace qxcli {

enum class SoundFormat { WAV, FLAC, AIFF };
enum class PlotFormat { PNG, SVG };

// The format -o's file name asks for by its extension, in any case: .wav, .flac, .aif or .aiff;
// "-" (standard output) is WAV. Throws UsageError naming the formats this build writes.
SoundFormat SoundFormatOf(const std::string& path);

// The format --plot's file name asks for: .png or .svg. Throws UsageError likewise.
PlotFormat PlotFormatOf(const std::string& path);

// --bit-depth's "16", "24" or "32f"; throws UsageError for anything else.
BitDepth ParseBitDepth(const std::string& text);

// The depth a file gets: the one asked for, else 32-bit float, which FLAC cannot store (it
// gets 24 bits). Throws UsageError for 32f asked of a FLAC file.
BitDepth DepthFor(SoundFormat format, std::optional<BitDepth> asked, const std::string& path);

} // namespace qxcli
