/*
 * Writes validation reports as JUnit XML, with one testsuite per report and one testcase per
 * check. A check that passed with no warnings is a self-closing testcase. Warnings go to
 * system-out. A failure carries the summary as its message and its seen lines and reproduce
 * command as its text. Every text goes through XmlEscaped.
 */
#include "qxvalidate/Validate.h"

#include "ToolText.h"

#include <map>
#include <ostream>
#include <string>

namespace qxvalidate {
namespace {

void WriteSuite(const ValidationReport& report, std::ostream& out) {
    size_t failures = 0;
    for (const CheckResult& check : report.checks) {
        failures += check.passed ? 0 : 1;
    }
    const std::string suite = "validate " + report.plugin_path;
    out << "  <testsuite name=\"" << qxtools::XmlEscaped(suite) << "\" tests=\""
        << report.checks.size() << "\" failures=\"" << failures << "\">\n"
        << "    <properties><property name=\"seed\" value=\"" << report.seed
        << "\"/></properties>\n";
    // With --repeat a check runs more than once: each run gets a name of its own, which JUnit
    // readers need to keep them apart.
    std::map<std::string, int> runs;
    // The first pass counts the runs of each name and the second numbers them. If "fuzz" ran three
    // times, it becomes "fuzz (round 1)" to "fuzz (round 3)", while a check that ran once keeps
    // its plain name.
    for (const CheckResult& check : report.checks) {
        ++runs[check.name];
    }
    std::map<std::string, int> round;
    for (const CheckResult& check : report.checks) {
        std::string name = check.name;
        if (runs[check.name] > 1) {
            name += " (round " + std::to_string(++round[check.name]) + ")";
        }
        out << "    <testcase classname=\"validate\" name=\"" << qxtools::XmlEscaped(name)
            << "\" time=\"" << check.seconds << "\"";
        if (check.passed && check.warnings.empty()) {
            out << "/>\n";
            continue;
        }
        out << ">\n";
        if (!check.warnings.empty()) {
            out << "      <system-out>";
            for (const std::string& warning : check.warnings) {
                out << qxtools::XmlEscaped("warning: " + warning) << "\n";
            }
            out << "</system-out>\n";
        }
        // A passing check with warnings closes its testcase right after system-out, with no
        // failure element.
        if (check.passed) {
            out << "    </testcase>\n";
            continue;
        }
        out << "      <failure message=\"" << qxtools::XmlEscaped(check.summary) << "\">";
        for (const std::string& seen : check.seen) {
            out << qxtools::XmlEscaped("seen: " + seen) << "\n";
        }
        // The reproduce command is the last line of the failure text, after every seen line.
        out << qxtools::XmlEscaped("reproduce: " + report.ReproduceCommand(check))
            << "</failure>\n    </testcase>\n";
    }
    out << "  </testsuite>\n";
}

} // namespace

void WriteJunit(const ValidationReport& report, std::ostream& out) {
    // Even a single report is wrapped in a one-element vector, so the output always has a
    // testsuites root, unlike the JSON output.
    WriteJunit(std::vector<ValidationReport>{report}, out);
}

void WriteJunit(const std::vector<ValidationReport>& reports, std::ostream& out) {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    for (const ValidationReport& report : reports) {
        WriteSuite(report, out);
    }
    out << "</testsuites>\n";
}

} // namespace qxvalidate
