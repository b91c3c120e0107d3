/*
 * Formats the engine's figures for people and scripts. StatusLine reads the live atomics and the
 * installed session's per-module figures into one line while playing. PlaySummaryJson gathers the
 * run's totals, each module's counts and, when the realtime check ran, the forbidden calls taken
 * from the watch into ordered JSON, and PlaySummaryText renders that JSON, so the text and the
 * JSON carry the same numbers. PeriodMicroseconds and ModuleCost give 0 rather than divide by
 * zero.
 */
#include "PlayReport.h"

#include "qxrealtime/RealtimeWatch.h"

#include <algorithm>
#include <fmt/format.h>

namespace qxcli {
namespace {

double Microseconds(uint64_t nanoseconds) {
    return static_cast<double>(nanoseconds) / 1000.0;
}

double PeriodMicroseconds(const PreparedSession& prepared) {
    // A block of 64 at 48000 Hz gives 1333.3 us.
    return prepared.rate > 0 ? 1e6 * prepared.block / prepared.rate : 0.0;
}

double ModuleCost(const ModuleFigures& figures) {
    const uint64_t timed = figures.timed_blocks.load();
    // The average over this module's timed blocks only, as each module is timed once every n
    // blocks: 5000000 ns over 1000 timed blocks gives 5.0 us.
    return timed > 0 ? Microseconds(figures.cost_ns.load()) / static_cast<double>(timed) : 0.0;
}

std::string OperationText(const qxrealtime::AudioOperation& operation) {
    // The number is the engine's block count when the watched period began.
    return fmt::format("period {}", operation.number);
}

} // namespace

// Each sample adds to `sum` and `count` for Average; `most` keeps the highest seen and `last` is
// what StatusLine shows.
void LoadSamples::Add(double load) {
    sum += load;
    most = std::max(most, load);
    last = load;
    ++count;
}

std::string StatusLine(const PlayEngine& engine, const LoadSamples& load) {
    const PlayFigures& figures = engine.Figures();
    const PreparedSession& prepared = engine.Installed();
    const uint64_t blocks = figures.blocks.load();
    int64_t sleeps = 0;
    int64_t messages = 0;
    size_t dearest = 0;
    // `dearest` starts at module 0 and moves only to a strictly higher average, so a tie keeps the
    // earlier module.
    for (size_t module = 0; module < prepared.instances.size(); ++module) {
        const ModuleFigures& one = prepared.figures[module];
        sleeps += one.sleep_requests.load();
        messages += one.status_messages.load();
        if (ModuleCost(one) > ModuleCost(prepared.figures[dearest])) {
            dearest = module;
        }
    }
    // The callback's total processor time divided over every period played, not only the timed
    // ones.
    const double cost =
        blocks > 0 ? Microseconds(figures.cost_ns.load()) / static_cast<double>(blocks) : 0.0;
    std::string line = fmt::format(
        "{:.1f} s  xruns {}  DSP {:.1f}%  cost {:.1f} of {:.0f} us per period",
        prepared.rate > 0 ? static_cast<double>(figures.frames.load()) / prepared.rate : 0.0,
        figures.xruns.load(), load.last, cost, PeriodMicroseconds(prepared));
    // Naming the dearest module says nothing when there is only one.
    if (prepared.instances.size() > 1) {
        line += fmt::format(" (dearest {} {:.1f} us)", prepared.session->ModuleName(dearest),
                            ModuleCost(prepared.figures[dearest]));
    }
    line += fmt::format("  sleep requests {}  status messages {}  changes {}", sleeps, messages,
                        figures.changes.load());
    return line;
}

nlohmann::ordered_json PlaySummaryJson(const PlayEngine& engine, const PlayOutcome& outcome) {
    const PlayFigures& figures = engine.Figures();
    const PreparedSession& prepared = engine.Installed();
    const Session& session = *prepared.session;
    const uint64_t blocks = figures.blocks.load();
    nlohmann::ordered_json summary;
    summary["client"] = outcome.client;
    summary["rate"] = prepared.rate;
    summary["block"] = prepared.block;
    summary["frames"] = figures.frames.load();
    summary["seconds"] = static_cast<double>(figures.frames.load()) / prepared.rate;
    summary["stopped_by"] = outcome.stopped_by;
    summary["periods"] = blocks;
    summary["silent_periods"] = figures.silent_blocks.load();
    summary["reopened"] = outcome.reopened;
    summary["xruns"] = figures.xruns.load();
    summary["dsp_load_average"] = outcome.load.Average();
    summary["dsp_load_max"] = outcome.load.most;
    summary["period_us"] = PeriodMicroseconds(prepared);
    summary["cost_us_average"] =
        blocks > 0 ? Microseconds(figures.cost_ns.load()) / static_cast<double>(blocks) : 0.0;
    summary["cost_us_max"] = Microseconds(figures.max_cost_ns.load());
    summary["periods_over_budget"] = figures.over_budget.load();
    summary["preempted_periods_over_budget"] = figures.preempted_over_budget.load();
    summary["changes"] = figures.changes.load();
    summary["modules"] = nlohmann::ordered_json::array();
    for (size_t module = 0; module < prepared.instances.size(); ++module) {
        // Reads each instance's own totals rather than the per-module copies, which depends on the
        // audio thread no longer running the modules.
        const qxcore::Instance& instance = *prepared.instances[module];
        summary["modules"].push_back(
            {{"name", session.ModuleName(module)},
             {"module", instance.Info().name},
             {"blocks_processed", instance.BlocksProcessed()},
             {"blocks_skipped", instance.BlocksSkipped()},
             {"sleep_request_count", instance.SleepRequests()},
             {"status_message_count", instance.RequestCount(HOST_PIN_STATUS)},
             {"cost_us", ModuleCost(prepared.figures[module])}});
    }
    summary["channels"] = nlohmann::ordered_json::array();
    for (const Probe& channel : session.Channels()) {
        summary["channels"].push_back(channel.label);
    }
    if (outcome.realtime_checked) {
        size_t total = 0;
        nlohmann::ordered_json calls = nlohmann::ordered_json::array();
        for (const qxrealtime::ForbiddenCall& call : qxrealtime::TakeForbiddenCalls(total)) {
            calls.push_back({{"function", call.function},
                             {"during", OperationText(call.operation)},
                             {"backtrace", qxrealtime::Backtrace(call)}});
        }
        // Every period that ran the modules did so under the watch when the check was on, so the
        // engine's block count is the number watched.
        summary["realtime_check"] = {{"periods_watched", blocks},
                                     {"forbidden_call_count", total},
                                     {"forbidden_calls", calls}};
    } else {
        // Null marks a run without the check, which PlaySummaryText then leaves out.
        summary["realtime_check"] = nullptr;
    }
    return summary;
}

// Works from the JSON alone; each get<> throws if its key holds another type.
std::string PlaySummaryText(const nlohmann::ordered_json& summary) {
    std::string text = fmt::format(
        "Played {:.2f} s ({} frames at {} Hz, periods of {}) as JACK client '{}'; stopped by {}\n",
        summary["seconds"].get<double>(), summary["frames"].get<uint64_t>(),
        summary["rate"].get<uint32_t>(), summary["block"].get<uint32_t>(),
        summary["client"].get<std::string>(), summary["stopped_by"].get<std::string>());
    text += fmt::format(
        "xruns (the server's count): {}; DSP load {:.1f}% on average, {:.1f}% at most\n",
        summary["xruns"].get<uint64_t>(), summary["dsp_load_average"].get<double>(),
        summary["dsp_load_max"].get<double>());
    text += fmt::format(
        "processor time per period: {:.1f} us on average, {:.1f} us at most (unpreempted), of "
        "{:.1f} us; over budget: {} periods, {} more preempted\n",
        summary["cost_us_average"].get<double>(), summary["cost_us_max"].get<double>(),
        summary["period_us"].get<double>(), summary["periods_over_budget"].get<uint64_t>(),
        summary["preempted_periods_over_budget"].get<uint64_t>());
    // The re-open line appears only when there was at least one re-open.
    if (summary["reopened"].get<int>() > 0) {
        text += fmt::format("modules re-opened {} times for a new period or rate\n",
                            summary["reopened"].get<int>());
    }
    text += fmt::format("changes applied while playing: {}\n", summary["changes"].get<uint64_t>());
    for (const auto& module : summary["modules"]) {
        // An empty scene name leaves just the module's own name at the start of its line.
        const std::string name = module["name"];
        text += fmt::format(
            "{}{}: blocks {} processed, {} skipped; sleep requests {}; status messages {}; "
            "{:.2f} us per block\n",
            name.empty() ? "" : name + ": ", module["module"].get<std::string>(),
            module["blocks_processed"].get<int64_t>(), module["blocks_skipped"].get<int64_t>(),
            module["sleep_request_count"].get<int64_t>(),
            module["status_message_count"].get<int64_t>(), module["cost_us"].get<double>());
    }
    const auto& check = summary["realtime_check"];
    // Only a run with the realtime check has this section.
    if (!check.is_null()) {
        text += fmt::format("realtime check: {} forbidden calls in {} periods watched\n",
                            check["forbidden_call_count"].get<uint64_t>(),
                            check["periods_watched"].get<uint64_t>());
        for (const auto& call : check["forbidden_calls"]) {
            text += fmt::format("  {} during {}: {}\n", call["function"].get<std::string>(),
                                call["during"].get<std::string>(),
                                call["backtrace"].get<std::string>());
        }
    }
    return text;
}

} // namespace qxcli
