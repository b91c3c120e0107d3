#include "SvgPlot.h"

#include "ToolText.h"

#include <cmath>
#include <fmt/format.h>

namespace qxcli {
namespace {

constexpr double WIDTH = 1200.0;
constexpr double TITLE_HEIGHT = 56.0;
constexpr double PANEL_HEIGHT = 140.0;
constexpr double PANEL_GAP = 26.0;   // room for the next panel's name
constexpr double AXIS_HEIGHT = 40.0; // the time axis' numbers and name under the last panel
constexpr double LEFT = 80.0;        // room for the value numbers
constexpr double RIGHT = 20.0;
constexpr const char* LINE_COLOUR = "#1f5fa8";

// Round numbers at about `wanted` even steps across `range`: steps of 1, 2 or 5 times a power
// of ten.
std::vector<double> Ticks(const AxisRange& range, int wanted) {
    const double span = range.high - range.low;
    if (!(span > 0.0) || !std::isfinite(span)) {
        return {};
    }
    const double rough = span / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (const double factor : {2.0, 5.0, 10.0}) {
        if (step < rough) {
            step = factor * power;
        }
    }
    std::vector<double> ticks;
    for (double tick = std::ceil(range.low / step) * step; tick <= range.high; tick += step) {
        ticks.push_back(std::fabs(tick) < step * 1e-9 ? 0.0 : tick);
    }
    return ticks;
}

// Maps a value of `range` onto [from, to] of the image.
double Place(double value, const AxisRange& range, double from, double to) {
    return from + (value - range.low) / (range.high - range.low) * (to - from);
}

} // namespace

std::string SvgPlot(const PlotData& data) {
    const PlotRequest& request = data.Request();
    const size_t panels = request.probes.size();
    const double height =
        TITLE_HEIGHT + static_cast<double>(panels) * (PANEL_HEIGHT + PANEL_GAP) + AXIS_HEIGHT;
    const double right = WIDTH - RIGHT;
    const AxisRange seconds = data.Seconds();
    const std::vector<double> time_ticks = Ticks(seconds, 10);

    std::string svg =
        fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
                    "viewBox=\"0 0 {0} {1}\" font-family=\"sans-serif\" font-size=\"12\">\n"
                    "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
                    "<text x=\"{2}\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">{3}</text>\n",
                    WIDTH, height, WIDTH / 2, qxtools::XmlEscaped(request.title));
    for (size_t probe = 0; probe < panels; ++probe) {
        const double top = TITLE_HEIGHT + static_cast<double>(probe) * (PANEL_HEIGHT + PANEL_GAP);
        const double bottom = top + PANEL_HEIGHT;
        const AxisRange values = data.Values(probe);
        svg += "<g class=\"panel\">\n";
        // The grid, then the numbers on both axes (the time numbers under the last panel only).
        for (const double tick : Ticks(values, 4)) {
            const double y = Place(tick, values, bottom, top);
            svg += fmt::format("<line x1=\"{0}\" x2=\"{1}\" y1=\"{2:.2f}\" y2=\"{2:.2f}\" "
                               "stroke=\"#ddd\"/>\n<text x=\"{3}\" y=\"{4:.2f}\" "
                               "text-anchor=\"end\">{5:g}</text>\n",
                               LEFT, right, y, LEFT - 6, y + 4, tick);
        }
        for (const double tick : time_ticks) {
            const double x = Place(tick, seconds, LEFT, right);
            svg += fmt::format("<line x1=\"{0:.2f}\" x2=\"{0:.2f}\" y1=\"{1}\" y2=\"{2}\" "
                               "stroke=\"#ddd\"/>\n",
                               x, top, bottom);
            if (probe + 1 == panels) {
                svg +=
                    fmt::format("<text x=\"{:.2f}\" y=\"{}\" text-anchor=\"middle\">{:g}</text>\n",
                                x, bottom + 16, tick);
            }
        }
        // The frame, and the probe's name above it. (No clipping and no rotated text: simple
        // SVG renderers draw neither, and every point lies inside the frame anyway.)
        svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"none\" "
                           "stroke=\"black\"/>\n"
                           "<text x=\"{}\" y=\"{}\" font-weight=\"bold\">{}</text>\n",
                           LEFT, top, right - LEFT, PANEL_HEIGHT, LEFT, top - 6,
                           qxtools::XmlEscaped(request.probes[probe].label));
        std::string path;
        for (const PlotPoint& point : data.Points(probe)) {
            path += fmt::format("{}{:.2f},{:.2f}", path.empty() ? "M" : " L",
                                Place(point.seconds, seconds, LEFT, right),
                                Place(point.value, values, bottom, top));
        }
        if (!path.empty()) {
            svg +=
                fmt::format("<path d=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"1.2\"/>\n",
                            path, LINE_COLOUR);
        }
        svg += "</g>\n";
    }
    svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">seconds</text>\n</svg>\n",
                       (LEFT + right) / 2, height - 8);
    return svg;
}

} // namespace qxcli
