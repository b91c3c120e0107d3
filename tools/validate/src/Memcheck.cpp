// --memcheck: the selected checks once more, in one process run under valgrind's memcheck, which
// sees what no check can from outside (a read past a smaller table, an uninitialised value on
// which a branch depends). The validator's own program is run again, so it must be a program
// with the validate subcommand (qxhost).
#include "qxvalidate/Validate.h"

#include <stdexcept>

#if !defined(_WIN32)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qxvalidate {

#if defined(_WIN32)

CheckResult RunMemcheck(const std::string&, const ValidationOptions&,
                        const std::vector<std::string>&) {
    throw std::invalid_argument("--memcheck is not available in this build");
}

#else
namespace {

constexpr int MEMCHECK_ERRORS = 99; // valgrind's exit code when it found errors
constexpr size_t KEPT_LINES = 8;

bool ValgrindInstalled() {
    return std::system("valgrind --version >/dev/null 2>&1") == 0;
}

// valgrind's report without its "==pid== " prefixes and blank lines: the first error and where.
std::vector<std::string> FirstErrorLines(const std::string& log) {
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line) && lines.size() < KEPT_LINES;) {
        const size_t text = line.find("== ");
        if (line.rfind("==", 0) == 0 && text != std::string::npos) {
            line = line.substr(text + 3);
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

} // namespace

CheckResult RunMemcheck(const std::string& path, const ValidationOptions& options,
                        const std::vector<std::string>& checks) {
    CheckResult result;
    result.name = "memcheck";
    result.summary = "the checks once more under valgrind's memcheck, which finds no error";
    result.seed = options.seed;
    result.passed = true;
    if (!ValgrindInstalled()) {
        result.warnings.push_back("valgrind is not installed: not run");
        return result;
    }
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) {
        throw std::runtime_error("the validator cannot find its own program file");
    }
    program[length] = '\0';
    char log[] = "/tmp/qx-memcheck-XXXXXX";
    const int log_file = mkstemp(log);
    if (log_file < 0) {
        throw std::runtime_error("no temporary file for valgrind's report");
    }
    close(log_file);

    std::vector<std::string> arguments = {"valgrind",
                                          "--tool=memcheck",
                                          "-q",
                                          "--error-exitcode=" + std::to_string(MEMCHECK_ERRORS),
                                          std::string("--log-file=") + log,
                                          program,
                                          "validate",
                                          path,
                                          "--in-process",
                                          "--seed",
                                          std::to_string(options.seed)};
    for (const std::string& check : checks) {
        arguments.push_back("--check");
        arguments.push_back(check);
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout); // the checks' own report is the first run's
        execvp("valgrind", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == MEMCHECK_ERRORS) {
        result.passed = false;
        result.seen = FirstErrorLines(log);
    } else if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1)) {
        result.passed = false;
        result.seen = {"the run under valgrind ended with status " + std::to_string(status)};
    }
    std::remove(log);
    return result;
}

#endif

} // namespace qxvalidate
