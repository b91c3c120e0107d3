// What a render reports: per module the status messages with their clocks, the sleep requests,
// the blocks processed and skipped and any buffer faults; the files written; the speed.
#pragma once

#include "Session.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace qxcli {

struct RenderOutcome {
    double wall_seconds = 0.0;
    std::optional<std::string> sound;
    std::optional<std::string> plot;
};

nlohmann::ordered_json SummaryJson(Session& session, const RenderOutcome& outcome);

// The same summary as text for people.
std::string SummaryText(const nlohmann::ordered_json& summary);

} // namespace qxcli
