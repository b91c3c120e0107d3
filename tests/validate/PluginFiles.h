// The plug-in files the validator tests load, and what validating them costs LeakSanitizer.
#pragma once

#include "qxvalidate/Validate.h"

#include <string>

constexpr uint64_t TEST_SEED = 20240611;

// Under wine every child process is a program start that costs a tenth of a second: there the
// tests that are not about isolation run their checks in the test's own process.
#if defined(_WIN32)
constexpr bool CHECKS_IN_PROCESS = true;
#else
constexpr bool CHECKS_IN_PROCESS = false;
#endif

// Validates with LeakSanitizer looking away from the allocations made meanwhile: the leak
// fixture keeps memory on purpose, and its library is unloaded before the process ends.
qxvalidate::ValidationReport ValidateIgnoringLeaks(const std::string& path,
                                                   const qxvalidate::ValidationOptions& options);

// The report as text, for failure messages.
std::string ReportText(const qxvalidate::ValidationReport& report);
