// Runs the selected checks against one plug-in file, each in a child process (Isolation.h) or
// all in this one.
#include "Checks.h"
#include "Isolation.h"
#include "ModuleSession.h"
#include "Random.h"
#include "ToolText.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>

namespace qxvalidate {
namespace {

struct CheckEntry {
    const char* name;
    const char* summary;
    CheckFunction function;
};

// Every selection, lookup and listing walks this table; its order is the default run order and the
// order Checks() lists. Each name is what --check and reproduce commands use, and each summary is
// what a report prints beside that name.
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
    {"inputs-untouched", "every input sample the host wrote is still there after the block",
     CheckInputsUntouched},
    {"rate-change",
     "opened again at a new sample rate and block size, as a fresh instance at those values, "
     "at every rate, without the heap growing",
     CheckRateChange},
    {"long-blocks",
     "blocks longer than the announced size give what the same samples in blocks of it give",
     CheckLongBlocks},
    {"determinism", "two instances side by side and two runs give the same bits", CheckDeterminism},
    {"statuses",
     "statuses go to outputs, stamped within the call that sends them; warns of an output that "
     "moves while announced static or stands still all the while it is announced streaming",
     CheckStatuses},
};

// Names the task that only loads the plug-in and reads its module; it is not in CHECKS, so
// FindCheck never returns it.
constexpr const char* LOAD = "load";

// Whether `name` matches `pattern`, where * stands for any run of characters and ? for one.
bool Matches(const char* pattern, const char* name) {
    // A star first tries matching nothing, then swallows one character of the name and tries
    // again: "p*s" matches "pin-counts" by letting the star take "in-count".
    if (*pattern == '*') {
        return Matches(pattern + 1, name) || (*name && Matches(pattern, name + 1));
    }
    if (!*pattern) {
        return !*name;
    }
    // Otherwise a character must be left in the name, and it must equal the pattern's or face a
    // question mark.
    return *name && (*pattern == '?' || *pattern == *name) && Matches(pattern + 1, name + 1);
}

std::vector<const CheckEntry*> SelectChecks(const ValidationOptions& options) {
    const auto matching = [](const std::vector<std::string>& patterns, const CheckEntry& check) {
        return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
            return Matches(pattern.c_str(), check.name);
        });
    };
    // Every pattern given to select or to skip must match at least one check, so a misspelt name
    // throws rather than quietly selecting nothing.
    for (const auto* patterns : {&options.checks, &options.skip}) {
        for (const std::string& pattern : *patterns) {
            if (std::none_of(std::begin(CHECKS), std::end(CHECKS), [&](const CheckEntry& check) {
                    return Matches(pattern.c_str(), check.name);
                })) {
                throw std::invalid_argument("no check is called '" + pattern + "'");
            }
        }
    }
    std::vector<const CheckEntry*> selected;
    for (const CheckEntry& check : CHECKS) {
        // No select patterns means every check is selected, and a skip pattern wins over a select
        // pattern that names the same check.
        if ((options.checks.empty() || matching(options.checks, check)) &&
            !matching(options.skip, check)) {
            selected.push_back(&check);
        }
    }
    return selected;
}

// Exact name lookup with no patterns; it returns null for any name not in the table, including
// load and memcheck.
const CheckEntry* FindCheck(const std::string& name) {
    for (const CheckEntry& check : CHECKS) {
        if (name == check.name) {
            return &check;
        }
    }
    return nullptr;
}

// Stops the host core's noting of calls when the task ends, however it ends.
class RecordingCalls {
public:
    // Points the host core's call record at calls for this object's lifetime; copying is deleted,
    // so only one object clears it back to null.
    explicit RecordingCalls(qxcore::CallRecord& calls) { qxcore::RecordCallsInto(&calls); }
    ~RecordingCalls() { qxcore::RecordCallsInto(nullptr); }
    RecordingCalls(const RecordingCalls&) = delete;
    RecordingCalls& operator=(const RecordingCalls&) = delete;
};

