// What to render, as the user wrote it on the command line or in a patch file: texts still to be
// matched against the modules' pins once the plug-ins are loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxcli {

struct ModuleText {
    std::string name; // empty for the single module of `render`: pins are named without it
    std::string file;
    std::optional<int32_t> host_pins; // the pin count the host reports; default: described pins
};

struct ConnectionText {
    std::string from; // "module.pin", an output
    std::string to;   // "module.pin", an input
};

struct RenderSettings {
    double rate = 44100.0;
    int32_t block = 1024;
    std::optional<int64_t> frames;
    std::optional<double> seconds; // used when frames is absent; both absent: one second
    bool check_buffers = false;    // sentinel-fill and check every output buffer, every block
    bool all_messages = false;     // keep every status message and sleep request, not the first
    // Without all_messages: how many of each a module keeps (default: the summary's listed
    // ones). Playing live keeps none, so that recording never allocates on the audio thread.
    std::optional<size_t> kept_messages;
    uint32_t start_clock = 0; // the sample clock the modules open at (a live player re-opening)
    // Input changes each module's queue holds without allocating (InstanceOptions::change_room):
    // a live player queues changes on its audio thread.
    size_t change_room = 0;
};

struct SceneText {
    std::vector<ModuleText> modules; // every instance, each name once
    std::vector<ConnectionText> connections;
    std::vector<std::string> sets;                     // "PIN=VALUE[@TIME]"
    std::vector<std::string> streams;                  // "PIN=SIGNAL[@TIME]"
    std::optional<std::vector<std::string>> channels;  // WAV channels; absent: every output
    std::optional<std::vector<std::string>> plot_pins; // absent: every float input and channel
    RenderSettings settings;
};

} // namespace qxcli
