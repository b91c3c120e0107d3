// The `validate` subcommand, for qxhost's command line.
#include "ValidateCommand.h"

#include "qxvalidate/Validate.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>

namespace qxvalidate {
namespace {

struct CommandOptions {
    std::vector<std::string> files;
    std::optional<uint64_t> seed;
    std::vector<std::string> checks;
    std::vector<std::string> skip;
    std::string json;
    std::string junit;
    bool verbose = false;
    bool list_checks = false;
    bool in_process = false;
    double timeout = 30.0;
    std::optional<double> budget;
    int repeat = 1;
    bool randomise = false;
    bool memcheck = false;
};

// "-" is standard output.
void WriteTo(const std::string& path, const std::function<void(std::ostream&)>& write) {
    if (path == "-") {
        write(std::cout);
        std::cout.flush();
        return;
    }
    std::ofstream out(path);
    write(out);
    if (!out.good()) {
        throw std::runtime_error(path + ": cannot write the report");
    }
}

void ListChecks() {
    size_t width = 0;
    for (const CheckInfo& check : Checks()) {
        width = std::max(width, std::string(check.name).size());
    }
    for (const CheckInfo& check : Checks()) {
        std::cout << check.name << std::string(width + 2 - std::string(check.name).size(), ' ')
                  << check.summary << "\n";
    }
}

void Run(const CommandOptions& command) {
    if (command.list_checks) {
        ListChecks();
        return;
    }
    if (command.files.empty()) {
        throw CLI::RequiredError("FILE");
    }
    // `--json Module.so` takes the plug-in for the report's file: never write over one.
    for (const std::string& report : {command.json, command.junit}) {
        for (const char* extension : {".so", ".dll", ".qxm"}) {
            const std::string ending = extension;
            if (report.size() > ending.size() &&
                report.compare(report.size() - ending.size(), ending.size(), ending) == 0) {
                throw CLI::ValidationError(report, "a report would overwrite this plug-in file; "
                                                   "put --json after the plug-in files");
            }
        }
    }
    ValidationOptions options;
    // Without --seed every run draws a new one; the report names it for repeating the run.
    options.seed = command.seed ? *command.seed : std::random_device()();
    options.checks = command.checks;
    options.skip = command.skip;
    options.verbose = command.verbose;
    options.in_process = command.in_process;
    options.timeout_seconds = command.timeout;
    options.budget_ns_per_sample = command.budget;
    options.repeat = command.repeat;
    options.randomise = command.randomise;
    // JSON on standard output keeps it for itself: the text goes to standard error.
    std::ostream& text = command.json == "-" || command.junit == "-" ? std::cerr : std::cout;

    std::vector<ValidationReport> reports;
    for (const std::string& file : command.files) {
        // Each check's line as it ends.
        bool header = false;
        size_t printed = 0;
        const auto print = [&](const ValidationReport& report) {
            if (!header) {
                WriteTextHeader(report, text);
                header = true;
            }
            for (; printed < report.checks.size(); ++printed) {
                WriteTextCheck(report, report.checks[printed], text);
            }
        };
        try {
            reports.push_back(Validate(file, options, print));
        } catch (const std::invalid_argument& error) {
            throw CLI::ValidationError("--check", error.what()); // a name that is no check's
        }
        ValidationReport& report = reports.back();
        if (command.memcheck && !report.module_name.empty()) {
            std::vector<std::string> checks;
            for (const CheckResult& check : report.checks) {
                if (std::find(checks.begin(), checks.end(), check.name) == checks.end()) {
                    checks.push_back(check.name);
                }
            }
            report.checks.push_back(RunMemcheck(file, options, checks));
            print(report);
        }
        WriteTextCount(reports.back(), text);
    }
    if (reports.size() > 1) {
        size_t passed = 0;
        for (const ValidationReport& report : reports) {
            passed += report.Passed() ? 1 : 0;
        }
        text << reports.size() << " plug-in files: " << passed << " passed, "
             << reports.size() - passed << " failed\n";
    }
    if (!command.json.empty()) {
        WriteTo(command.json, [&](std::ostream& out) { WriteJson(reports, out); });
    }
    if (!command.junit.empty()) {
        WriteTo(command.junit, [&](std::ostream& out) { WriteJunit(reports, out); });
    }
    for (const ValidationReport& report : reports) {
        if (!report.Passed()) {
            throw CLI::RuntimeError(1);
        }
    }
}

} // namespace

void AddValidateCommand(CLI::App& app) {
    auto command = std::make_shared<CommandOptions>();
    CLI::App* validate =
        app.add_subcommand("validate", "Check that plug-ins keep the host's rules");
    // Windows builds would read "/path/Module.dll" as an option.
    validate->allow_windows_style_options(false);
    validate->add_option("FILE", command->files, "Plug-in files");
    validate->add_option("--seed", command->seed,
                         "Seed of every random choice (default: a new one, printed)");
    const auto repeated = [&](const std::string& name, std::vector<std::string>& values,
                              const std::string& help) {
        validate->add_option(name, values, help)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->expected(1)
            ->allow_extra_args(false)
            ->type_name("NAME");
    };
    repeated("--check", command->checks,
             "Run only the checks of this name or glob (repeatable; --list-checks)");
    repeated("--skip", command->skip, "Leave out the checks of this name or glob (repeatable)");
    validate->add_flag("--list-checks", command->list_checks,
                       "Print every check with what it establishes, and stop");
    // Alone, as in render and info: the JSON on standard output.
    validate
        ->add_option("--json", command->json,
                     "Print the report as JSON (the text then goes to standard error), or write "
                     "it to FILE")
        ->type_name("[FILE]")
        ->expected(0, 1)
        ->default_str("-");
    validate
        ->add_option("--junit", command->junit,
                     "Write the report as JUnit XML to this file, - for standard output")
        ->type_name("FILE");
    validate->add_flag("-v,--verbose", command->verbose, "Say what each passed check covered");
    validate
        ->add_option("--timeout", command->timeout,
                     "Seconds a check may run before it fails (default 30)")
        ->check(CLI::PositiveNumber);
    validate->add_flag("--in-process", command->in_process,
                       "Run every check in this process, for a debugger: a crash or hang is "
                       "not caught");
    validate
        ->add_option("--budget", command->budget,
                     "Fail a check whose process calls take more than this many nanoseconds "
                     "per sample on average")
        ->check(CLI::PositiveNumber)
        ->type_name("NS");
    validate->add_option("--repeat", command->repeat, "Run every check N times (default 1)")
        ->check(CLI::Range(1, 1000000));
    validate->add_flag("--randomise", command->randomise,
                       "Shuffle the checks' order in every round and give rounds after the "
                       "first new seeds drawn from the seed");
    validate->add_flag("--memcheck", command->memcheck,
                       "Run the checks once more under valgrind's memcheck and fail on its "
                       "errors (Linux, with valgrind installed)");
    validate->callback([command] { Run(*command); });
}

} // namespace qxvalidate
