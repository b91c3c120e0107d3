// Numbers, times and time windows as the command line and patch files write them.
#pragma once

#include <cstdint>
#include <string>

namespace qxcli {

// A number as written: "0.25", "-3", "1e-3", "nan". Throws UsageError naming `text`.
double ParseDecimal(const std::string& text);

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
