// `validate FILE [--seed N] [--check NAME]... [--json FILE] [--junit FILE] [--verbose]` as a
// subcommand of a CLI11 application.
//
// The subcommand prints the text report and writes the requested files. When a check failed it
// throws CLI::RuntimeError(1) from its callback, CLI11's way of ending a run with an exit code:
// CLI::App::exit turns it into 1 without printing anything more. The exit code is 0 only when
// every check passed. A report file that cannot be written throws std::runtime_error.
#pragma once

namespace CLI {
class App;
}

namespace qxvalidate {

void AddValidateCommand(CLI::App& app);

} // namespace qxvalidate
