#include "qxvalidate/Validate.h"

#include <nlohmann/json.hpp>
#include <ostream>

namespace qxvalidate {

void WriteJson(const ValidationReport& report, std::ostream& out) {
    nlohmann::json checks = nlohmann::json::array();
    for (const CheckResult& check : report.checks) {
        nlohmann::json entry = {
            {"name", check.name}, {"summary", check.summary}, {"passed", check.passed}};
        entry[check.passed ? "covered" : "seen"] = check.seen;
        if (!check.passed) {
            entry["reproduce"] = report.ReproduceCommand(check.name);
        }
        checks.push_back(std::move(entry));
    }
    const nlohmann::json document = {
        {"plugin", report.plugin_path}, {"module", report.module_name},
        {"revision", report.revision},  {"seed", report.seed},
        {"passed", report.Passed()},    {"checks", checks},
    };
    out << document.dump(2) << "\n";
}

} // namespace qxvalidate
