// Shared pieces of the panner tests: the plug-in file, the panner's pin and law numbers as the
// host sees them, input signals, a ULP distance and two references for the pan laws.
#pragma once

#include "qxcore/Host.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace panner_test {

// The panner's pins, as it describes them to the host.
enum PannerPin : int32_t {
    PANNER_PIN_AUDIO_IN = 0,
    PANNER_PIN_VOLUME = 1,
    PANNER_PIN_PAN = 2,
    PANNER_PIN_LEFT = 3,
    PANNER_PIN_RIGHT = 4,
    PANNER_PIN_MODE = 5,
};

// Entries of the Mode pin's list "Balanced,Peak,Analogue".
enum PanMode : int32_t {
    PAN_BALANCED = 0,
    PAN_PEAK = 1,
    PAN_ANALOGUE = 2,
};

const char* ModeName(int32_t mode);

// The panner plug-in file, loaded once for the whole test program.
qxcore::PluginLibrary& PannerLibrary();

// An opened panner instance.
std::unique_ptr<qxcore::Instance> OpenPanner(int32_t blockSize = 64,
                                             std::optional<int32_t> hostPinCount = std::nullopt);

// The number of steps from one float to the next that lead from a to b: 0 for equal values (+0
// and -0 included), 1 for neighbours. A NaN is farther from everything than any float.
int64_t UlpDistance(float a, float b);

// True when both are NaN or both have the same bits.
bool SameBits(float a, float b);

// A signal that holds `value` at every sample.
qxcore::Signal Constant(float value);

// Audio test material: a deterministic sequence of positive, negative and zero samples of
// varied magnitude, a function of the sample clock only.
float TestAudio(uint32_t clock);
qxcore::Signal TestAudioSignal();

// A deterministic value in [low, high) for each sample clock, different for each `seed`.
float Scattered(uint32_t clock, uint32_t seed, float low, float high);

struct StereoGain {
    double left;
    double right;
};

// The law's gains for one pan value from its closed form (Balanced 1 - g and g, Peak, Analogue
// 1 - g squared and 1 - (1 - g) squared), in double. g = 0.5 + pan is a sample value like the pan
// itself, so it is rounded to float once: near full right (pan 0.4, g 0.9) that rounding alone is
// worth several ULPs of the small gain 1 - g. Nothing else is rounded.
StereoGain ReferenceGains(int32_t mode, float pan);

struct StereoSample {
    float left;
    float right;
};

// The law's expressions evaluated in float in the order they are defined: A = in x volume, then
// A times each side's factor. This is what the module must give bit for bit whenever the volume
// or the pan streams, and always for Peak.
StereoSample FloatPerSample(int32_t mode, float in, float volume, float pan);

// With static controls, Balanced and Analogue take their gains once per stretch: GL = factor x
// volume, then Left = in x GL. Peak has only the per-sample form.
StereoSample FloatWithStaticGains(int32_t mode, float in, float volume, float pan);

} // namespace panner_test
