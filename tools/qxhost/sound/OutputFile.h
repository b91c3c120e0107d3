// A file written under a temporary name in its own folder and renamed into place only once it
// is complete, so a failed run never leaves a half-written output behind.
#pragma once

#include <string>

namespace qxcli {

class OutputFile {
public:
    explicit OutputFile(std::string path);
    ~OutputFile(); // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& Path() const { return m_path; }
    const std::string& TemporaryPath() const { return m_temporary_path; }
    void Commit(); // renames the temporary file to Path(); throws RunError

private:
    std::string m_path;
    std::string m_temporary_path;
    bool m_committed = false;
};

} // namespace qxcli
