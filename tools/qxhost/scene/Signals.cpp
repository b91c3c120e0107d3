/*
 * Turns a signal text into a function of the absolute sample clock, together with the least and
 * greatest sample it can give, for a streamed input. MakeSignal picks the generator by the text's
 * first field and its argument count. A "wav:" text is read from a file instead, cut to one
 * channel, resampled to the render's rate when needed, and held in a shared vector. Each generator
 * computes a sample from its clock alone, so the output does not depend on how the render splits
 * its blocks.
 */
#include "Signals.h"

#include "Errors.h"
#include "NumberText.h"
#include "qxcore/SplitMix64.h"
#include "sound/SoundFile.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <vector>
#ifdef QX_HAVE_SAMPLERATE
#include <samplerate.h>
#endif

namespace qxcli {
namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double DEFAULT_SINE_PEAK = 0.5;

// Empty fields are kept and there is always at least one: "noise:" gives "noise" and an empty
// field, and "sine" gives just "sine". For the last field, colon - start overflows, but substr
// clamps the length to the end of the text.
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

qxcore::Signal Sine(double hz, double peak, double rate) {
    return [=](uint32_t clock, float* samples, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            // Reducing hz * clock / rate to a fraction of a cycle before the sine keeps its
            // argument small at late clocks. At 440 Hz and 48000 Hz, clock 120 gives a phase of
            // 0.1, a tenth of a cycle.
            const double phase = std::fmod(hz * (clock + static_cast<uint32_t>(i)) / rate, 1.0);
            samples[i] = static_cast<float>(peak * std::sin(TWO_PI * phase));
        }
    };
}

qxcore::Signal Ramp(double from, double to, uint64_t frames) {
    // Dividing by frames - 1 puts TO on the last sample. From 0 to 1 over 5 frames, clock 2 gives
    // 0.5. With one frame or none the divisor is 1, and clocks past the last one stay at TO.
    const double last = frames > 1 ? static_cast<double>(frames - 1) : 1.0;
    return [=](uint32_t clock, float* samples, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            const double position = std::min(1.0, (clock + static_cast<uint32_t>(i)) / last);
            samples[i] = static_cast<float>(from + (to - from) * position);
        }
    };
}

qxcore::Signal Noise(uint64_t seed) {
    return [=](uint32_t clock, float* samples, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            // Each sample depends on the seed and its clock only, not on blocks or the start.
            const uint64_t bits =
                qxcore::SplitMix64(seed * 0x100000000ull + clock + static_cast<uint32_t>(i));
            // The top 24 bits give evenly spaced floats in [0, 1).
            samples[i] = static_cast<float>(bits >> 40) / 16777216.0f - 0.5f;
        }
    };
}

// "FILE[:CHANNEL]": a last field of digits after a colon names the channel, counted from 1.
std::pair<std::string, std::optional<int64_t>> SplitChannel(const std::string& text) {
    // Uses the last colon. "take.wav:2" gives "take.wav" and channel 2. "C:\in.wav" stays whole,
    // because "\in.wav" is not all digits.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() ||
        text.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
        return {text, std::nullopt};
    }
    return {text.substr(0, colon), ParseInteger(text.substr(colon + 1), 1)};
}

std::vector<float> AtRate(std::vector<float> samples, double from, double to,
                          const std::string& name) {
    // Equal rates return the samples untouched, with no note.
    if (from == to) {
        return samples;
    }
#ifdef QX_HAVE_SAMPLERATE
    // Sized for the rate ratio, rounded up: 44100 samples going from 44100 Hz to 48000 Hz get room
    // for 48000. The vector is then cut to the count the resampler actually produced.
    std::vector<float> resampled(
        static_cast<size_t>(std::ceil(static_cast<double>(samples.size()) * to / from)));
    SRC_DATA data = {};
    data.data_in = samples.data();
    data.data_out = resampled.data();
    data.input_frames = static_cast<long>(samples.size());
    data.output_frames = static_cast<long>(resampled.size());
    data.src_ratio = to / from;
    if (const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, 1)) {
        throw RunError(fmt::format("wav:{}: cannot resample: {}", name, src_strerror(error)));
    }
    resampled.resize(static_cast<size_t>(data.output_frames_gen));
    fmt::print(stderr, "qxhost: note: wav:{} is at {:g} Hz: resampled to the render's {:g} Hz\n",
               name, from, to);
    return resampled;
