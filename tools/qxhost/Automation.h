// The texts of input automation: "PIN=VALUE[@TIME]", numbers, times and time windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qxcli {

struct AutomationParts {
    std::string pin;                 // before the first '='
    std::string value;               // after it, up to a final "@TIME"
    std::optional<std::string> time; // after the last '@'
};

// Splits "PIN=VALUE[@TIME]"; throws UsageError when the '=' or a part is missing.
AutomationParts SplitAutomation(const std::string& text);

// A number as written: "0.25", "-3", "1e-3", "nan". Throws UsageError naming `text`.
double ParseNumber(const std::string& text);

// A sample value in the modules' scale (1.0 stands for 10 V).
float ParseSample(const std::string& text);

// A whole number of at least `minimum`.
int64_t ParseInteger(const std::string& text, int64_t minimum);

// A time from the start of the render in samples: "480" (samples), "250ms" or "1.5s".
uint64_t ParseTime(const std::string& text, double rate);

// A stretch of the render, "START:LENGTH", each a time as above.
struct TimeWindow {
    uint64_t start = 0;
    uint64_t length = 0;
};
TimeWindow ParseWindow(const std::string& text, double rate);

} // namespace qxcli
