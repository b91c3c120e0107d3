// What a render reports: per module the status messages with their clocks, the sleep requests,
// the blocks processed and skipped and any buffer faults; the files written; the speed. Gathered
// once into a record, then written as JSON or as text for people.
#pragma once

#include "scene/Session.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qxcli {

struct RenderOutcome {
    double wall_seconds = 0.0;
    std::optional<std::string> sound; // -o as given; "-" for standard output
    std::optional<std::string> plot;
};

struct ModuleSummary {
    struct Message {
        uint32_t clock = 0;
        int32_t pin = 0;
        std::string label;
        std::string status;
    };
    struct Fault {
        uint32_t clock = 0;
        int32_t pin = 0;
        std::string label;
        std::string kind; // "unwritten" or "overrun"
    };

    std::string name; // empty for the single module of `render`
    std::string module;
    std::string file;
    int64_t blocks_processed = 0;
    int64_t blocks_skipped = 0;
    int64_t sleep_request_count = 0;
    std::vector<uint32_t> sleep_requests; // the host clock of each kept one
    int64_t status_message_count = 0;
    std::vector<Message> status_messages; // the kept ones
    int64_t buffer_fault_count = 0;
    std::vector<Fault> buffer_faults;
    int64_t request_fault_count = 0;
};

struct RenderSummary {
    uint64_t frames = 0;
    double rate = 0.0;
    int32_t block = 0;
    double seconds = 0.0;
    std::vector<ModuleSummary> modules;
    std::vector<std::string> channels;
    RenderOutcome outcome;
    double realtime_factor = 0.0;
};

RenderSummary Summarize(Session& session, const RenderOutcome& outcome);

nlohmann::ordered_json SummaryJson(const RenderSummary& summary);

// The same summary as text for people.
std::string SummaryText(const RenderSummary& summary);

} // namespace qxcli
