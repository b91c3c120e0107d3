// The file outputs and inputs of a build without libsndfile and gnuplot (the Windows build).
#include "Errors.h"
#include "Plot.h"
#include "WavFile.h"

namespace qxcli {

std::vector<float> ReadWavChannel(const std::string&) {
    throw UsageError("wav: streams are not available in this build");
}

std::unique_ptr<BlockSink> MakeWavWriter(const std::string&, std::vector<Probe>, double, uint64_t) {
    throw UsageError("-o: not available in this build");
}

std::unique_ptr<BlockSink> MakePlotter(PlotRequest) {
    throw UsageError("--plot: not available in this build");
}

} // namespace qxcli
