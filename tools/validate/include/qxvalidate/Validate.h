// The module validator: runs a plug-in file through the checks a host needs to trust it and
// reports each check as passed or failed, with what was seen and how to reproduce it.
//
// Every random choice comes from the seed, so a report can be reproduced exactly by running the
// same checks with the same seed.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace qxvalidate {

struct ValidationOptions {
    uint64_t seed = 1;
    std::vector<std::string> checks; // names from CheckNames(); empty: all of them
    bool verbose = false;            // passed checks also say what they covered
};

struct CheckResult {
    std::string name;    // e.g. "buffers"
    std::string summary; // what the check establishes, one line
    bool passed = false;
    std::vector<std::string> seen; // a failure: what was seen; a verbose pass: what it covered
};

struct ValidationReport {
    std::string plugin_path;
    std::string module_name; // empty when the module could not be read
    int revision = 0;        // 0 when the magic is unknown
    uint64_t seed = 0;
    std::vector<CheckResult> checks;

    // True only when at least one check ran and every check passed.
    bool Passed() const;
    // The command line that repeats one check (all of them for a name that is no check's).
    std::string ReproduceCommand(const std::string& check_name = {}) const;
};

// The checks, in the order they run.
const std::vector<std::string>& CheckNames();

// Loads the plug-in and runs the selected checks. Never throws for a faulty module: a plug-in
// that cannot be loaded gives a failed "load" check. Throws std::invalid_argument for an
// unknown check name.
ValidationReport Validate(const std::string& pluginPath, const ValidationOptions& options);

// The report as a person reads it: one line per check, the seed, and for each failure what was
// seen and the command that reproduces it.
void WriteText(const ValidationReport& report, std::ostream& out);
// The same as a JSON document.
void WriteJson(const ValidationReport& report, std::ostream& out);
// The same as JUnit XML: one test case per check, a failure element for each failed one.
void WriteJunit(const ValidationReport& report, std::ostream& out);

} // namespace qxvalidate
