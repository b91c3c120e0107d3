/*
 * Turns a PlotRequest into a render sink that gathers the probes' samples into PlotData block by
 * block and, at Finish, writes the whole image. When built with QX_PNG_PLOTS and the path asks for
 * PNG, gnuplot draws it; otherwise the SVG text from SvgPlot is written. The constructor fails
 * early, before any block is rendered, on a request with no probes, a missing gnuplot or an
 * unwritable output. The image always goes to the OutputFile's temporary path and is committed
 * only after it was fully written.
 */
#include "Plot.h"

#include "Errors.h"
#include "SvgPlot.h"
#include "sound/OutputFile.h"
#include "sound/OutputFormats.h"
#ifdef QX_PNG_PLOTS
#include "GnuplotPng.h"
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qxcli {
namespace {

class Plotter : public BlockSink {
public:
    explicit Plotter(PlotRequest request)
        : m_format(PlotFormatOf(request.path)), m_output(request.path), m_data(std::move(request)) {
        // The request now lives in m_data, so the path is read from there.
        const std::string& path = m_data.Request().path;
        if (m_data.Request().probes.empty()) {
            throw UsageError("--plot " + path + ": the render has no float pins to plot");
        }
#ifdef QX_PNG_PLOTS
        if (m_format == PlotFormat::PNG) {
            CheckGnuplot(path);
        }
#endif
        // The folder must take the image before the render starts.
        if (FILE* probe = std::fopen(m_output.TemporaryPath().c_str(), "wb")) {
            std::fclose(probe);
        } else {
            throw RunError("cannot write " + path + ": " + std::strerror(errno));
        }
    }

    // Render fetches these pins' buffers and hands them to Take in this order.
    const std::vector<Probe>& Probes() const override {
        return m_data.Request().probes;
    }

    void Take(uint64_t start, int32_t frames, const std::vector<const float*>& samples) override {
        m_data.Take(start, frames, samples);
    }

    void Finish() override {
#ifdef QX_PNG_PLOTS
        if (m_format == PlotFormat::PNG) {
            // A gnuplot failure throws before Commit, so nothing is committed.
            WriteGnuplotPng(m_data, m_output.TemporaryPath());
            m_output.Commit();
            return;
        }
#endif
        const std::string svg = SvgPlot(m_data);
        FILE* file = std::fopen(m_output.TemporaryPath().c_str(), "wb");
        // written is false on a null file or a short write; fclose still runs whenever the file
        // opened, and the short-circuit keeps it from running on null.
        const bool written = file && std::fwrite(svg.data(), 1, svg.size(), file) == svg.size();
        if (!file || std::fclose(file) != 0 || !written) {
            throw RunError("cannot write " + m_output.Path() + ": " + std::strerror(errno));
        }
        m_output.Commit();
    }

private:
    PlotFormat m_format;
    OutputFile m_output;
    PlotData m_data;
};

} // namespace

std::unique_ptr<BlockSink> MakePlotter(PlotRequest request) {
    return std::make_unique<Plotter>(std::move(request));
}

} // namespace qxcli
