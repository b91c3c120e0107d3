// The plot behind --plot: the probes' samples over a window of the render, drawn by gnuplot as a
// PNG with one panel per probe. A build without gnuplot answers UsageError "not available in
// this build".
#pragma once

#include "Automation.h"
#include "Render.h"

#include <memory>
#include <string>
#include <vector>

namespace qxcli {

struct PlotRequest {
    std::string path;
    std::string title;
    std::vector<Probe> probes;
    TimeWindow window; // within the render
    double rate = 0.0;
};

std::unique_ptr<BlockSink> MakePlotter(PlotRequest request);

} // namespace qxcli
