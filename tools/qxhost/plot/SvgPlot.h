// A plot as an SVG image written by qxhost itself, one panel per probe: it needs no program
// besides qxhost, so the Windows build draws its plots this way, and so does any build asked
// for a file named .svg.
#pragma once

#include "PlotData.h"

#include <string>

namespace qxcli {

// The whole SVG document.
std::string SvgPlot(const PlotData& data);

} // namespace qxcli
