/*
 * Runs every check on the requested outputs before anything is loaded: no output may be a folder,
 * a sound file and a plot may not resolve to one file, and each must have a format this build can
 * write. DepthFor is called only for its check of the bit depth against the sound format; its
 * result is unused here.
 */
#include "OutputChecks.h"

#include "Errors.h"
#include "sound/OutputFormats.h"

#include <filesystem>
#include <fmt/format.h>

namespace qxcli {

void CheckOutputs(const OutputRequest& outputs) {
    for (const auto& output : {outputs.sound, outputs.plot}) {
        std::error_code error;
        // "-" means standard output and is never looked up; an error from is_directory, such as a
        // path that does not exist yet, counts as not a folder.
        if (output && *output != "-" && std::filesystem::is_directory(*output, error)) {
            throw RunError(fmt::format("cannot write {}: it is a folder", *output));
        }
    }
    if (outputs.sound && outputs.plot && *outputs.sound != "-") {
        // Spelled differently, through "..", a link or "./", they may still be one file.
        std::error_code error;
        const auto resolved = [&error](const std::string& path) {
            return std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
        };
        const auto sound = resolved(*outputs.sound);
        const auto plot = resolved(*outputs.plot);
        // When either path fails to resolve, `error` is set and the pair is let through rather
        // than refused.
        if (!error && sound == plot) {
            throw UsageError(fmt::format("-o {} and --plot {} name the same file", *outputs.sound,
                                         *outputs.plot));
        }
    }
    if (outputs.sound) {
        DepthFor(SoundFormatOf(*outputs.sound), outputs.depth, *outputs.sound);
    } else if (outputs.depth) {
        throw UsageError("--bit-depth needs -o");
    }
    if (outputs.plot) {
        PlotFormatOf(*outputs.plot);
    }
}

} // namespace qxcli
