// `qxhost play`: a module or a patch run live as a JACK client, its controls turned from
// standard input while it plays.
#pragma once

#include "scene/Scene.h"

#include <optional>
#include <string>
#include <vector>

namespace qxcli {

struct PlayRequest {
    std::string client_name = "qxhost";
    // Absent: no connections. Empty: the sound card's playback ports. Otherwise the ports the
    // channels go to, in order.
    std::optional<std::vector<std::string>> connect;
    // "PIN" or "PIN=PORT": the pin streams from a JACK input port of its name (connected from
    // PORT when given).
    std::vector<std::string> inputs;
    // A file of timed changes, one "PIN=VALUE@TIME" (or "PIN=SIGNAL@TIME") per line, as --set
    // and --stream take them; empty lines and lines starting with '#' are skipped.
    std::optional<std::string> changes_file;
    bool check_realtime = false; // watch the audio callback and report forbidden calls
    bool json = false;
};

// Plays the scene until its --seconds have played, SIGINT or SIGTERM, or the server goes.
// Lines on standard input ("Pan=0.3", "panner.Mode=Peak", "Pan=sine:2") change inputs while it
// plays; answers 0. Throws RunError when no server runs, UsageError for what the scene gets
// wrong.
int RunPlay(const SceneText& scene, const PlayRequest& request);

} // namespace qxcli
