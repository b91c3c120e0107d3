/*
 * Reduces each probe's samples over the requested window to the lowest and highest finite sample
 * of each stretch, so the point count stays bounded however long the window is. Take clips every
 * incoming block to the window and folds its samples into one Extremes cell per probe and stretch.
 * Points turns each cell back into one or two time-ordered points, while Seconds and Values give
 * the axes with margins. Points and Values reflect only the samples taken so far.
 */
#include "PlotData.h"

#include <algorithm>
#include <cmath>

namespace qxcli {
namespace {

// More points than the image has pixels across would only slow the drawing down: a longer
// window is drawn as the lowest and highest sample of each stretch.
constexpr uint64_t MAX_STRETCHES = 2400;
// The share of the window added on each side of the time axis, and of the value range above
// and below it.
constexpr double TIME_MARGIN = 0.01;
constexpr double VALUE_MARGIN = 0.1;

} // namespace

// Non-finite samples are dropped, so a cell holding only NaN or infinity stays unseen. The strict
// comparisons keep the earliest clock on ties.
void PlotData::Extremes::Add(float sample, uint64_t clock) {
    if (!std::isfinite(sample)) {
        return;
    }
    if (!seen || sample < low) {
        low = sample;
        low_at = clock;
    }
    if (!seen || sample > high) {
        high = sample;
        high_at = clock;
    }
    seen = true;
}

// The stretch is the window length divided by MAX_STRETCHES, rounded up, and at least 1. A
// 48001-sample window gives stretches of 21 and 2286 cells. A 1000-sample window gives stretches
// of 1 and 1000 cells. An empty window gives no cells.
PlotData::PlotData(PlotRequest request)
    : m_request(std::move(request)),
      m_stretch(
          std::max<uint64_t>(1, (m_request.window.length + MAX_STRETCHES - 1) / MAX_STRETCHES)),
      m_extremes(m_request.probes.size(),
                 std::vector<Extremes>((m_request.window.length + m_stretch - 1) / m_stretch)) {}

void PlotData::Take(uint64_t start, int32_t frames, const std::vector<const float*>& samples) {
    // The block is clipped to the window. With the window at 1000..1500 and a 64-frame block at
    // 960, clocks 1000..1023 are read from indices 40..63. A block outside the window gives first
    // >= end and reads nothing.
    const uint64_t first = std::max(start, m_request.window.start);
    const uint64_t end = std::min(start + static_cast<uint64_t>(frames),
                                  m_request.window.start + m_request.window.length);
    for (size_t probe = 0; probe < samples.size(); ++probe) {
        for (uint64_t clock = first; clock < end; ++clock) {
            const uint64_t stretch = (clock - m_request.window.start) / m_stretch;
            m_extremes[probe][stretch].Add(samples[probe][clock - start], clock);
        }
    }
}

std::vector<PlotPoint> PlotData::Points(size_t probe) const {
    std::vector<PlotPoint> points;
    const auto add = [&](uint64_t clock, float value) {
        // Clocks become seconds by dividing by the request's rate.
        points.push_back({static_cast<double>(clock) / m_request.rate, value});
    };
    for (const Extremes& extremes : m_extremes[probe]) {
        if (!extremes.seen) {
            continue;
        }
        // Low and high are emitted in the order they occurred, so the line follows the signal's
        // shape. When both fall on the same clock, as with one finite sample, only one point is
        // added.
        const bool low_first = extremes.low_at <= extremes.high_at;
        add(low_first ? extremes.low_at : extremes.high_at,
            low_first ? extremes.low : extremes.high);
        if (extremes.low_at != extremes.high_at) {
            add(low_first ? extremes.high_at : extremes.low_at,
                low_first ? extremes.high : extremes.low);
        }
    }
    return points;
}

AxisRange PlotData::Seconds() const {
    const double from = static_cast<double>(m_request.window.start) / m_request.rate;
    const double to =
        static_cast<double>(m_request.window.start + m_request.window.length) / m_request.rate;
    // The margin is 1% of the window on each side, so 0..1 s becomes -0.01..1.01.
    const double margin = TIME_MARGIN * (to - from);
    return {from - margin, to + margin};
}

AxisRange PlotData::Values(size_t probe) const {
    bool seen = false;
    double low = 0.0;
    double high = 0.0;
    for (const Extremes& extremes : m_extremes[probe]) {
        if (extremes.seen) {
            // Each seen cell widens the range; float extremes are widened to double.
            low = seen ? std::min<double>(low, extremes.low) : extremes.low;
            high = seen ? std::max<double>(high, extremes.high) : extremes.high;
            seen = true;
        }
    }
    if (!seen) {
        return {-1.0, 1.0};
    }
    // The margin is 10% of the span, so -1..1 becomes -1.2..1.2. A flat line gets ±0.5 instead, so
    // a constant 0.25 gives -0.25..0.75.
    const double margin = high > low ? VALUE_MARGIN * (high - low) : 0.5;
    return {low - margin, high + margin};
}

} // namespace qxcli
