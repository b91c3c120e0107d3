// Runs the selected checks against one plug-in file.
#include "Checks.h"
#include "ModuleSession.h"

#include <algorithm>
#include <stdexcept>

namespace qxvalidate {
namespace {

struct CheckEntry {
    const char* name;
    const char* summary;
    CheckFunction function;
};

const CheckEntry CHECKS[] = {
    {"descriptor", "the descriptor holds its magic, entries and object, and zero elsewhere",
     CheckDescriptor},
    {"requests", "unknown and negative requests answer 0, boolean answers are exactly 1 or 0",
     CheckRequests},
    {"pin-records", "a pin record past the last pin or at -1 stays untouched", CheckPinRecords},
    {"texts", "names, lists and ranges parse; defaults lie in their list or range", CheckTexts},
    {"pin-counts",
     "opens and runs with the host reporting fewer, as many and more pins, each request sent "
     "from a call that sends it, with the arguments it does not name 0",
     CheckPinCounts},
    {"buffers", "every output sample of a block is written and none outside it", CheckBuffers},
    {"finite-output", "no NaN or infinity comes out for inputs within their ranges",
     CheckFiniteOutput},
    {"sample-accuracy", "the same events give the same output however the blocks are cut",
     CheckSampleAccuracy},
    {"sleep", "a module that slept and was resumed gives what it would have given awake",
     CheckSleep},
    {"instances", "1000 instances created, driven and closed leave the heap as it was",
     CheckInstances},
    {"reload", "the library loaded and unloaded 100 times leaves the heap as it was", CheckReload},
    {"realtime",
     "requests 7, 8 and 10 and the process entry allocate, lock, sleep and print nothing",
     CheckRealtime},
    {"denormals",
     "subnormal inputs take at most twice the time of normal ones, and the thread's "
     "floating-point control state is left as it was",
     CheckDenormals},
};

std::string QuoteArgument(const std::string& text) {
    if (!text.empty() && text.find_first_of(" \t\"'\\$") == std::string::npos) {
        return text;
    }
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

} // namespace

const std::vector<std::string>& CheckNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const CheckEntry& check : CHECKS) {
            list.push_back(check.name);
        }
        return list;
    }();
    return names;
}

bool ValidationReport::Passed() const {
    return !checks.empty() &&
           std::all_of(checks.begin(), checks.end(), [](const CheckResult& c) { return c.passed; });
}

std::string ValidationReport::ReproduceCommand(const std::string& check_name) const {
    std::string command =
        "qxhost validate " + QuoteArgument(plugin_path) + " --seed " + std::to_string(seed);
    const auto& names = CheckNames();
    if (std::find(names.begin(), names.end(), check_name) != names.end()) {
        command += " --check " + check_name;
    }
    return command;
}

ValidationReport Validate(const std::string& pluginPath, const ValidationOptions& options) {
    for (const std::string& name : options.checks) {
        const auto& names = CheckNames();
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            throw std::invalid_argument("no check is called '" + name + "'");
        }
    }
    ValidationReport report;
    report.plugin_path = pluginPath;
    report.seed = options.seed;

    CheckContext context;
    context.path = pluginPath;
    context.seed = options.seed;
    try {
        context.library = std::make_unique<qxhost::PluginLibrary>(pluginPath);
        ModuleSession session(*context.library, {});
        report.revision = session.Revision();
        ModuleProperties module = {};
        if (session.Request(DISPATCH_GET_MODULE_PROPERTIES, 0, 0, &module) == 1 && module.name) {
            report.module_name = module.name;
        }
    } catch (const std::exception& error) {
        report.checks.push_back(
            {"load", "the plug-in loads and its main creates a module", false, {error.what()}});
        return report;
    }

    for (const CheckEntry& check : CHECKS) {
        if (!options.checks.empty() && std::find(options.checks.begin(), options.checks.end(),
                                                 check.name) == options.checks.end()) {
            continue;
        }
        Findings findings;
        std::string covered;
        try {
            covered = check.function(context, findings);
        } catch (const std::exception& error) {
            findings.Add(std::string("the check could not go on: ") + error.what());
        }
        CheckResult result{check.name, check.summary, findings.Empty(), findings.List()};
        if (result.passed) {
            result.seen.clear();
            if (options.verbose) {
                result.seen.push_back(covered);
            }
        }
        report.checks.push_back(std::move(result));
    }
    return report;
}

} // namespace qxvalidate
