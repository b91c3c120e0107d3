// The ratios the goals are stated in, each timed in paired rounds (PairedRounds.h): the panner
// against the one-read-two-writes loop and, with VOLK, against its multiply called twice; the
// clock against filling two buffers and against its per-frame loop; the frame's block cut by
// status events against the same block without any. Each benchmark reports the
// median ratio of its rounds and their range; the separate benchmarks beside them give the
// absolute times.
#include "BenchModule.h"
#include "ClockGenerator.h"
#include "Kernels.h"
#include "PairedRounds.h"
#include "PanLaws.h"
#include "ReferenceClock.h"

#include <string>

namespace {

// About a millisecond of work per side and round.
int64_t RepeatsFor(int32_t count) {
    return std::max<int64_t>(16, 1'000'000 / count);
}

void Report(benchmark::State& state, const PairedResult& result, int64_t repeats) {
    state.counters["ratio"] = result.ratio;
    state.counters["ratio_low"] = result.ratio_low;
    state.counters["ratio_high"] = result.ratio_high;
    state.counters["ns"] = result.a_seconds * 1e9 / static_cast<double>(repeats);
    state.counters["anchor_ns"] = result.b_seconds * 1e9 / static_cast<double>(repeats);
}

enum Peer { PEER_COPY, PEER_VOLK };

void PanPaired(benchmark::State& state, int16_t mode, bool streaming, Peer peer) {
    StereoBuffers buffers;
    if (!streaming) {
        std::fill_n(buffers.volume, MAX_BLOCK, 0.8f);
        std::fill_n(buffers.pan, MAX_BLOCK, 0.2f);
    }
    const auto count = static_cast<int32_t>(state.range(0));
    const int64_t repeats = RepeatsFor(count);
    const auto pan = [&] {
        PanBlock(mode, streaming, buffers, count);
        KeepOutputs(buffers);
    };
    const auto anchor = [&] {
#ifdef QX_BENCH_VOLK
        if (peer == PEER_VOLK) {
            VolkMultiplyTwice(buffers, count);
            KeepOutputs(buffers);
            return;
        }
#endif
        static_cast<void>(peer);
        CopyToTwo(buffers.in, buffers.left, buffers.right, count);
        KeepOutputs(buffers);
    };
    Report(state, RunPairedRounds(state, pan, anchor, repeats), repeats);
}

using Generator = void (*)(ClockState&, uint32_t, uint32_t, float*, float*, int32_t);

// The clock against filling two buffers, or (with `oracle`) the per-frame loop against the clock:
// the ratio is then the speed-up.
void ClockPaired(benchmark::State& state, uint32_t increment, uint32_t threshold, bool oracle) {
    StereoBuffers buffers;
    const auto count = static_cast<int32_t>(state.range(0));
    const int64_t repeats = RepeatsFor(count);
    ClockState clock{0, CLOCK_COUNT_ARMED};
    ClockState reference{0, CLOCK_COUNT_ARMED};
    const auto run = [&](Generator generator, ClockState& state_of) {
        generator(state_of, increment, threshold, buffers.left, buffers.right, count);
        KeepOutputs(buffers);
    };
    const auto generator = [&] { run(RenderClock, clock); };
    const auto other = [&] {
        if (oracle) {
            run(RenderClockReference, reference);
        } else {
            FillTwo(buffers, count);
            KeepOutputs(buffers);
        }
    };
    const PairedResult result = oracle ? RunPairedRounds(state, other, generator, repeats)
                                       : RunPairedRounds(state, generator, other, repeats);
    Report(state, result, repeats);
}

// A block with a status event every 16 frames (queued before it, handled inside it) against the
// same block with none. per_event_ns is the first side's time per event, as the goal counts it
// (the block's own cost spread over its events); added_ns_per_event what the events add to an
// empty block. Timed in paired rounds so that both come from the same moments of the run.
void FrameEventsPaired(benchmark::State& state) {
    constexpr int32_t EVENT_SPACING = 16;
    const auto count = static_cast<int32_t>(state.range(0));
    const int32_t events = count / EVENT_SPACING;
    const int64_t repeats = RepeatsFor(count);
    BenchModule with_events;
    BenchModule without;
    const auto cut = [&] {
        const uint32_t start = with_events.SampleClock();
        for (int32_t e = 0; e < events; ++e) {
            const QxEvent event = {
                start + static_cast<uint32_t>(e * EVENT_SPACING),
                EVENT_PIN_STATUS,
                PIN_ONE_SHOT,
                e,
                reinterpret_cast<void*>(static_cast<intptr_t>(BenchModule::BENCH_PIN_LEVEL)),
                nullptr};
            with_events.AddEvent(&event);
        }
        with_events.ProcessBlock(0, count);
    };
    const auto plain = [&] { without.ProcessBlock(0, count); };
    const PairedResult result = RunPairedRounds(state, cut, plain, repeats);
    benchmark::DoNotOptimize(with_events.StatusChanges());
    benchmark::DoNotOptimize(without.FramesProcessed());
    const double per_block = 1e9 / static_cast<double>(repeats);
    state.counters["ratio"] = result.ratio;
    state.counters["ratio_low"] = result.ratio_low;
    state.counters["ratio_high"] = result.ratio_high;
    state.counters["per_event_ns"] = result.a_seconds * per_block / events;
    state.counters["added_ns_per_event"] =
        (result.a_seconds - result.b_seconds) * per_block / events;
}

struct PanCase {
    const char* name;
    int16_t mode;
    bool streaming;
};

const PanCase PAN_CASES[] = {
    {"BalancedStatic", pan_laws::PAN_BALANCED, false},
    {"BalancedStreaming", pan_laws::PAN_BALANCED, true},
    {"AnalogueStatic", pan_laws::PAN_ANALOGUE, false},
    {"AnalogueStreaming", pan_laws::PAN_ANALOGUE, true},
    {"PeakRandomPan", pan_laws::PAN_PEAK, true},
};

struct ClockCase {
    const char* name;
    uint32_t increment;
    uint32_t threshold;
};

const ClockCase CLOCK_CASES[] = {
    {"Slow16", 97391u, 16},          {"Slow1", 97391u, 1},
    {"Fast16", 9739155u, 16},        {"Fast1", 9739155u, 1},
    {"Negative16", 0u - 97391u, 16}, {"Negative1", 0u - 97391u, 1},
};

void Once(benchmark::internal::Benchmark* benchmark) {
    AtBlockSizes(benchmark);
    benchmark->Iterations(1)->Repetitions(1);
}

int Register() {
    for (const PanCase& c : PAN_CASES) {
        benchmark::RegisterBenchmark((std::string("Paired/Pan/") + c.name).c_str(), PanPaired,
                                     c.mode, c.streaming, PEER_COPY)
            ->Apply(Once);
#ifdef QX_BENCH_VOLK
        if (!c.streaming) {
            benchmark::RegisterBenchmark((std::string("Paired/PanVsVolk/") + c.name).c_str(),
                                         PanPaired, c.mode, c.streaming, PEER_VOLK)
                ->Apply(Once);
        }
#endif
    }
    // At least one event per block.
    benchmark::RegisterBenchmark("Paired/FrameEvents", FrameEventsPaired)
        ->Arg(64)
        ->Arg(1024)
        ->Iterations(1)
        ->Repetitions(1);
    for (const ClockCase& c : CLOCK_CASES) {
        benchmark::RegisterBenchmark((std::string("Paired/Clock/") + c.name).c_str(), ClockPaired,
                                     c.increment, c.threshold, false)
            ->Apply(Once);
        benchmark::RegisterBenchmark((std::string("Paired/ClockSpeedUp/") + c.name).c_str(),
                                     ClockPaired, c.increment, c.threshold, true)
            ->Apply(Once);
    }
    return 0;
}

const int registered = Register();

} // namespace
