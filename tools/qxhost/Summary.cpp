/*
 * Builds the render summary as ordered JSON from a Session and a RenderOutcome, then turns that
 * same JSON into text. ModuleJson gathers each module's block counts, sleep requests, status
 * messages and buffer faults; SummaryJson adds frames, rate, block size, timing, channel labels
 * and the written file paths. SummaryText reads its figures from the JSON alone, so the text shows
 * nothing the JSON lacks.
 */
#include "Summary.h"

#include "Pins.h"

#include <algorithm>
#include <fmt/format.h>

namespace qxcli {
namespace {

// Each count comes from its own instance call, separate from the list beside it; the text summary
// uses the count, not the list length, to report unlisted messages.
nlohmann::ordered_json ModuleJson(Session& session, size_t module) {
    const qxhost::Instance& instance = session.Module(module);
    nlohmann::ordered_json json;
    json["name"] = session.ModuleName(module);
    json["module"] = instance.Info().name;
    json["file"] = session.ModuleFile(module);
    json["blocks_processed"] = instance.BlocksProcessed();
    json["blocks_skipped"] = instance.BlocksSkipped();
    json["sleep_request_count"] = instance.SleepRequests();
    json["sleep_requests"] = nlohmann::ordered_json::array();
    for (const qxhost::HostRequest& request : instance.Requests()) {
        // Only the host clocks of sleep requests are kept; the text shows the first.
        if (request.opcode == HOST_REQUEST_SLEEP) {
            json["sleep_requests"].push_back(request.host_clock);
        }
    }
    json["status_message_count"] = instance.RequestCount(HOST_PIN_STATUS);
    json["status_messages"] = nlohmann::ordered_json::array();
    for (const qxhost::StatusMessage& message : instance.StatusMessages()) {
        json["status_messages"].push_back({{"clock", message.clock},
                                           {"pin", message.pin},
                                           {"label", session.PinLabel(module, message.pin)},
                                           {"status", StatusName(message.status)}});
    }
    json["buffer_fault_count"] = instance.FaultCount();
    json["buffer_faults"] = nlohmann::ordered_json::array();
    for (const qxhost::BufferFault& fault : instance.Faults()) {
        json["buffer_faults"].push_back(
            {{"clock", fault.clock},
             {"pin", fault.pin},
             {"label", session.PinLabel(module, fault.pin)},
             {"kind", fault.kind == qxhost::BufferFault::UNWRITTEN ? "unwritten" : "overrun"}});
    }
    json["request_fault_count"] = instance.RequestFaultCount();
    return json;
}

} // namespace

nlohmann::ordered_json SummaryJson(Session& session, const RenderOutcome& outcome) {
    // For example, 96000 frames at 48000 Hz give 2 s.
    const double seconds = static_cast<double>(session.Frames()) / session.Rate();
    nlohmann::ordered_json summary;
    summary["frames"] = session.Frames();
    summary["rate"] = session.Rate();
    summary["block"] = session.Block();
    summary["seconds"] = seconds;
    summary["modules"] = nlohmann::ordered_json::array();
    for (size_t module = 0; module < session.ModuleCount(); ++module) {
        summary["modules"].push_back(ModuleJson(session, module));
    }
    summary["channels"] = nlohmann::ordered_json::array();
    for (const Probe& channel : session.Channels()) {
        summary["channels"].push_back(channel.label);
    }
    // Null when that file was not written; SummaryText checks for null before its "Wrote" lines.
    summary["sound_file"] = outcome.sound ? nlohmann::ordered_json(*outcome.sound) : nullptr;
    summary["plot"] = outcome.plot ? nlohmann::ordered_json(*outcome.plot) : nullptr;
    // 2 s rendered in 0.25 s of wall time gives a factor of 8.
    summary["wall_seconds"] = outcome.wall_seconds;
    // A render too fast to time is reported against one microsecond.
    summary["realtime_factor"] = seconds / std::max(outcome.wall_seconds, 1e-6);
    return summary;
}

// Expects the shape SummaryJson builds: every field read with get<> must be present with a
// matching type, or nlohmann throws.
std::string SummaryText(const nlohmann::ordered_json& summary) {
    std::string text = fmt::format(
        "Rendered {} frames ({:g} s at {:g} Hz, blocks of {}) in {:.3f} s: {:.1f} x real time\n",
        summary["frames"].get<uint64_t>(), summary["seconds"].get<double>(),
        summary["rate"].get<double>(), summary["block"].get<int32_t>(),
        summary["wall_seconds"].get<double>(), summary["realtime_factor"].get<double>());
    for (const auto& module : summary["modules"]) {
        const std::string name = module["name"];
        // A module without a name prints without the "name: " prefix.
        text += fmt::format("{}{} ({})\n", name.empty() ? "" : name + ": ",
                            module["module"].get<std::string>(), module["file"].get<std::string>());
        text += fmt::format("  blocks: {} processed, {} skipped\n",
                            module["blocks_processed"].get<int64_t>(),
                            module["blocks_skipped"].get<int64_t>());
        const auto& sleeps = module["sleep_requests"];
        text += sleeps.empty()
                    ? std::string("  sleep requests: none\n")
                    : fmt::format("  sleep requests: {}, the first in the block at clock {}\n",
                                  module["sleep_request_count"].get<int64_t>(),
                                  sleeps[0].get<uint32_t>());
        const auto& messages = module["status_messages"];
        const auto message_count = module["status_message_count"].get<int64_t>();
        // The column header is added only when messages are listed; the rows show each pin's label
        // rather than its number.
        text += fmt::format("  status messages: {}{}\n", message_count,
                            messages.empty() ? "" : " (clock, pin, status)");
        for (size_t i = 0; i < std::min(messages.size(), LISTED_MESSAGES); ++i) {
            text += fmt::format("    {:>10}  {:<20}  {}\n", messages[i]["clock"].get<uint32_t>(),
                                messages[i]["label"].get<std::string>(),
                                messages[i]["status"].get<std::string>());
        }
        // The remainder is the count minus the listed rows, so it also covers messages the JSON
        // list leaves out.
        if (message_count > static_cast<int64_t>(LISTED_MESSAGES)) {
            text += fmt::format("    ... {} more (--all-messages --json lists them all)\n",
                                message_count - static_cast<int64_t>(LISTED_MESSAGES));
        }
        const auto request_faults = module["request_fault_count"].get<int64_t>();
        // This line appears only when the module broke a rule at least once.
        if (request_faults > 0) {
            text += fmt::format("  requests against the interface's rules: {}\n", request_faults);
        }
        const auto& faults = module["buffer_faults"];
        // Only the first fault is described; the rest are given as a count.
        if (!faults.empty()) {
            text += fmt::format(
                "  buffer faults: {}, the first: {} sample of {} at clock {}\n",
                module["buffer_fault_count"].get<int64_t>(), faults[0]["kind"].get<std::string>(),
                faults[0]["label"].get<std::string>(), faults[0]["clock"].get<uint32_t>());
        }
    }
    // Read out as strings to choose "channel" or "channels" and join the labels: "L" and "R" give
    // "2 channels (L, R)".
    std::vector<std::string> channels = summary["channels"];
    if (!summary["sound_file"].is_null()) {
        text += fmt::format("Wrote {}: {} channel{} ({}), {} frames\n",
                            summary["sound_file"].get<std::string>(), channels.size(),
                            channels.size() == 1 ? "" : "s", fmt::join(channels, ", "),
                            summary["frames"].get<uint64_t>());
    }
    if (!summary["plot"].is_null()) {
        text += fmt::format("Wrote {}\n", summary["plot"].get<std::string>());
    }
    return text;
}

} // namespace qxcli
