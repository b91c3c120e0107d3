// Ratios measured paired in time: the two sides of a ratio run in alternating rounds (A, B or
// B, A, the order shuffled each round), each round gives one ratio, and the result is the
// median of those with its spread. A machine that slows down for a while slows both sides of
// the rounds it touches, so the ratio holds where separate benchmarks (each timed at another
// moment than its anchor) drift apart. Where the system tells it, the time is the thread's own
// CPU time, so a round that other processes interrupt does not count their share.
#pragma once

#include <benchmark/benchmark.h>
#include <qxcore/Timing.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#ifdef __linux__
#include <malloc.h>
#endif

struct PairedResult {
    double a_seconds = 0.0; // median time of one round of A
    double b_seconds = 0.0; // median time of one round of B
    double ratio = 0.0;     // median of the rounds' A / B
    double ratio_low = 0.0; // the lowest and highest round
    double ratio_high = 0.0;
};

// Rounds per pair: QX_BENCH_ROUNDS, default 15 (the smoke test runs 1).
inline int PairedRoundCount() {
    const char* text = std::getenv("QX_BENCH_ROUNDS");
    const int rounds = text ? std::atoi(text) : 15;
    return std::max(rounds, 1);
}

// Runs `repeats` calls of `a` and of `b` per round, after one warm-up round; the benchmark's own
// timer covers all rounds (register with Iterations(1)).
template <class A, class B>
PairedResult RunPairedRounds(benchmark::State& state, A&& a, B&& b, int64_t repeats) {
    const auto timed = [repeats](auto& side) {
        const double start = qxcore::ThreadSeconds();
        for (int64_t i = 0; i < repeats; ++i) {
            side();
        }
        return qxcore::ThreadSeconds() - start;
    };
    std::mt19937 shuffle(12345);
    std::vector<double> a_times;
    std::vector<double> b_times;
    std::vector<double> ratios;
    const int rounds = PairedRoundCount();
    for (auto _ : state) {
        timed(a);
        timed(b);
        for (int round = 0; round < rounds; ++round) {
            double a_time;
            double b_time;
            if (shuffle() & 1) {
                a_time = timed(a);
                b_time = timed(b);
            } else {
                b_time = timed(b);
                a_time = timed(a);
            }
            a_times.push_back(a_time);
            b_times.push_back(b_time);
            ratios.push_back(a_time / b_time);
        }
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    return {qxcore::Median(a_times), qxcore::Median(b_times), qxcore::Median(ratios), *low, *high};
}

// The heap memory in use now, in bytes (0 where the C library does not tell): a difference of
// two readings is what was allocated between them, whatever pages the allocator had spare.
inline int64_t HeapBytes() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    return static_cast<int64_t>(mallinfo2().uordblks);
#else
    return 0;
#endif
}
