// `qxhost play` in a build without JACK (the Windows build).
#include "Errors.h"
#include "Play.h"

namespace qxcli {

int RunPlay(const SceneText&, const PlayRequest&) {
    throw UsageError("play: not available in this build (it has no JACK)");
}

} // namespace qxcli
