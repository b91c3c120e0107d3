/*
 * Maps output file names to the sound and plot formats this build can write, and chooses bit
 * depths. Formats come from the name's extension, with no case sensitivity. Which formats are
 * accepted, and the list that error messages give, depend on the build flags for libsndfile and
 * PNG plots. DepthFor settles the final depth once both the format and the asked depth are known.
 */
#include "OutputFormats.h"

#include "Errors.h"

#include <algorithm>
#include <cctype>

namespace qxcli {
namespace {

#ifdef QX_HAVE_SNDFILE
// Each error message lists only the formats the build accepts.
constexpr const char* SOUND_FORMATS = ".wav, .flac, .aif or .aiff";
#else
constexpr const char* SOUND_FORMATS = ".wav (FLAC and AIFF need libsndfile, which this build "
                                      "lacks)";
#endif
#ifdef QX_PNG_PLOTS
constexpr const char* PLOT_FORMATS = ".png or .svg";
#else
constexpr const char* PLOT_FORMATS = ".svg (PNG needs gnuplot, which this build does not run)";
#endif

// Takes the part from the last dot, provided no '/' or '\' follows it, lowercased with the dot
// kept. "Mix.WAV" gives ".wav", while "take.v2/out" and "out" give "".
std::string Extension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    std::string extension = path.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

} // namespace

SoundFormat SoundFormatOf(const std::string& path) {
    const std::string extension = Extension(path);
    // "-" is taken as standard output and always written as WAV, whatever its extension.
    if (path == "-" || extension == ".wav") {
        return SoundFormat::WAV;
    }
#ifdef QX_HAVE_SNDFILE
    if (extension == ".flac") {
        return SoundFormat::FLAC;
    }
    if (extension == ".aif" || extension == ".aiff") {
        return SoundFormat::AIFF;
    }
#endif
    throw UsageError("-o " + path + ": cannot tell the format from the name; name the file " +
                     SOUND_FORMATS + ", or - for WAV on standard output");
}

PlotFormat PlotFormatOf(const std::string& path) {
    const std::string extension = Extension(path);
    if (extension == ".svg") {
        return PlotFormat::SVG;
    }
#ifdef QX_PNG_PLOTS
    if (extension == ".png") {
        return PlotFormat::PNG;
    }
#endif
    throw UsageError("--plot " + path + ": cannot tell the format from the name; name the file " +
                     PLOT_FORMATS);
}

BitDepth ParseBitDepth(const std::string& text) {
    if (text == "16") {
        return BitDepth::PCM_16;
    }
    if (text == "24") {
        return BitDepth::PCM_24;
    }
    if (text == "32f") {
        return BitDepth::FLOAT_32;
    }
    throw UsageError("--bit-depth " + text + ": not 16, 24 or 32f");
}

// Only FLAC is treated differently: it refuses 32-bit float and defaults to 24-bit. Every other
// format keeps the asked depth, else 32-bit float.
BitDepth DepthFor(SoundFormat format, std::optional<BitDepth> asked, const std::string& path) {
    if (format != SoundFormat::FLAC) {
        return asked.value_or(BitDepth::FLOAT_32);
    }
    // The comparison is false when nothing was asked, so an empty choice falls through to the
    // 24-bit default.
    if (asked == BitDepth::FLOAT_32) {
        throw UsageError("-o " + path + ": FLAC stores integers only; use --bit-depth 16 or 24");
    }
    return asked.value_or(BitDepth::PCM_24);
}

} // namespace qxcli
