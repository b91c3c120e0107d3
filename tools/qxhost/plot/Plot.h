// The plot behind --plot: the probes' samples over a window of the render, one panel per probe,
// as a PNG drawn by gnuplot or as an SVG written by qxhost, as the file's name asks.
#pragma once

#include "PlotData.h"

#include <memory>

namespace qxcli {

std::unique_ptr<BlockSink> MakePlotter(PlotRequest request);

} // namespace qxcli
