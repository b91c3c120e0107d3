// What a plot draws: the probes' samples over a window of the render, reduced to at most a few
// thousand points per probe, and the ranges of its axes. Both image writers (gnuplot's PNG and
// qxhost's own SVG) draw from it.
#pragma once

#include "render/Render.h"
#include "scene/NumberText.h"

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

struct PlotPoint {
    double seconds = 0.0;
    float value = 0.0f;
};

struct AxisRange {
    double low = 0.0;
    double high = 0.0;
};

class PlotData {
public:
    explicit PlotData(PlotRequest request);

    const PlotRequest& Request() const { return m_request; }

    // Samples [start, start + frames) of the render; samples[i] belongs to probe i.
    void Take(uint64_t start, int32_t frames, const std::vector<const float*>& samples);

    // A probe's points in time order: the lowest and highest finite sample of each stretch of
    // the window. Samples that are not finite are left out (the line shows a gap).
    std::vector<PlotPoint> Points(size_t probe) const;

    // The window in seconds, widened by a little on both sides so that a sample at the window's
    // edge (an impulse at clock 0) is drawn clear of the frame.
    AxisRange Seconds() const;

    // A probe's value range, widened a little so a flat line or a square wave's levels do not
    // sit on the frame; -1..1 when it has no finite sample.
    AxisRange Values(size_t probe) const;

private:
    struct Extremes {
        float low = 0.0f;
        float high = 0.0f;
        uint64_t low_at = 0;
        uint64_t high_at = 0;
        bool seen = false;

        void Add(float sample, uint64_t clock);
    };

    PlotRequest m_request;
    uint64_t m_stretch;                            // samples per stretch
    std::vector<std::vector<Extremes>> m_extremes; // per probe, per stretch
};

} // namespace qxcli
