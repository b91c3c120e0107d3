// The `validate` command: the validator run over the files, and the reports.
#include "ValidateCommand.h"

#include "Errors.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <stdexcept>

namespace qxcli {
namespace {

using qxvalidate::ValidationReport;

// "-" is standard output.
void WriteTo(const std::string& path, const std::function<void(std::ostream&)>& write) {
    // Standard output is flushed so the report is out before anything printed later; a file's
    // stream is checked only after the whole report is written.
    if (path == "-") {
        write(std::cout);
        std::cout.flush();
        return;
    }
    std::ofstream out(path);
    write(out);
    if (!out.good()) {
        throw RunError(path + ": cannot write the report");
    }
}

int ListChecks() {
    // Names are padded to the longest one plus two spaces: with a longest name of 12, a name of 5
    // gets 9 spaces before its summary.
    size_t width = 0;
    for (const qxvalidate::CheckInfo& check : qxvalidate::Checks()) {
        width = std::max(width, std::string(check.name).size());
    }
    for (const qxvalidate::CheckInfo& check : qxvalidate::Checks()) {
        std::cout << check.name << std::string(width + 2 - std::string(check.name).size(), ' ')
                  << check.summary << "\n";
    }
    return 0;
}

// `--json Module.so` takes the plug-in for the report's file: never write over one.
void CheckReportNames(const ValidateRequest& request) {
    for (const std::string& report : {request.json, request.junit}) {
        for (const std::string ending : {".so", ".dll", ".qxm"}) {
            // The report name must be longer than the ending, so ".so" alone does not match, and
            // an empty name, for a report not asked for, never does.
            if (report.size() > ending.size() &&
                report.compare(report.size() - ending.size(), ending.size(), ending) == 0) {
                throw UsageError(report + ": a report would overwrite this plug-in file; put "
                                          "--json after the plug-in files");
            }
        }
    }
}

// One plug-in file's report, each check's line printed to `text` as it ends.
ValidationReport ValidateFile(const std::string& file, const qxvalidate::ValidationOptions& options,
                              bool memcheck, std::ostream& text) {
    bool header = false;
    size_t printed = 0;
    // Validate calls `print` with the report so far; `printed` counts the check lines already
    // written, so each call writes only the checks added since, and the header only once.
    const auto print = [&](const ValidationReport& report) {
        if (!header) {
            qxvalidate::WriteTextHeader(report, text);
            header = true;
        }
        for (; printed < report.checks.size(); ++printed) {
            qxvalidate::WriteTextCheck(report, report.checks[printed], text);
        }
    };
    ValidationReport report;
    try {
        report = qxvalidate::Validate(file, options, print);
    } catch (const std::invalid_argument& error) {
        // Validate signals an unknown check name with invalid_argument, which becomes a usage
        // error here.
        throw UsageError(std::string("--check: ") + error.what()); // a name that is no check's
    }
    // Memcheck runs only when the report has a module name. It gets each check name once, in the
    // order of first appearance, and its result is appended as one more check, which `print` then
    // writes on its own.
    if (memcheck && !report.module_name.empty()) {
        std::vector<std::string> checks;
        for (const qxvalidate::CheckResult& check : report.checks) {
            if (std::find(checks.begin(), checks.end(), check.name) == checks.end()) {
                checks.push_back(check.name);
            }
        }
        report.checks.push_back(qxvalidate::RunMemcheck(file, options, checks));
        print(report);
    }
    qxvalidate::WriteTextCount(report, text);
    return report;
}

} // namespace

int RunValidate(const ValidateRequest& request) {
    if (request.list_checks) {
        return ListChecks();
    }
    if (request.files.empty()) {
        throw UsageError("FILE is required");
    }
    CheckReportNames(request);
    qxvalidate::ValidationOptions options = request.options;
    // Without --seed every run draws a new one; the report names it for repeating the run.
    options.seed = request.seed ? *request.seed : std::random_device()();
    // JSON on standard output keeps it for itself: the text goes to standard error.
    std::ostream& text = request.json == "-" || request.junit == "-" ? std::cerr : std::cout;
    std::vector<ValidationReport> reports;
    for (const std::string& file : request.files) {
        reports.push_back(ValidateFile(file, options, request.memcheck, text));
    }
    const size_t passed = std::count_if(reports.begin(), reports.end(),
                                        [](const ValidationReport& r) { return r.Passed(); });
    // The total line is printed only for more than one file: e.g. 3 files with 2 passing print "3
    // plug-in files: 2 passed, 1 failed".
    if (reports.size() > 1) {
        text << reports.size() << " plug-in files: " << passed << " passed, "
             << reports.size() - passed << " failed\n";
    }
    // Reports are written only after every file has been validated.
    if (!request.json.empty()) {
        WriteTo(request.json, [&](std::ostream& out) { qxvalidate::WriteJson(reports, out); });
    }
    if (!request.junit.empty()) {
        WriteTo(request.junit, [&](std::ostream& out) { qxvalidate::WriteJunit(reports, out); });
    }
    // A single failed file makes the exit code EXIT_RUN_ERROR.
    return passed == reports.size() ? 0 : EXIT_RUN_ERROR;
}

} // namespace qxcli
