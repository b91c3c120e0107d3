/*
 * Implements the two helpers the validator tests share: validating with leak reporting suspended
 * under AddressSanitizer, and rendering a report as its text form for failure messages.
 */
#include "PluginFiles.h"

#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

qxvalidate::ValidationReport ValidateIgnoringLeaks(const std::string& path,
                                                   const qxvalidate::ValidationOptions& options) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler disabled;
#endif
    return qxvalidate::Validate(path, options);
}

std::string ReportText(const qxvalidate::ValidationReport& report) {
    std::ostringstream text;
    qxvalidate::WriteText(report, text);
    return text.str();
}
