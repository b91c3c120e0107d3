// What the checks share: findings, pin labels, comparing recordings.
#include "Checks.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace qxvalidate {
namespace {

constexpr size_t KEPT_FINDINGS = 8;

} // namespace

void Findings::Add(std::string text) {
    // Every finding is counted, but only the first eight are kept; Empty looks at the count.
    if (m_seen.size() < KEPT_FINDINGS) {
        m_seen.push_back(std::move(text));
    }
    ++m_count;
}

void Findings::Warn(std::string text) {
    // Warnings past eight are dropped uncounted, so no "more" line ever appears for them.
    if (m_warnings.size() < KEPT_FINDINGS) {
        m_warnings.push_back(std::move(text));
    }
}

std::vector<std::string> Findings::List() const {
    std::vector<std::string> list = m_seen;
    if (m_count > m_seen.size()) {
        // Eleven findings added, for example, list the eight kept and then "... and 3 more".
        list.push_back("... and " + std::to_string(m_count - m_seen.size()) + " more");
    }
    return list;
}

std::string PinLabel(const std::vector<PinProperties>& pins, int32_t index) {
    std::string label = "pin " + std::to_string(index);
    if (index >= 0 && index < static_cast<int32_t>(pins.size()) &&
        pins[static_cast<size_t>(index)].name) {
        label += " \"" + std::string(pins[static_cast<size_t>(index)].name) + "\"";
    }
    return label;
}

int64_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    const size_t length = std::min(a.size(), b.size());
    for (size_t i = 0; i < length; ++i) {
        // Compares bits, not values, so a NaN matches the same NaN while 0.0 and -0.0 differ.
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            return static_cast<int64_t>(i);
        }
    }
    // When one recording is a prefix of the other, the first missing sample is reported: sizes 5
    // and 3 that agree for 3 samples give 3.
    return a.size() == b.size() ? -1 : static_cast<int64_t>(length);
}

std::string SampleText(float sample) {
    std::ostringstream text;
    if (std::isnan(sample)) {
        uint32_t bits;
        std::memcpy(&bits, &sample, sizeof bits);
        text << "NaN (0x" << std::hex << bits << ")";
    } else {
        // Nine significant digits tell any two floats apart.
        text.precision(9);
        text << sample;
    }
    return text.str();
}

} // namespace qxvalidate