#else
    // Without the resampler any rate mismatch is a usage error, and the message offers both ways
    // out.
    throw UsageError(fmt::format("wav:{} is at {:g} Hz and the render at {:g} Hz, and this build "
                                 "cannot resample: convert the file first (for example sox {} -r "
                                 "{:g} converted.wav) or render with --rate {:g}",
                                 name, from, to, name, to, from));
#endif
}

StreamSignal Recorded(const std::string& text, double rate) {
    const auto [path, asked_channel] = SplitChannel(text);
    const Recording recording = ReadRecording(path);
    const int64_t channel = asked_channel.value_or(1);
    if (channel > recording.channels) {
        throw UsageError(fmt::format("wav:{} has {} channel{}, no channel {}", path,
                                     recording.channels, recording.channels == 1 ? "" : "s",
                                     channel));
    }
    if (!asked_channel && recording.channels > 1) {
        fmt::print(stderr,
                   "qxhost: note: wav:{} has {} channels: taking channel 1 (wav:{}:2 takes the "
                   "second)\n",
                   path, recording.channels, path);
    }
    std::vector<float> samples;
    samples.reserve(recording.Frames());
    for (size_t frame = 0; frame < recording.Frames(); ++frame) {
        // Samples are interleaved by frame. With 2 channels, channel 2 of frame 3 is at 3 * 2 + 1
        // = 7.
        samples.push_back(recording.samples[frame * static_cast<size_t>(recording.channels) +
                                            static_cast<size_t>(channel - 1)]);
    }
    // Held through a shared pointer, so every copy of the returned function shares one buffer.
    auto shared = std::make_shared<const std::vector<float>>(
        AtRate(std::move(samples), recording.rate, rate, path));
    // Silence follows the file's end.
    StreamSignal made{{}, 0.0f, 0.0f};
    for (const float sample : *shared) {
        made.low = std::min(made.low, sample);
        made.high = std::max(made.high, sample);
    }
    made.signal = [shared](uint32_t clock, float* out, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            const size_t position = static_cast<size_t>(clock) + static_cast<size_t>(i);
            out[i] = position < shared->size() ? (*shared)[position] : 0.0f;
        }
    };
    return made;
}

} // namespace

StreamSignal MakeSignal(const std::string& text, double rate, uint64_t frames) {
    // "wav:" alone is too short for this branch; it then matches no generator and gets the usage
    // message.
    if (text.rfind("wav:", 0) == 0 && text.size() > 4) {
        return Recorded(text.substr(4), rate);
    }
    const std::vector<std::string> fields = SplitFields(text);
    const std::string& kind = fields[0];
    const size_t arguments = fields.size() - 1;
    if (kind == "sine" && (arguments == 1 || arguments == 2)) {
        const double hz = ParseDecimal(fields[1]);
        const double peak = arguments == 2 ? ParseDecimal(fields[2]) : DEFAULT_SINE_PEAK;
        // The absolute peak is used, so a negative AMP still gives low <= high.
        const float extent = static_cast<float>(std::fabs(peak));
        return {Sine(hz, peak, rate), -extent, extent};
    }
    if (kind == "ramp" && arguments == 2) {
        const double from = ParseDecimal(fields[1]);
        const double to = ParseDecimal(fields[2]);
        return {Ramp(from, to, frames), static_cast<float>(std::min(from, to)),
                static_cast<float>(std::max(from, to))};
    }
    // A missing seed means seed 0.
    if (kind == "noise" && arguments <= 1) {
        return {Noise(arguments == 1 ? static_cast<uint64_t>(ParseInteger(fields[1], 0)) : 0),
                -0.5f, 0.5f};
    }
    throw UsageError(
        "'" + text +
        "' is not a signal: sine:HZ[:AMP], ramp:FROM:TO, noise[:SEED] or wav:FILE[:CHANNEL]");
}

} // namespace qxcli
