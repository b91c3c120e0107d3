/*
 * Checks a scene's rate, block size, host pin counts and length, in that order, and throws
 * UsageError at the first number out of range. A length that passes comes back as a frame count
 * that, with one block to spare, stays below the 32-bit sample clock.
 */
#include "Limits.h"

#include "Errors.h"

#include <cmath>
#include <fmt/format.h>

namespace qxcli {
namespace {

// The host's sample clock is 32 bits wide; a render ends before it wraps.
constexpr uint64_t CLOCK_RANGE = 1ull << 32;

} // namespace

uint64_t CheckedFrames(const SceneText& scene) {
    const RenderSettings& settings = scene.settings;
    // The negated test also rejects a NaN rate, which fails every comparison.
    if (!(settings.rate >= MIN_RATE && settings.rate <= MAX_RATE)) {
        throw UsageError(fmt::format("the sample rate must be from {} to {} Hz, not {}", MIN_RATE,
                                     MAX_RATE, settings.rate));
    }
    if (settings.block < 1 || settings.block > MAX_BLOCK) {
        throw UsageError(fmt::format("the block size must be from 1 to {} samples, not {}",
                                     MAX_BLOCK, settings.block));
    }
    for (const ModuleText& module : scene.modules) {
        if (module.host_pins && (*module.host_pins < 0 || *module.host_pins > qxcore::MAX_PINS)) {
            throw UsageError(fmt::format("the host pin count must be from 0 to {}, not {}",
                                         qxcore::MAX_PINS, *module.host_pins));
        }
    }
    const double seconds = settings.seconds.value_or(1.0);
    // This is checked only when frames is absent. The negated test rejects a NaN or non-positive
    // length, so llround below only sees values under 2^32.
    if (!settings.frames && !(seconds > 0.0 && seconds * settings.rate < CLOCK_RANGE)) {
        throw UsageError(fmt::format("a render of {} s does not fit the sample clock", seconds));
    }
    const int64_t frames =
        settings.frames.value_or(static_cast<int64_t>(std::llround(seconds * settings.rate)));
    // This leaves room for one block past the last frame. With block 1024, most is 4294967296 -
    // 1024 - 1 = 4294966271.
    const uint64_t most = CLOCK_RANGE - static_cast<uint64_t>(settings.block) - 1;
    // Frames from a patch may be zero or negative; the cast runs only once frames is positive.
    if (frames <= 0 || static_cast<uint64_t>(frames) > most) {
        throw UsageError(fmt::format(
            "a render of {} frames does not fit the sample clock (1 to {} frames)", frames, most));
    }
    return static_cast<uint64_t>(frames);
}

} // namespace qxcli
