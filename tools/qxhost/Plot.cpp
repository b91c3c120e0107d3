#include "Plot.h"

#include "Errors.h"
#include "OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/os.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qxcli {
namespace {

// More points than the image has pixels across would only slow gnuplot down: a longer window
// is drawn as the lowest and highest sample of each stretch.
constexpr uint64_t MAX_STRETCHES = 2400;
constexpr int WIDTH = 1200;
constexpr int PANEL_HEIGHT = 140;
constexpr int TITLE_HEIGHT = 60;

// The lowest and highest sample of one stretch of the window, with their clocks.
struct Extremes {
    float low = 0.0f;
    float high = 0.0f;
    uint64_t low_at = 0;
    uint64_t high_at = 0;
    bool seen = false;

    void Add(float sample, uint64_t clock) {
        if (!std::isfinite(sample)) {
            return; // nothing to draw; the plot shows a gap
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
};

// A text as a gnuplot single-quoted string, which takes every character as it is (no escapes,
// no backquote or macro substitution) except its quote, written twice, and a line break, which
// would end the command: control characters are shown as '?', so no text can end the string.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "''";
        } else {
            quoted += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
        }
    }
    return quoted + "'";
}

std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// gnuplot echoes the failing command before its message: the message is the last line.
std::string LastLine(const std::string& path) {
    std::string last;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        std::string line;
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
            if (c != '\n') {
                line += static_cast<char>(c);
            } else if (!line.empty()) {
                last = std::move(line);
                line.clear();
            }
        }
        if (!line.empty()) {
            last = line;
        }
        std::fclose(file);
    }
    return last;
}

// Runs gnuplot with `script` on its standard input and its image going to `image_path`, so
// the image's name never appears in the script; throws RunError with its complaint.
void RunGnuplot(const std::string& script, const std::string& image_path,
                const std::string& errors_path) {
    const std::string command =
        "gnuplot >" + ShellQuoted(image_path) + " 2>" + ShellQuoted(errors_path);
    // A gnuplot that stops early must fail the plot, not end qxhost by SIGPIPE.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    FILE* gnuplot = popen(command.c_str(), "w");
    if (!gnuplot) {
        std::signal(SIGPIPE, previous);
        throw RunError("cannot start gnuplot");
    }
    std::fwrite(script.data(), 1, script.size(), gnuplot);
    const int status = pclose(gnuplot);
    std::signal(SIGPIPE, previous);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string complaint = LastLine(errors_path);
        throw RunError("gnuplot failed: " + (complaint.empty() ? "no message" : complaint));
    }
}

class Plotter : public BlockSink {
public:
    explicit Plotter(PlotRequest request)
        : m_request(std::move(request)), m_output(m_request.path),
          m_stretch(
              std::max<uint64_t>(1, (m_request.window.length + MAX_STRETCHES - 1) / MAX_STRETCHES)),
          m_extremes(m_request.probes.size(),
                     std::vector<Extremes>((m_request.window.length + m_stretch - 1) / m_stretch)) {
        if (m_request.probes.empty()) {
            throw UsageError("--plot " + m_request.path + ": the render has no float pins to plot");
        }
        if (std::system("gnuplot --version >/dev/null 2>&1") != 0) {
            throw RunError("--plot " + m_request.path + ": gnuplot is not installed");
        }
        // The folder must take the image before the render starts.
        if (FILE* probe = std::fopen(m_output.TemporaryPath().c_str(), "w")) {
            std::fclose(probe);
        } else {
            throw RunError("cannot write " + m_request.path + ": " + std::strerror(errno));
        }
    }

    const std::vector<Probe>& Probes() const override { return m_request.probes; }

