// The two kinds of failure qxhost reports, each as one line and an exit code.
#pragma once

#include <stdexcept>

namespace qxcli {

// The command line or the patch file asks for something that cannot be done: exit code 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file cannot be read or written, or a tool qxhost runs fails: exit code 1.
class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr int EXIT_RUN_ERROR = 1;
constexpr int EXIT_USAGE_ERROR = 2;

} // namespace qxcli