TaskAnswer RunWork(const ChildTask& task) {
    TaskAnswer answer;
    // The load task opens the library and a session with default options. It reports the module's
    // name only when the properties request answers 1 and fills in a name, and it reports the
    // revision either way.
    if (task.work == LOAD) {
        qxcore::PluginLibrary library(task.path);
        ModuleSession session(library, {});
        ModuleProperties module = {};
        if (session.Request(DISPATCH_GET_MODULE_PROPERTIES, 0, 0, &module) == 1 && module.name) {
            answer.module = module.name;
        }
        answer.revision = session.Revision();
        return answer;
    }
    const CheckEntry* check = FindCheck(task.work);
    // An unknown check name is thrown out to RunTask and becomes the task's error, not a finding.
    if (!check) {
        throw std::invalid_argument("no check is called '" + task.work + "'");
    }
    CheckContext context;
    context.path = task.path;
    context.seed = task.seed;
    context.library = std::make_unique<qxcore::PluginLibrary>(task.path);
    Findings findings;
    // An exception from the check itself becomes a finding, so the check fails with that line and
    // the findings gathered before it are still reported. Exceptions raised before this point,
    // such as the library failing to load, reach RunTask instead.
    try {
        answer.covered = check->function(context, findings);
    } catch (const std::exception& error) {
        findings.Add(std::string("the check could not go on: ") + error.what());
    }
    answer.seen = findings.List();
    answer.warnings = findings.Warnings();
    return answer;
}

ChildOutcome Run(const ChildTask& task, const ValidationOptions& options) {
    // Outside in-process mode the task runs in a child process under the timeout; otherwise it
    // runs here, and only its wall time is measured.
    if (!options.in_process) {
        return RunInChild(task, options.timeout_seconds);
    }
    ChildOutcome outcome;
    const auto start = std::chrono::steady_clock::now();
    outcome.answer = RunTask(task, outcome.calls);
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

// What the outcome says went wrong: the task's error, or how its process ended. Empty when it
// answered.
std::vector<std::string> Failure(const ChildOutcome& outcome, const ValidationOptions& options) {
    std::ostringstream text;
    // A death or timeout is described through the last call in outcome.calls, so the text names
    // where the module was when it happened.
    switch (outcome.kind) {
    case ChildOutcome::DIED:
        text << "its process died of " << outcome.death << " during "
             << DescribeLastCall(outcome.calls);
        break;
    case ChildOutcome::TIMED_OUT:
        text << "it did not finish within " << options.timeout_seconds << " s (--timeout); the "
             << "last call was " << DescribeLastCall(outcome.calls);
        break;
    case ChildOutcome::ANSWERED:
        if (outcome.answer.error.empty()) {
            return {};
        }
        text << outcome.answer.error;
        break;
    }
    std::vector<std::string> seen = {text.str()};
    // Every failure kind gets the process's last standard-error line added when there is one.
    if (!outcome.last_error_line.empty()) {
        seen.push_back("its last line on standard error: " + outcome.last_error_line);
    }
    return seen;
}

CheckResult Result(const CheckEntry& check, const ChildTask& task,
                   const ValidationOptions& options) {
    const ChildOutcome outcome = Run(task, options);
    CheckResult result;
    result.name = check.name;
    result.summary = check.summary;
    result.seed = task.seed;
    result.seconds = outcome.seconds;
    result.samples = outcome.calls.samples;
    result.process_ns = outcome.calls.process_ns;
    result.seen = Failure(outcome, options);
    // A failed task's failure replaces the check's findings and drops its warnings; otherwise the
    // check's own findings and warnings are taken.
    if (result.seen.empty()) {
        result.seen = outcome.answer.seen;
        result.warnings = outcome.answer.warnings;
    }
    const std::optional<double> cost = result.NanosecondsPerSample();
    // The budget applies only when it is set and the check processed samples: a budget of 50
    // against 6,000,000 ns over 100,000 samples (60 ns) adds a line and fails the check.
    if (options.budget_ns_per_sample && cost && *cost > *options.budget_ns_per_sample) {
        std::ostringstream text;
        text << "its process calls took " << *cost << " ns per sample on average over "
             << result.samples << " samples, over the budget of " << *options.budget_ns_per_sample
             << " (--budget)";
        result.seen.push_back(text.str());
    }
    // Passing is decided before the verbose summary goes into seen, so that line never turns a
    // pass into a failure; the text writer prints it as covered.
    result.passed = result.seen.empty();
    if (result.passed && options.verbose) {
        result.seen.push_back(outcome.answer.covered);
    }
    return result;
}

} // namespace