    void Take(uint64_t start, int32_t frames, const std::vector<const float*>& samples) override {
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

    void Finish() override {
        const std::filesystem::path data_path =
            std::filesystem::temp_directory_path() / fmt::format("qxhost-plot-{}.dat", getpid());
        const std::filesystem::path errors_path =
            std::filesystem::temp_directory_path() / fmt::format("qxhost-plot-{}.err", getpid());
        struct Cleanup {
            std::filesystem::path data, errors;
            ~Cleanup() {
                std::error_code ignored;
                std::filesystem::remove(data, ignored);
                std::filesystem::remove(errors, ignored);
            }
        } cleanup{data_path, errors_path};
        WriteData(data_path.string());
        RunGnuplot(Script(data_path.string()), m_output.TemporaryPath(), errors_path.string());
        m_output.Commit();
    }

private:
    // One data block per probe: "seconds value" rows, the extremes of each stretch in time order.
    void WriteData(const std::string& path) const {
        auto file = fmt::output_file(path);
        for (const std::vector<Extremes>& stretches : m_extremes) {
            for (const Extremes& extremes : stretches) {
                if (!extremes.seen) {
                    continue;
                }
                const bool low_first = extremes.low_at <= extremes.high_at;
                const auto row = [&](uint64_t clock, float sample) {
                    file.print("{} {}\n", static_cast<double>(clock) / m_request.rate, sample);
                };
                row(low_first ? extremes.low_at : extremes.high_at,
                    low_first ? extremes.low : extremes.high);
                if (extremes.low_at != extremes.high_at) {
                    row(low_first ? extremes.high_at : extremes.low_at,
                        low_first ? extremes.high : extremes.low);
                }
            }
            file.print("\n\n");
        }
    }

    // Each panel gets its own value range, widened a little so a flat line or a square wave's
    // levels do not sit on the frame.
    std::string RangeOf(const std::vector<Extremes>& stretches) const {
        float low = 0.0f;
        float high = 0.0f;
        bool seen = false;
        for (const Extremes& extremes : stretches) {
            if (extremes.seen) {
                low = seen ? std::min(low, extremes.low) : extremes.low;
                high = seen ? std::max(high, extremes.high) : extremes.high;
                seen = true;
            }
        }
        const double margin = high > low ? 0.1 * (high - low) : 0.5;
        if (!std::isfinite(low) || !std::isfinite(high)) {
            return "[*:*]";
        }
        return fmt::format("[{}:{}]", low - margin, high + margin);
    }

    std::string Script(const std::string& data_path) const {
        const size_t panels = m_request.probes.size();
        const double from = static_cast<double>(m_request.window.start) / m_request.rate;
        const double to =
            static_cast<double>(m_request.window.start + m_request.window.length) / m_request.rate;
        std::string script =
            fmt::format("set terminal pngcairo size {},{} noenhanced font 'sans,10'\n"
                        "set multiplot layout {},1 title {}\n"
                        "set xrange [{}:{}]\n"
                        "set grid\n"
                        "set lmargin 16\n"
                        "set rmargin 4\n"
                        "set format x ''\n",
                        WIDTH, TITLE_HEIGHT + PANEL_HEIGHT * static_cast<int>(panels), panels,
                        Quoted(m_request.title), from, to);
        for (size_t probe = 0; probe < panels; ++probe) {
            if (probe + 1 == panels) {
                script += "set format x '%g'\nset xlabel 'seconds'\n";
            }
            script +=
                fmt::format("set ylabel {}\nset yrange {}\n"
                            "plot {} index {} using 1:2 with lines lc rgb '#1f5fa8' notitle\n",
                            Quoted(m_request.probes[probe].label), RangeOf(m_extremes[probe]),
                            Quoted(data_path), probe);
        }
        return script + "unset multiplot\n";
    }

    PlotRequest m_request;
    OutputFile m_output;
    uint64_t m_stretch;                            // samples per stretch
    std::vector<std::vector<Extremes>> m_extremes; // per probe, per stretch
};

} // namespace

std::unique_ptr<BlockSink> MakePlotter(PlotRequest request) {
    return std::make_unique<Plotter>(std::move(request));
}

} // namespace qxcli
