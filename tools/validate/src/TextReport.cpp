/*
 * Writes a validation report as plain text: a header naming the plug-in, its module and the seed,
 * then one aligned line per check result with its cost and summary, that result's warnings and
 * seen lines beneath it, and finally a count of passes and failures. WriteText calls the three
 * writers in that order, and each can also be called on its own.
 */
#include "qxvalidate/Validate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace qxvalidate {
namespace {

size_t NameWidth() {
    // Starts at the length of the load pseudo-check's name, which is not among Checks() but can
    // head a report, so that its line lines up with the others.
    size_t width = 4; // "load"
    for (const CheckInfo& check : Checks()) {
        width = std::max(width, std::strlen(check.name));
    }
    return width;
}

// "  31.2 ns/sample", or blanks of the same width for a check that processed nothing.
std::string CostColumn(const CheckResult& check) {
    char text[32] = "";
    // A check that processed no samples gets blanks instead of a cost; a cost of 31.2 prints
    // right-aligned in eight characters, as "    31.2 ns/sample".
    if (const std::optional<double> cost = check.NanosecondsPerSample()) {
        std::snprintf(text, sizeof text, "%8.1f ns/sample", *cost);
    } else {
        std::snprintf(text, sizeof text, "%17s", "");
    }
    return text;
}

} // namespace

void WriteTextHeader(const ValidationReport& report, std::ostream& out) {
    out << "validate " << report.plugin_path << "\n";
    if (!report.module_name.empty()) {
        out << "module: " << report.module_name << ", interface revision " << report.revision
            << "\n";
    }
    out << "seed: " << report.seed << "\n";
}

void WriteTextCheck(const ValidationReport& report, const CheckResult& check, std::ostream& out) {
    out << (check.passed ? "PASS " : "FAIL ") << check.name
        << std::string(NameWidth() - check.name.size(), ' ') << CostColumn(check) << "  "
        << check.summary << "\n";
    for (const std::string& warning : check.warnings) {
        out << "     warning: " << warning << "\n";
    }
    // A failing check lists what was seen and a command to rerun it; a passing check's seen lines
    // hold only its covered summary, which Result adds under the verbose option.
    if (!check.passed) {
        for (const std::string& seen : check.seen) {
            out << "     seen: " << seen << "\n";
        }
        out << "     reproduce: " << report.ReproduceCommand(check) << "\n";
    } else {
        for (const std::string& covered : check.seen) {
            out << "     covered: " << covered << "\n";
        }
    }
    // Flushed so that each check's lines appear at once, rather than when the stream's buffer
    // fills.
    out.flush();
}

void WriteTextCount(const ValidationReport& report, std::ostream& out) {
    const size_t failed =
        static_cast<size_t>(std::count_if(report.checks.begin(), report.checks.end(),
                                          [](const CheckResult& check) { return !check.passed; }));
    out << report.checks.size() << " checks: " << report.checks.size() - failed << " passed, "
        << failed << " failed\n";
}

void WriteText(const ValidationReport& report, std::ostream& out) {
    WriteTextHeader(report, out);
    for (const CheckResult& check : report.checks) {
        WriteTextCheck(report, check, out);
    }
    WriteTextCount(report, out);
}

} // namespace qxvalidate
