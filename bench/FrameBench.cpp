// The frame's own costs on a small module: a block with no event, a block cut by status events,
// and queueing long runs of events in time order.
#include "BenchModule.h"
#include "BenchSignals.h"

#include <chrono>

namespace {

QxEvent LevelEvent(uint32_t time_stamp, int32_t value) {
    return QxEvent{time_stamp,
                   EVENT_PIN_STATUS,
                   PIN_ONE_SHOT,
                   value,
                   reinterpret_cast<void*>(static_cast<intptr_t>(BenchModule::BENCH_PIN_LEVEL)),
                   nullptr};
}

void BlockNoEvent(benchmark::State& state) {
    BenchModule module;
    const auto count = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        module.ProcessBlock(0, count);
    }
    benchmark::DoNotOptimize(module.FramesProcessed());
}

// A status event every 16 frames, queued by the host before the block and handled inside it:
// the time per event covers queueing, the cut, handling and freeing.
constexpr int32_t EVENT_SPACING = 16;

void EventsInBlock(benchmark::State& state) {
    BenchModule module;
    const auto count = static_cast<int32_t>(state.range(0));
    const int32_t events = count / EVENT_SPACING;
    for (auto _ : state) {
        const uint32_t start = module.SampleClock();
        for (int32_t e = 0; e < events; ++e) {
            const QxEvent event = LevelEvent(start + static_cast<uint32_t>(e * EVENT_SPACING), e);
            module.AddEvent(&event);
        }
        module.ProcessBlock(0, count);
    }
    benchmark::DoNotOptimize(module.StatusChanges());
    state.counters["per_event"] = benchmark::Counter(
        events, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Growths of the event pool happen in the first iterations only; none is in the steady state.
    state.counters["pool_growths"] = module.EventPoolGrowths();
}

// N events in time order, two per sample clock (equal stamps go first in, first out). Only the
// queueing is timed; the block that hands them out again is not.
void QueueInOrder(benchmark::State& state) {
    BenchModule module;
    const auto events = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        const uint32_t start = module.SampleClock();
        const auto begin = std::chrono::steady_clock::now();
        for (int32_t e = 0; e < events; ++e) {
            const QxEvent event = LevelEvent(start + static_cast<uint32_t>(e / 2), e);
            module.AddEvent(&event);
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        module.ProcessBlock(0, events / 2 + 1);
    }
    benchmark::DoNotOptimize(module.StatusChanges());
    state.counters["per_event"] = benchmark::Counter(
        events, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Growths of the event pool happen in the first iterations only; none is in the steady state.
    state.counters["pool_growths"] = module.EventPoolGrowths();
}

BENCHMARK(BlockNoEvent)->Name("Frame/BlockNoEvent")->Apply(AtBlockSizes);
BENCHMARK(EventsInBlock)->Name("Frame/EventsInBlock")->Apply(AtBlockSizes);
BENCHMARK(QueueInOrder)
    ->Name("Frame/QueueInOrder")
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->UseManualTime();

} // namespace
