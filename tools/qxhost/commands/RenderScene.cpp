/*
 * Renders a scene into its requested outputs. CheckOutputs runs first, then the Session is built
 * and each output becomes a BlockSink: a sound writer, a plotter and, when MakeProgressBar gives
 * one, a progress bar. Render drives every sink and gives the wall time. A stop signal ends the
 * run with 128 plus its number and no summary; otherwise the summary is printed.
 */
#include "RenderScene.h"

#include "Errors.h"
#include "OutputChecks.h"
#include "plot/Plot.h"
#include "render/Interrupt.h"
#include "render/Progress.h"
#include "render/Render.h"
#include "render/Summary.h"
#include "scene/Session.h"
#include "sound/SoundFile.h"

#include <fmt/format.h>

namespace qxcli {
namespace {

TimeWindow PlotWindow(const Session& session, const OutputRequest& outputs) {
    if (!outputs.plot_window) {
        return {0, session.Frames()};
    }
    const TimeWindow window = ParseWindow(*outputs.plot_window, session.Rate());
    // A window may end exactly at the last frame. E.g. with 96000 frames, start 72000 and length
    // 48000 end at 120000, which is refused.
    if (window.start + window.length > session.Frames()) {
        throw UsageError(fmt::format("--plot-window {}: samples {} to {} lie beyond the render of "
                                     "{} frames",
                                     *outputs.plot_window, window.start,
                                     window.start + window.length, session.Frames()));
    }
    return window;
}

} // namespace

int RunRender(const SceneText& scene, const OutputRequest& outputs) {
    // The outputs are checked before the scene is loaded, so a bad output fails at once.
    CheckOutputs(outputs);
    CatchStopSignals();
    Session session(scene);
    // Every sink is made, and every request checked, before the first block runs.
    std::vector<std::unique_ptr<BlockSink>> sinks;
    if (outputs.sound) {
        sinks.push_back(MakeSoundWriter(*outputs.sound, session.Channels(), session.Rate(),
                                        session.Frames(), outputs.depth));
    }
    if (outputs.plot) {
        sinks.push_back(MakePlotter({*outputs.plot, outputs.plot_title, session.PlotProbes(),
                                     PlotWindow(session, outputs), session.Rate()}));
    }
    // A null progress bar adds no sink.
    if (auto progress = MakeProgressBar(session.Frames())) {
        sinks.push_back(std::move(progress));
    }
    // Render takes plain pointers; `sinks` keeps ownership until RunRender returns.
    std::vector<BlockSink*> taking;
    for (const auto& sink : sinks) {
        taking.push_back(sink.get());
    }
    RenderOutcome outcome;
    outcome.wall_seconds = Render(session, taking);
    if (const int signal = StopSignal()) {
        // The sinks go as it returns, and their temporary files with them.
        fmt::print(stderr, "qxhost: stopped by {}; the outputs were not written\n",
                   StopSignalName(signal));
        // E.g. SIGINT, signal 2, gives 130.
        return 128 + signal;
    }
    outcome.sound = outputs.sound;
    outcome.plot = outputs.plot;
    const RenderSummary summary = Summarize(session, outcome);
    // With the sound on standard output, the summary goes to standard error.
    FILE* stream = outputs.sound == "-" ? stderr : stdout;
    if (outputs.json) {
        fmt::print(stream, "{}\n", SummaryJson(summary).dump(2));
    } else {
        fmt::print(stream, "{}", SummaryText(summary));
    }
    return 0;
}

} // namespace qxcli
