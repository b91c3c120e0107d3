// A progress bar on the terminal for long renders.
#pragma once

#include "Render.h"

#include <memory>

namespace qxcli {

// A sink that draws a bar on standard error, or null when standard output or standard error is
// not a terminal. The bar appears only once a render has run for a moment, and is erased at the
// end.
std::unique_ptr<BlockSink> MakeProgressBar(uint64_t frames);

} // namespace qxcli
