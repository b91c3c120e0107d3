/*
 * Writes an output under a hidden temporary name and moves it into place once finished. The writer
 * uses TemporaryPath(), and Commit renames it to Path(). Destroying the object uncommitted deletes
 * the temporary file.
 */
#include "OutputFile.h"

#include "Errors.h"

#include <filesystem>
#include <unistd.h>

namespace qxcli {

OutputFile::OutputFile(std::string path) : m_path(std::move(path)) {
    // Same folder, so the rename is atomic; hidden, and unique to this process.
    const std::filesystem::path final_path(m_path);
    // "out/mix.wav" in process 1234 becomes "out/.mix.wav.partial-1234".
    m_temporary_path = (final_path.parent_path() / ("." + final_path.filename().string() +
                                                    ".partial-" + std::to_string(getpid())))
                           .string();
}

OutputFile::~OutputFile() {
    if (!m_committed) {
        // Errors are swallowed so the destructor never throws. A missing temporary file is not an
        // error here.
        std::error_code ignored;
        std::filesystem::remove(m_temporary_path, ignored);
    }
}

void OutputFile::Commit() {
    std::error_code error;
    std::filesystem::rename(m_temporary_path, m_path, error);
    if (error) {
        throw RunError("cannot write " + m_path + ": " + error.message());
    }
    // Set only after a successful rename, so a failed Commit still lets the destructor remove the
    // temporary file.
    m_committed = true;
}

} // namespace qxcli
