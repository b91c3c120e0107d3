// The `validate` subcommand, for qxhost's command line.
#include "qxvalidate/ValidateCommand.h"

#include "qxvalidate/Validate.h"

#include <CLI/CLI.hpp>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>

namespace qxvalidate {
namespace {

// Registers a `validate` subcommand whose parsed arguments fill a CommandOptions, then, once
// parsing is done, runs Validate on the plug-in file, prints the text report to stdout and
// optionally writes JSON and JUnit copies. A report that did not pass ends the command with exit
// code 1 through CLI::RuntimeError.
struct CommandOptions {
    std::string file;
    std::optional<uint64_t> seed;
    std::vector<std::string> checks;
    std::string json;
    std::string junit;
    bool verbose = false;
};

// The stream state is checked only after the writer runs, so both a file that could not be opened
// and a failed write raise runtime_error naming the path.
void WriteFile(const std::string& path, const std::function<void(std::ostream&)>& write) {
    std::ofstream out(path);
    write(out);
    if (!out.good()) {
        throw std::runtime_error(path + ": cannot write the report");
    }
}

void Run(const CommandOptions& command) {
    ValidationOptions options;
    // Without --seed every run draws a new one; the report names it for repeating the run.
    options.seed = command.seed ? *command.seed : std::random_device()();
    options.checks = command.checks;
    options.verbose = command.verbose;
    const ValidationReport report = Validate(command.file, options);
    WriteText(report, std::cout);
    if (!command.json.empty()) {
        WriteFile(command.json, [&](std::ostream& out) { WriteJson(report, out); });
    }
    if (!command.junit.empty()) {
        WriteFile(command.junit, [&](std::ostream& out) { WriteJunit(report, out); });
    }
    // The reports are all written before this check, so a failing run still leaves its text, JSON
    // and JUnit output.
    if (!report.Passed()) {
        throw CLI::RuntimeError(1);
    }
}

} // namespace

void AddValidateCommand(CLI::App& app) {
    // Held by shared_ptr so the callback lambda keeps the options alive after this function
    // returns.
    auto command = std::make_shared<CommandOptions>();
    CLI::App* validate =
        app.add_subcommand("validate", "Check that a plug-in keeps the host's rules");
    // Windows builds would read "/path/Module.dll" as an option.
    validate->allow_windows_style_options(false);
    validate->add_option("FILE", command->file, "Plug-in file")->required();
    validate->add_option("--seed", command->seed,
                         "Seed of every random choice (default: a new one, printed)");
    // Each use takes one value that must be in CheckNames(), and TakeAll collects every use, e.g.
    // `--check a --check b` gives {a, b}.
    validate->add_option("--check", command->checks, "Run only this check (repeatable)")
        ->check(CLI::IsMember(CheckNames()))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->expected(1)
        ->allow_extra_args(false);
    validate->add_option("--json", command->json, "Write the report as JSON to this file");
    validate->add_option("--junit", command->junit, "Write the report as JUnit XML to this file");
    validate->add_flag("-v,--verbose", command->verbose, "Say what each passed check covered");
    validate->callback([command] { Run(*command); });
}

} // namespace qxvalidate
