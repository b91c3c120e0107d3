/*
 * Turns command-line and patch texts into numbers, sample counts and windows, and throws
 * UsageError naming the text on failure. ParseTime picks a unit by suffix, and without one it
 * falls back to ParseInteger for a plain sample count. ParseWindow splits at a colon and runs
 * ParseTime on both halves.
 */
#include "NumberText.h"

#include "Errors.h"

#include <charconv>
#include <cmath>

namespace qxcli {

double ParseDecimal(const std::string& text) {
    // from_chars reads the same in every locale but takes no leading '+'.
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') {
        ++first;
    }
    double number = 0.0;
    const auto [end, error] = std::from_chars(first, last, number);
    // first == last catches both an empty text and a lone "+"; end != last rejects trailing text
    // such as "1.5x".
    if (error != std::errc() || end != last || first == last) {
        throw UsageError("'" + text + "' is not a number");
    }
    return number;
}

float ParseSample(const std::string& text) {
    // Narrowing rounds to the nearest float.
    return static_cast<float>(ParseDecimal(text));
}

int64_t ParseInteger(const std::string& text, int64_t minimum) {
    int64_t number = 0;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, number);
    // from_chars takes a leading '-' but no '+', and it reports result_out_of_range past the
    // int64_t range.
    if (error != std::errc() || end != last || text.empty()) {
        throw UsageError("'" + text + "' is not a whole number");
    }
    if (number < minimum) {
        throw UsageError("'" + text + "' is below " + std::to_string(minimum));
    }
    return number;
}

uint64_t ParseTime(const std::string& text, double rate) {
    const auto suffixed = [&](const std::string& suffix) {
        // At least one character must come before the suffix, so a bare "s" is tried as a sample
        // count and fails there.
        return text.size() > suffix.size() &&
               text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    double seconds_per_unit = 0.0;
    std::string number = text;
    // "ms" is tried before "s", since "250ms" also ends in "s".
    if (suffixed("ms")) {
        seconds_per_unit = 0.001;
        number.resize(text.size() - 2);
    } else if (suffixed("s")) {
        seconds_per_unit = 1.0;
        number.resize(text.size() - 1);
    } else {
        try {
            return static_cast<uint64_t>(ParseInteger(text, 0));
        } catch (const UsageError&) {
            throw UsageError("'" + text + "' is not a time (samples, or a number with ms or s)");
        }
    }
    double value = 0.0;
    try {
        value = ParseDecimal(number);
    } catch (const UsageError&) {
        throw UsageError("'" + text + "' is not a time (samples, or a number with ms or s)");
    }
    // For example, "250ms" at 48000 Hz gives 250 * 0.001 * 48000 = 12000 samples.
    const double samples = value * seconds_per_unit * rate;
    // Far beyond any render, but still exact as a whole number of samples.
    constexpr double LONGEST = 9007199254740992.0;
    // The negated test also rejects NaN. LONGEST is 2^53, past which doubles no longer hold every
    // whole number.
    if (!(samples >= 0.0) || samples > LONGEST) {
        throw UsageError("time '" + text + "' is not a time of zero or more");
    }
    // This rounds halves away from zero: "0.5s" at 44101 Hz gives 22050.5 and so 22051.
    return static_cast<uint64_t>(std::llround(samples));
}

TimeWindow ParseWindow(const std::string& text, double rate) {
    // This splits at the first colon, so a second colon stays in LENGTH and makes it unreadable.
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        throw UsageError("'" + text + "' is not START:LENGTH");
    }
    TimeWindow window{ParseTime(text.substr(0, colon), rate),
                      ParseTime(text.substr(colon + 1), rate)};
    // A start of zero is allowed; a length of zero is not.
    if (window.length == 0) {
        throw UsageError("window '" + text + "' is empty");
    }
    return window;
}

} // namespace qxcli
