/*
 * Writes validation reports as JSON. Document builds one object per report, with its plug-in,
 * module, revision, seed, overall verdict and one entry per check. Write prints it indented by two
 * spaces and replaces bytes that are not UTF-8. A single report is printed as a bare object;
 * several are printed as an array of such objects.
 */
#include "qxvalidate/Validate.h"

#include <nlohmann/json.hpp>
#include <ostream>

namespace qxvalidate {
namespace {

nlohmann::json Document(const ValidationReport& report) {
    nlohmann::json checks = nlohmann::json::array();
    for (const CheckResult& check : report.checks) {
        nlohmann::json entry = {{"name", check.name},       {"summary", check.summary},
                                {"passed", check.passed},   {"seed", check.seed},
                                {"seconds", check.seconds}, {"samples", check.samples}};
        const std::optional<double> cost = check.NanosecondsPerSample();
        // ns_per_sample is JSON null when the check gives no cost per sample.
        entry["ns_per_sample"] = cost ? nlohmann::json(*cost) : nlohmann::json();
        // The same list is keyed "covered" for a passing check and "seen" for a failing one.
        entry[check.passed ? "covered" : "seen"] = check.seen;
        entry["warnings"] = check.warnings;
        if (!check.passed) {
            entry["reproduce"] = report.ReproduceCommand(check);
        }
        checks.push_back(std::move(entry));
    }
    return {
        {"plugin", report.plugin_path}, {"module", report.module_name},
        {"revision", report.revision},  {"seed", report.seed},
        {"passed", report.Passed()},    {"checks", checks},
    };
}

// Module texts are the module's bytes: what is not UTF-8 is replaced rather than refused.
void Write(const nlohmann::json& document, std::ostream& out) {
    out << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

} // namespace

void WriteJson(const ValidationReport& report, std::ostream& out) {
    Write(Document(report), out);
}

void WriteJson(const std::vector<ValidationReport>& reports, std::ostream& out) {
    // A single report is printed as a bare object, not a one-element array, so readers must accept
    // both shapes.
    if (reports.size() == 1) {
        WriteJson(reports.front(), out);
        return;
    }
    nlohmann::json documents = nlohmann::json::array();
    for (const ValidationReport& report : reports) {
        documents.push_back(Document(report));
    }
    Write(documents, out);
}

} // namespace qxvalidate
