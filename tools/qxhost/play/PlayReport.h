// What `qxhost play` shows: a status line that updates while it plays, and the summary at the
// end (text, or JSON for scripts).
#pragma once

#include "PlayEngine.h"

#include <nlohmann/json.hpp>
#include <string>

namespace qxcli {

// The server's DSP load, sampled by the main thread while playing.
struct LoadSamples {
    double sum = 0.0;
    double most = 0.0;
    double last = 0.0;
    int64_t count = 0;

    void Add(double load);
    double Average() const { return count > 0 ? sum / static_cast<double>(count) : 0.0; }
};

// One line: time played, xruns, DSP load, the modules' cost per period and the dearest module,
// sleep requests and status messages so far.
std::string StatusLine(const PlayEngine& engine, const LoadSamples& load);

struct PlayOutcome {
    std::string client;
    std::string stopped_by; // "seconds", "SIGINT", "SIGTERM" or "server"
    int reopened = 0;       // times the modules were re-opened for a new period or rate
    LoadSamples load;
    bool realtime_checked = false;
};

// The summary, read once the client is deactivated: the figures of the engine's session are
// final then.
nlohmann::ordered_json PlaySummaryJson(const PlayEngine& engine, const PlayOutcome& outcome);
std::string PlaySummaryText(const nlohmann::ordered_json& summary);

} // namespace qxcli
