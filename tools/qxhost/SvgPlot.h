// A plot as an SVG image written by qxhost itself, one panel per probe: it needs no program
// besides qxhost, so the Windows build draws its plots this way, and so does any build asked
// for a file named .svg.
#pragma once

#include "PlotData.h"

#include <string>

namespace qxcli {

// The whole SVG document.
std::string SvgPlot(const PlotData& data);

// `text` as SVG character data or attribute value: markup characters escaped, control
// characters shown as '?'.
std::string XmlEscaped(const std::string& text);

} // namespace qxcli
