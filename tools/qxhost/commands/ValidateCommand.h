// `qxhost validate`: the validator run on plug-in files, each check's line printed as it ends,
// the reports written, and the verdict as the exit code.
#pragma once

#include "qxvalidate/Validate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxcli {

// What `validate`'s options ask for (CommandLine.cpp declares them).
struct ValidateRequest {
    std::vector<std::string> files;
    std::optional<uint64_t> seed;          // absent: a new one, printed
    qxvalidate::ValidationOptions options; // all but the seed
    std::string json;                      // "-": standard output
    std::string junit;                     // likewise
    bool list_checks = false;
    bool memcheck = false;
};

// Answers 0 when every check of every file passed, EXIT_RUN_ERROR when one failed. Throws
// UsageError for no file, a report named like a plug-in file, or a check name or glob that
// names none; RunError for a report file that cannot be written.
int RunValidate(const ValidateRequest& request);

} // namespace qxcli
