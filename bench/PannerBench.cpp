// The panner's loops as ProcessPan runs them: PanStretch, called once per block through a
// function boundary, as the frame calls the process function.
#include "Kernels.h"
#include "PanLaws.h"

#include <algorithm>
#include <string>

__attribute__((noinline)) void PanBlock(int16_t mode, bool streamingControls,
                                        StereoBuffers& buffers, int32_t count) {
    pan_laws::PanStretch(mode, streamingControls,
                         {buffers.in, buffers.volume, buffers.pan, buffers.left, buffers.right},
                         count);
}

namespace {

using namespace pan_laws;

enum Controls {
    CONTROLS_STATIC,    // one value in each control buffer, gains taken once per block
    CONTROLS_STREAMING, // random volume and pan at every sample
    CONTROLS_SLOW_PAN,  // random volume, pan ramping slowly from left to right
};

void Pan(benchmark::State& state, int16_t mode, Controls controls) {
    StereoBuffers buffers(controls == CONTROLS_SLOW_PAN ? PAN_MOTION_SLOW : PAN_MOTION_RANDOM);
    if (controls == CONTROLS_STATIC) {
        std::fill_n(buffers.volume, MAX_BLOCK, 0.8f);
        std::fill_n(buffers.pan, MAX_BLOCK, 0.2f);
    }
    const auto count = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        PanBlock(mode, controls != CONTROLS_STATIC, buffers, count);
        KeepOutputs(buffers);
    }
}

struct PanCase {
    const char* name;
    int16_t mode;
    Controls controls;
};

// Peak has one loop for every kind of control; its static case shows what a fixed pan costs it.
const PanCase CASES[] = {
    {"BalancedStatic", PAN_BALANCED, CONTROLS_STATIC},
    {"BalancedStreaming", PAN_BALANCED, CONTROLS_STREAMING},
    {"AnalogueStatic", PAN_ANALOGUE, CONTROLS_STATIC},
    {"AnalogueStreaming", PAN_ANALOGUE, CONTROLS_STREAMING},
    {"PeakStatic", PAN_PEAK, CONTROLS_STATIC},
    {"PeakSlowPan", PAN_PEAK, CONTROLS_SLOW_PAN},
    {"PeakRandomPan", PAN_PEAK, CONTROLS_STREAMING},
};

int Register() {
    for (const PanCase& c : CASES) {
        benchmark::RegisterBenchmark((std::string("Pan/") + c.name).c_str(), Pan, c.mode,
                                     c.controls)
            ->Apply(AtBlockSizes);
    }
    return 0;
}

const int registered = Register();

} // namespace
