// `qxhost render` and `qxhost patch`: a scene rendered into its outputs and its summary.
#pragma once

#include "scene/Scene.h"
#include "sound/SimpleWav.h"

#include <optional>
#include <string>

namespace qxcli {

struct OutputRequest {
    std::optional<std::string> sound; // -o: a file, or "-" for standard output
    std::optional<BitDepth> depth;    // absent: the format's default
    std::optional<std::string> plot;
    std::optional<std::string> plot_window; // "START:LENGTH"; absent: the whole render
    std::string plot_title;
    bool json = false;
};

// Loads the scene, renders it into the requested files and prints the summary; answers 0, or
// 128 plus the number of the signal that stopped it, as a shell reports a program a signal
// ended (the outputs are then not written).
int RunRender(const SceneText& scene, const OutputRequest& outputs);

} // namespace qxcli
