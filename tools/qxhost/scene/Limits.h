// The ranges of the numbers a render takes, from the command line or a patch file. They are
// checked before any plug-in is loaded, so a number out of range costs no work and names itself.
#pragma once

#include "Scene.h"
#include "qxcore/Host.h"

#include <cstdint>

namespace qxcli {

// A WAV file stores a whole number of Hz.
constexpr double MIN_RATE = 1.0;
constexpr double MAX_RATE = 1000000.0;
// Every float pin gets a buffer of one block: 256 KiB each at the limit.
constexpr int32_t MAX_BLOCK = 65536;

// Checks the rate, the block size, the length and every module's host pin count; answers the
// length in frames. Throws UsageError naming the number and its range.
uint64_t CheckedFrames(const SceneText& scene);

} // namespace qxcli
