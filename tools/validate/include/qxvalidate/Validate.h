// The module validator: runs a plug-in file through the checks a host needs to trust it and
// reports each check as passed or failed, with what was seen and how to reproduce it.
//
// Every random choice comes from the seed, so a report can be reproduced exactly by running the
// same checks with the same seed.
//
// Each check runs in a child process of its own unless asked otherwise: a module that crashes or
// hangs fails that check, named with the signal (the exception code under Windows) or the
// timeout and the last call the host had started into it, and the other checks still run.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace qxvalidate {

struct ValidationOptions {
    uint64_t seed = 1;
    // Check names or globs (* and ?): the checks to run (empty: all of them), and those to leave
    // out of them.
    std::vector<std::string> checks;
    std::vector<std::string> skip;
    bool verbose = false; // passed checks also say what they covered
    // Every check in this process, as one debugger session sees it; a crash ends the validator.
    bool in_process = false;
    double timeout_seconds = 30.0; // a check in a child process that runs longer fails
    // Fails a check whose process calls took more than this many nanoseconds per sample on
    // average (the time inside the module's process entry over the samples it was asked for).
    std::optional<double> budget_ns_per_sample;
    int repeat = 1;         // every check this many times
    bool randomise = false; // each round in a shuffled order, and rounds after the first with
                            // seeds drawn from the seed
};

struct CheckResult {
    std::string name;    // e.g. "buffers"
    std::string summary; // what the check establishes, one line
    bool passed = false;
    std::vector<std::string> seen;     // a failure: what was seen; a verbose pass: what it covered
    uint64_t seed = 0;                 // the seed it ran with
    double seconds = 0.0;              // how long it ran
    int64_t samples = 0;               // samples the module was asked to process
    int64_t process_ns = 0;            // time inside the module's process entry
    std::vector<std::string> warnings; // what it saw that a host would rather not, passed or not

    // The cost of its process calls; empty when it processed nothing.
    std::optional<double> NanosecondsPerSample() const;
};

struct ValidationReport {
    std::string plugin_path;
    std::string module_name; // empty when the module could not be read
    int revision = 0;        // 0 when the magic is unknown
    uint64_t seed = 0;
    std::vector<CheckResult> checks;

    // True only when at least one check ran and every check passed.
    bool Passed() const;
    // The command line that repeats one check with its seed (all of them, with the report's
    // seed, for a check that is not in the table, such as "load").
    std::string ReproduceCommand(const CheckResult& check) const;
};

struct CheckInfo {
    const char* name;
    const char* summary;
};

// The checks, in the order they run.
const std::vector<CheckInfo>& Checks();

// Loads the plug-in and runs the selected checks, telling `progress` (when given) after the
// plug-in was loaded and after each check, with the report so far. Never throws for a faulty
// module: a plug-in that cannot be loaded gives a failed "load" check. Throws
// std::invalid_argument for a name or glob that matches no check.
ValidationReport Validate(const std::string& pluginPath, const ValidationOptions& options,
                          const std::function<void(const ValidationReport&)>& progress = {});

// The checks that `options` selects, once more in one process under valgrind's memcheck (this
// program started again with `validate FILE --in-process`): the "memcheck" result, failed with
// valgrind's first error, passed with a warning where valgrind is not installed. Throws
// std::invalid_argument under Windows, where there is none.
CheckResult RunMemcheck(const std::string& pluginPath, const ValidationOptions& options,
                        const std::vector<std::string>& checks);

// The Windows build runs each check in its own program started again with a hidden first
// argument: a program that validates calls this first in main and, when it answers, returns
// that exit code at once. Natively checks run in forked processes and it answers nothing.
std::optional<int> RunIsolatedCheckIfAsked(int argc, char** argv);

// The report as a person reads it: the plug-in and seed, one line per check with its cost per
// sample, for each failure what was seen and the command that reproduces it, and the count.
// The parts are there for printing each check as it ends.
void WriteText(const ValidationReport& report, std::ostream& out);
void WriteTextHeader(const ValidationReport& report, std::ostream& out);
void WriteTextCheck(const ValidationReport& report, const CheckResult& check, std::ostream& out);
void WriteTextCount(const ValidationReport& report, std::ostream& out);
// The same as a JSON document; for several plug-in files an array of them.
void WriteJson(const ValidationReport& report, std::ostream& out);
void WriteJson(const std::vector<ValidationReport>& reports, std::ostream& out);
// The same as JUnit XML: one test suite per plug-in file, one test case per check, a failure
// element for each failed one.
void WriteJunit(const ValidationReport& report, std::ostream& out);
void WriteJunit(const std::vector<ValidationReport>& reports, std::ostream& out);

} // namespace qxvalidate
