// The output files checked before anything is loaded or rendered: a render of hours must not
// end in an output that could never be written.
#pragma once

#include "RenderScene.h"

namespace qxcli {

// Throws RunError for an output that names a folder, UsageError for two outputs naming one file
// (both would be written under one temporary name, and one would be lost) and for a format this
// build cannot write.
void CheckOutputs(const OutputRequest& outputs);

} // namespace qxcli
