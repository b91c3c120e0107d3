/*
 * Gathers one RenderSummary from a session after its render: per-module block counts,
 * sleep-request clocks, status messages and buffer faults with qualified pin names, the channel
 * labels, the outcome and a real-time factor. The record is then written either as ordered JSON,
 * keeping keys in the order they are set, or as a text report. Every count is read from the
 * instance separately from the kept lists, so a count can exceed its list's length. The text
 * report lists at most LISTED_MESSAGES status messages and only the first buffer fault.
 */
#include "Summary.h"

#include "ToolText.h"
#include "scene/Pins.h"

#include <algorithm>
#include <fmt/format.h>

namespace qxcli {
namespace {

ModuleSummary SummarizeModule(Session& session, size_t module) {
    const qxcore::Instance& instance = session.Module(module);
    ModuleSummary summary;
    summary.name = session.ModuleName(module);
    summary.module = instance.Info().name;
    summary.file = session.ModuleFile(module);
    summary.blocks_processed = instance.BlocksProcessed();
    summary.blocks_skipped = instance.BlocksSkipped();
    summary.sleep_request_count = instance.SleepRequests();
    for (const qxcore::HostRequest& request : instance.Requests()) {
        // Only sleep requests are kept from the instance's requests, each as its host clock.
        if (request.opcode == HOST_REQUEST_SLEEP) {
            summary.sleep_requests.push_back(request.host_clock);
        }
    }
    // The count comes from RequestCount, not from the length of the kept list.
    summary.status_message_count = instance.RequestCount(HOST_PIN_STATUS);
    for (const qxcore::StatusMessage& message : instance.StatusMessages()) {
        // Each message keeps its raw pin beside the qualified pin name and the status as text.
        summary.status_messages.push_back({message.clock, message.pin,
                                           session.QualifiedPinName(module, message.pin),
                                           qxtools::StatusName(message.status)});
    }
    summary.buffer_fault_count = instance.FaultCount();
    for (const qxcore::BufferFault& fault : instance.Faults()) {
        summary.buffer_faults.push_back(
            {fault.clock, fault.pin, session.QualifiedPinName(module, fault.pin),
             fault.kind == qxcore::BufferFault::UNWRITTEN ? "unwritten" : "overrun"});
    }
    summary.request_fault_count = instance.RequestFaultCount();
    return summary;
}

// The empty arrays are set before filling, so a module with no messages or faults still shows []
// under those keys.
nlohmann::ordered_json ModuleJson(const ModuleSummary& module) {
    nlohmann::ordered_json json;
    json["name"] = module.name;
    json["module"] = module.module;
    json["file"] = module.file;
    json["blocks_processed"] = module.blocks_processed;
    json["blocks_skipped"] = module.blocks_skipped;
    json["sleep_request_count"] = module.sleep_request_count;
    json["sleep_requests"] = module.sleep_requests;
    json["status_message_count"] = module.status_message_count;
    json["status_messages"] = nlohmann::ordered_json::array();
    for (const ModuleSummary::Message& message : module.status_messages) {
        json["status_messages"].push_back({{"clock", message.clock},
                                           {"pin", message.pin},
                                           {"label", message.label},
                                           {"status", message.status}});
    }
    json["buffer_fault_count"] = module.buffer_fault_count;
    json["buffer_faults"] = nlohmann::ordered_json::array();
    for (const ModuleSummary::Fault& fault : module.buffer_faults) {
        json["buffer_faults"].push_back({{"clock", fault.clock},
                                         {"pin", fault.pin},
                                         {"label", fault.label},
                                         {"kind", fault.kind}});
    }
    json["request_fault_count"] = module.request_fault_count;
    return json;
}

std::string ModuleLines(const ModuleSummary& module) {
    // The "name: " prefix is left out when the name is empty.
    std::string text = fmt::format("{}{} ({})\n", module.name.empty() ? "" : module.name + ": ",
                                   module.module, module.file);
    text += fmt::format("  blocks: {} processed, {} skipped\n", module.blocks_processed,
                        module.blocks_skipped);
    // The count printed is the instance's total, while the clock shown is that of the first kept
    // request.
    text += module.sleep_requests.empty()
                ? std::string("  sleep requests: none\n")
                : fmt::format("  sleep requests: {}, the first in the block at clock {}\n",
                              module.sleep_request_count, module.sleep_requests[0]);
    text += fmt::format("  status messages: {}{}\n", module.status_message_count,
                        module.status_messages.empty() ? "" : " (clock, pin, status)");
    const auto& messages = module.status_messages;
    // std::min caps the listing at LISTED_MESSAGES even when more were kept.
    for (size_t i = 0; i < std::min(messages.size(), LISTED_MESSAGES); ++i) {
        text += fmt::format("    {:>10}  {:<20}  {}\n", messages[i].clock, messages[i].label,
                            messages[i].status);
    }
    // The remainder is counted against the total, not the kept list: a count of 25 with a limit of
    // 10 prints "15 more".
    if (module.status_message_count > static_cast<int64_t>(LISTED_MESSAGES)) {
        text += fmt::format("    ... {} more (--all-messages --json lists them all)\n",
                            module.status_message_count - static_cast<int64_t>(LISTED_MESSAGES));
    }
    if (module.request_fault_count > 0) {
        text += fmt::format("  requests against the interface's rules: {}\n",
                            module.request_fault_count);
    }
    // Only the first fault is described; the count covers all of them.
    if (!module.buffer_faults.empty()) {
        const ModuleSummary::Fault& first = module.buffer_faults[0];
        text += fmt::format("  buffer faults: {}, the first: {} sample of {} at clock {}\n",
                            module.buffer_fault_count, first.kind, first.label, first.clock);
    }
    return text;
}

} // namespace

RenderSummary Summarize(Session& session, const RenderOutcome& outcome) {
    RenderSummary summary;
    summary.frames = session.Frames();
    summary.rate = session.Rate();
    summary.block = session.Block();
    // 96000 frames at 48000 Hz give 2 s.
    summary.seconds = static_cast<double>(session.Frames()) / session.Rate();
    for (size_t module = 0; module < session.ModuleCount(); ++module) {
        summary.modules.push_back(SummarizeModule(session, module));
    }
    for (const Probe& channel : session.Channels()) {
        summary.channels.push_back(channel.label);
    }
    // The real-time factor divides rendered seconds by wall seconds, so 2 s rendered in 0.5 s
    // gives 4.
    summary.outcome = outcome;
    // A render too fast to time is reported against one microsecond.
    summary.realtime_factor = summary.seconds / std::max(outcome.wall_seconds, 1e-6);
    return summary;
}

nlohmann::ordered_json SummaryJson(const RenderSummary& summary) {
    nlohmann::ordered_json json;
    json["frames"] = summary.frames;
    json["rate"] = summary.rate;
    json["block"] = summary.block;
    json["seconds"] = summary.seconds;
    json["modules"] = nlohmann::ordered_json::array();
    for (const ModuleSummary& module : summary.modules) {
        json["modules"].push_back(ModuleJson(module));
    }
    json["channels"] = summary.channels;
    // An absent outcome becomes JSON null, so the sound_file and plot keys are always present.
    const auto optional = [](const std::optional<std::string>& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    json["sound_file"] = optional(summary.outcome.sound);
    json["plot"] = optional(summary.outcome.plot);
    json["wall_seconds"] = summary.outcome.wall_seconds;
    json["realtime_factor"] = summary.realtime_factor;
    return json;
}

std::string SummaryText(const RenderSummary& summary) {
    std::string text = fmt::format(
        "Rendered {} frames ({:g} s at {:g} Hz, blocks of {}) in {:.3f} s: {:.1f} x real time\n",
        summary.frames, summary.seconds, summary.rate, summary.block, summary.outcome.wall_seconds,
        summary.realtime_factor);
    for (const ModuleSummary& module : summary.modules) {
        text += ModuleLines(module);
    }
    // "-" is reported as standard output, and "channel" takes an "s" for any count but one.
    if (const auto& sound = summary.outcome.sound) {
        const size_t channels = summary.channels.size();
        text += fmt::format(
            "Wrote {}: {} channel{} ({}), {} frames\n", *sound == "-" ? "standard output" : *sound,
            channels, channels == 1 ? "" : "s", fmt::join(summary.channels, ", "), summary.frames);
    }
    if (summary.outcome.plot) {
        text += fmt::format("Wrote {}\n", *summary.outcome.plot);
    }
    return text;
}

} // namespace qxcli
