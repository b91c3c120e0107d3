/*
 * Turns a signal text into a qxhost::Signal callback that fills `count` samples starting at a
 * given clock. MakeSignal checks for a "wav:" prefix first, then splits the text on colons and
 * picks sine, ramp, noise or a recording by kind and argument count. Each generator computes a
 * sample from its clock alone, so blocks of any size give the same samples.
 */
#include "Signals.h"

#include "Automation.h"
#include "Errors.h"
#include "WavFile.h"
#include "qxhost/SplitMix64.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qxcli {
namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double DEFAULT_SINE_PEAK = 0.5;

// Empty fields are kept: "sine" gives {"sine"} and "sine:440:" gives {"sine", "440", ""}.
std::vector<std::string> SplitFields(const std::string& text) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        const size_t colon = text.find(':', start);
        fields.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos) {
            return fields;
        }
        start = colon + 1;
    }
}

qxhost::Signal Sine(double hz, double peak, double rate) {
    return [=](uint32_t clock, float* samples, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            // The phase is reduced to [0, 1) before sin; at 440 Hz, rate 48000 and clock 120 it is
            // 1.1 mod 1 = 0.1, giving 0.5 * sin(0.2 pi), about 0.294.
            const double phase = std::fmod(hz * (clock + static_cast<uint32_t>(i)) / rate, 1.0);
            samples[i] = static_cast<float>(peak * std::sin(TWO_PI * phase));
        }
    };
}

qxhost::Signal Ramp(double from, double to, uint64_t frames) {
    // Dividing by frames - 1 makes the last frame reach `to` exactly: from 0 to 1 over 5 frames,
    // clock 2 gives 0.5; with one frame or none the divisor is 1, and clocks past the end stay at
    // `to`.
    const double last = frames > 1 ? static_cast<double>(frames - 1) : 1.0;
    return [=](uint32_t clock, float* samples, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            const double position = std::min(1.0, (clock + static_cast<uint32_t>(i)) / last);
            samples[i] = static_cast<float>(from + (to - from) * position);
        }
    };
}

// The seed fills the upper 32 bits and the clock the lower, and the result lies in [-0.5, 0.5).
qxhost::Signal Noise(uint64_t seed) {
    return [=](uint32_t clock, float* samples, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            // Each sample depends on the seed and its clock only, not on blocks or the start.
            const uint64_t bits =
                qxhost::SplitMix64(seed * 0x100000000ull + clock + static_cast<uint32_t>(i));
            // The top 24 bits give evenly spaced floats in [0, 1).
            samples[i] = static_cast<float>(bits >> 40) / 16777216.0f - 0.5f;
        }
    };
}

qxhost::Signal Recording(const std::string& path) {
    // The recording is read once and shared by every copy of the callback; clocks past its end
    // give 0.
    auto recording = std::make_shared<const std::vector<float>>(ReadWavChannel(path));
    return [recording](uint32_t clock, float* samples, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            const size_t position = static_cast<size_t>(clock) + static_cast<size_t>(i);
            samples[i] = position < recording->size() ? (*recording)[position] : 0.0f;
        }
    };
}

} // namespace

qxhost::Signal MakeSignal(const std::string& text, double rate, uint64_t frames) {
    // Checked before splitting so a file path may contain colons; a bare "wav:" falls through and
    // fails as kind "wav".
    if (text.rfind("wav:", 0) == 0 && text.size() > 4) {
        return Recording(text.substr(4));
    }
    const std::vector<std::string> fields = SplitFields(text);
    const std::string& kind = fields[0];
    const size_t arguments = fields.size() - 1;
    // The peak is optional and defaults to 0.5.
    if (kind == "sine" && (arguments == 1 || arguments == 2)) {
        const double hz = ParseNumber(fields[1]);
        return Sine(hz, arguments == 2 ? ParseNumber(fields[2]) : DEFAULT_SINE_PEAK, rate);
    }
    if (kind == "ramp" && arguments == 2) {
        return Ramp(ParseNumber(fields[1]), ParseNumber(fields[2]), frames);
    }
    if (kind == "noise" && arguments <= 1) {
        // No seed means seed 0; ParseInteger with minimum 0 refuses negative seeds.
        return Noise(arguments == 1 ? static_cast<uint64_t>(ParseInteger(fields[1], 0)) : 0);
    }
    throw UsageError("'" + text +
                     "' is not a signal: sine:HZ[:AMP], ramp:FROM:TO, noise[:SEED] or wav:FILE");
}

} // namespace qxcli
