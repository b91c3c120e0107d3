// A plot drawn by gnuplot as a PNG image, one panel per probe (builds with gnuplot and a POSIX
// shell only).
#pragma once

#include "PlotData.h"

#include <string>

namespace qxcli {

// Throws RunError when gnuplot is not installed.
void CheckGnuplot(const std::string& plot_path);

// Draws `data` into the PNG file `image_path`; throws RunError with gnuplot's complaint.
void WriteGnuplotPng(const PlotData& data, const std::string& image_path);

} // namespace qxcli
