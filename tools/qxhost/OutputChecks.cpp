/*
 * Checks the requested sound and plot paths before rendering: neither may be an existing folder,
 * and the two may not resolve to the same file.
 */
#include "OutputChecks.h"

#include "Errors.h"

#include <filesystem>
#include <fmt/format.h>

namespace qxcli {

void CheckOutputs(const OutputRequest& outputs) {
    for (const auto& output : {outputs.wav, outputs.plot}) {
        std::error_code error;
        // The error_code form reports no folder when the path cannot be inspected, so a path that
        // does not yet exist passes.
        if (output && std::filesystem::is_directory(*output, error)) {
            throw RunError(fmt::format("cannot write {}: it is a folder", *output));
        }
    }
    if (outputs.wav && outputs.plot) {
        // Spelled differently, through "..", a link or "./", they may still be one file.
        std::error_code error;
        const auto resolved = [&error](const std::string& path) {
            return std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
        };
        const auto wav = resolved(*outputs.wav);
        const auto plot = resolved(*outputs.plot);
        // A failure while resolving either path leaves `error` set and skips the comparison
        // instead of throwing.
        if (!error && wav == plot) {
            throw UsageError(
                fmt::format("-o {} and --plot {} name the same file", *outputs.wav, *outputs.plot));
        }
    }
}

} // namespace qxcli
