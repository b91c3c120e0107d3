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

// Loads the scene, renders it into the requested files and prints the summary.
void RenderScene(const SceneText& scene, const OutputRequest& outputs);

} // namespace qxcli
