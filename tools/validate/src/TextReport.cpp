#include "qxvalidate/Validate.h"

#include <algorithm>
#include <ostream>

namespace qxvalidate {

void WriteText(const ValidationReport& report, std::ostream& out) {
    out << "validate " << report.plugin_path << "\n";
    if (!report.module_name.empty()) {
        out << "module: " << report.module_name << ", interface revision " << report.revision
            << "\n";
    }
    out << "seed: " << report.seed << "\n";
    size_t width = 0;
    for (const CheckResult& check : report.checks) {
        width = std::max(width, check.name.size());
    }
    size_t failed = 0;
    for (const CheckResult& check : report.checks) {
        out << (check.passed ? "PASS " : "FAIL ") << check.name
            << std::string(width - check.name.size() + 2, ' ') << check.summary << "\n";
        if (!check.passed) {
            ++failed;
            for (const std::string& seen : check.seen) {
                out << "     seen: " << seen << "\n";
            }
            out << "     reproduce: " << report.ReproduceCommand(check.name) << "\n";
        } else {
            for (const std::string& covered : check.seen) {
                out << "     covered: " << covered << "\n";
            }
        }
    }
    out << report.checks.size() << " checks: " << report.checks.size() - failed << " passed, "
        << failed << " failed\n";
}

} // namespace qxvalidate
