// The clock generator as ProcessClock runs it, one block per call with the state carried on,
// next to the per-frame oracle loop for the speed-up ratio.
#include "BenchSignals.h"
#include "ClockGenerator.h"
#include "ReferenceClock.h"

#include <string>

namespace {

using Generator = void (*)(ClockState&, uint32_t, uint32_t, float*, float*, int32_t);

void Clock(benchmark::State& state, Generator generator, uint32_t increment, uint32_t threshold) {
    StereoBuffers buffers;
    const auto count = static_cast<int32_t>(state.range(0));
    ClockState clock{0, CLOCK_COUNT_ARMED};
    for (auto _ : state) {
        generator(clock, increment, threshold, buffers.left, buffers.right, count);
        KeepOutputs(buffers);
    }
}

struct ClockCase {
    const char* name;
    uint32_t increment;
    uint32_t threshold;
};

// Increments at 44100 Hz in Hz mode: Freq 0.1 (1 Hz), Freq 10 (100 Hz) and Freq -0.1 (-1 Hz,
// a cycle start on almost every frame); an impulse every 16 cycles or on every cycle.
const ClockCase CASES[] = {
    {"Slow16", 97391u, 16},          {"Slow1", 97391u, 1},
    {"Fast16", 9739155u, 16},        {"Fast1", 9739155u, 1},
    {"Negative16", 0u - 97391u, 16}, {"Negative1", 0u - 97391u, 1},
};

int Register() {
    for (const ClockCase& c : CASES) {
        benchmark::RegisterBenchmark((std::string("Clock/") + c.name).c_str(), Clock, RenderClock,
                                     c.increment, c.threshold)
            ->Apply(AtBlockSizes);
        benchmark::RegisterBenchmark((std::string("ClockOracle/") + c.name).c_str(), Clock,
                                     RenderClockReference, c.increment, c.threshold)
            ->Apply(AtBlockSizes);
    }
    return 0;
}

const int registered = Register();

} // namespace
