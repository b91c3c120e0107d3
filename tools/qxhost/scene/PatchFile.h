// Patch files: several modules, their connections, automation, channels and plot in JSON
// (docs/patch-format.md).
#pragma once

#include "Scene.h"

#include <string>

namespace qxcli {

// Reads a patch file. A relative module file is taken from the patch file's folder. Throws
// RunError when the file cannot be read, UsageError when it is not a valid patch.
SceneText ReadPatchFile(const std::string& path);

} // namespace qxcli