TaskAnswer RunTask(const ChildTask& task, qxcore::CallRecord& calls) {
    // Records calls into the caller's record for the whole task, and the record is cleared even
    // when an exception leaves RunWork.
    RecordingCalls recording(calls);
    try {
        return RunWork(task);
    } catch (const std::exception& error) {
        TaskAnswer failed;
        failed.error = error.what();
        return failed;
    }
}

const std::vector<CheckInfo>& Checks() {
    // Built once from the table on first use and shared by every later call.
    static const std::vector<CheckInfo> checks = [] {
        std::vector<CheckInfo> list;
        for (const CheckEntry& check : CHECKS) {
            list.push_back({check.name, check.summary});
        }
        return list;
    }();
    return checks;
}

std::optional<double> CheckResult::NanosecondsPerSample() const {
    // No samples means no cost; otherwise, for example, 3,120,000 ns over 100,000 samples gives
    // 31.2 ns per sample.
    if (samples <= 0) {
        return std::nullopt;
    }
    return static_cast<double>(process_ns) / static_cast<double>(samples);
}

bool ValidationReport::Passed() const {
    // A report with no results counts as not passed.
    return !checks.empty() &&
           std::all_of(checks.begin(), checks.end(), [](const CheckResult& c) { return c.passed; });
}

std::string ValidationReport::ReproduceCommand(const CheckResult& check) const {
    // A check from the table is rerun alone with its own seed, which differs from the report's
    // seed in randomised rounds after the first. Memcheck gets its flag with the report's seed,
    // and any other name, such as load, gets only the path and the report's seed.
    const bool known = FindCheck(check.name) != nullptr;
    std::string command = "qxhost validate " + qxtools::ShellQuoted(plugin_path) + " --seed " +
                          std::to_string(known ? check.seed : seed);
    if (known) {
        command += " --check " + check.name;
    } else if (check.name == "memcheck") {
        command += " --memcheck";
    }
    return command;
}

ValidationReport Validate(const std::string& pluginPath, const ValidationOptions& options,
                          const std::function<void(const ValidationReport&)>& progress) {
    const std::vector<const CheckEntry*> selected = SelectChecks(options);
    ValidationReport report;
    report.plugin_path = pluginPath;
    report.seed = options.seed;

    // Loading runs first as its own task; if it fails, the report holds only a load result and no
    // check runs.
    const ChildOutcome loaded = Run({pluginPath, LOAD, options.seed}, options);
    std::vector<std::string> failure = Failure(loaded, options);
    if (!failure.empty()) {
        CheckResult load;
        load.name = LOAD;
        load.summary = "the plug-in loads and its main creates a module";
        load.seen = std::move(failure);
        load.seed = options.seed;
        load.seconds = loaded.seconds;
        report.checks.push_back(std::move(load));
        if (progress) {
            progress(report);
        }
        return report;
    }
    report.revision = loaded.answer.revision;
    report.module_name = loaded.answer.module;
    if (progress) {
        progress(report);
    }

    Random rounds(options.seed, "rounds");
    for (int round = 0; round < options.repeat; ++round) {
        std::vector<const CheckEntry*> order = selected;
        uint64_t seed = options.seed;
        if (options.randomise) {
            // A Fisher–Yates shuffle of the selected checks, drawn from the rounds generator, so a
            // given seed gives the same orders every time.
            for (size_t i = order.size(); i > 1; --i) {
                std::swap(order[i - 1], order[rounds.Below(static_cast<uint32_t>(i))]);
            }
            // The first round keeps the given seed, and later rounds take fresh seeds from the
            // same generator after that round's shuffle draws; without randomise, every round
            // repeats the same order and seed.
            seed = round == 0 ? options.seed : rounds.Next();
        }
        for (const CheckEntry* check : order) {
            ChildTask task{pluginPath, check->name, seed};
            // The progress callback sees the growing report after every single check.
            report.checks.push_back(Result(*check, task, options));
            if (progress) {
                progress(report);
            }
        }
    }
    return report;
}

} // namespace qxvalidate
