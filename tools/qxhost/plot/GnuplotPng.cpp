#include "GnuplotPng.h"

#include "Errors.h"
#include "ToolText.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/os.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qxcli {
namespace {

constexpr int WIDTH = 1200;
constexpr int PANEL_HEIGHT = 140;
constexpr int TITLE_HEIGHT = 60;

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

// Runs gnuplot with `script` on its standard input and its image going to `image_path`, so
// the image's name never appears in the script; throws RunError with its complaint.
void RunGnuplot(const std::string& script, const std::string& image_path,
                const std::string& errors_path) {
    const std::string command =
        "gnuplot >" + qxtools::ShellQuoted(image_path) + " 2>" + qxtools::ShellQuoted(errors_path);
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
        // gnuplot echoes the failing command before its message: the message is the last line.
        std::string complaint;
        if (FILE* errors = std::fopen(errors_path.c_str(), "r")) {
            complaint = qxtools::LastLine(errors);
            std::fclose(errors);
        }
        throw RunError("gnuplot failed: " + (complaint.empty() ? "no message" : complaint));
    }
}

// One data block per probe: "seconds value" rows in time order.
void WriteData(const PlotData& data, const std::string& path) {
    auto file = fmt::output_file(path);
    for (size_t probe = 0; probe < data.Request().probes.size(); ++probe) {
        for (const PlotPoint& point : data.Points(probe)) {
            file.print("{} {}\n", point.seconds, point.value);
        }
        file.print("\n\n");
    }
}

std::string Script(const PlotData& data, const std::string& data_path) {
    const PlotRequest& request = data.Request();
    const size_t panels = request.probes.size();
    const AxisRange seconds = data.Seconds();
    std::string script = fmt::format("set terminal pngcairo size {},{} noenhanced font 'sans,10'\n"
                                     "set multiplot layout {},1 title {}\n"
                                     "set xrange [{}:{}]\n"
                                     "set grid\n"
                                     "set lmargin 16\n"
                                     "set rmargin 4\n"
                                     "set format x ''\n",
                                     WIDTH, TITLE_HEIGHT + PANEL_HEIGHT * static_cast<int>(panels),
                                     panels, Quoted(request.title), seconds.low, seconds.high);
    for (size_t probe = 0; probe < panels; ++probe) {
        if (probe + 1 == panels) {
            script += "set format x '%g'\nset xlabel 'seconds'\n";
        }
        const AxisRange values = data.Values(probe);
        script += fmt::format("set ylabel {}\nset yrange [{}:{}]\n"
                              "plot {} index {} using 1:2 with lines lc rgb '#1f5fa8' notitle\n",
                              Quoted(request.probes[probe].label), values.low, values.high,
                              Quoted(data_path), probe);
    }
    return script + "unset multiplot\n";
}

} // namespace

void CheckGnuplot(const std::string& plot_path) {
    if (std::system("gnuplot --version >/dev/null 2>&1") != 0) {
        throw RunError("--plot " + plot_path +
                       ": gnuplot is not installed (a plot named .svg "
                       "needs no gnuplot)");
    }
}

void WriteGnuplotPng(const PlotData& data, const std::string& image_path) {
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
    WriteData(data, data_path.string());
    RunGnuplot(Script(data, data_path.string()), image_path, errors_path.string());
}

} // namespace qxcli
