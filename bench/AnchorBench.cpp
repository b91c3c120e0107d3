// The physical limits the code under test is held against, on the same buffers: copying a
// block; the one-read-two-writes loop every panner variant must at least run, plain and with its
// stores grouped by cache line; and filling two buffers, all the clock has to do. With VOLK, its
// SIMD scalar multiply twice (left and right gain) is the peer of the panner with static
// controls.
#include "Kernels.h"

#include <algorithm>
#include <cstring>

#ifdef QX_BENCH_VOLK
#include <volk/volk.h>
#endif

// The plain loop. It stays a loop (see CMakeLists.txt): turned into two memcpy calls it would
// read the input twice.
__attribute__((noinline)) void CopyToTwo(const float* __restrict in, float* __restrict left,
                                         float* __restrict right, int32_t count) {
    for (int32_t n = 0; n < count; ++n) {
        left[n] = in[n];
        right[n] = in[n];
    }
}

// The same copy with the stores grouped by cache line, eight frames to the left, then the same
// eight to the right: on some processors stores within one line leave faster than stores that
// alternate between two buffers.
__attribute__((noinline)) void CopyToTwoGrouped(const float* __restrict in, float* __restrict left,
                                                float* __restrict right, int32_t count) {
    constexpr int32_t GROUP = 8;
    const int32_t grouped = count - count % GROUP;
    for (int32_t n = 0; n < grouped; n += GROUP) {
        for (int32_t k = n; k < n + GROUP; ++k) {
            left[k] = in[k];
        }
        for (int32_t k = n; k < n + GROUP; ++k) {
            right[k] = in[k];
        }
    }
    for (int32_t n = grouped; n < count; ++n) {
        left[n] = in[n];
        right[n] = in[n];
    }
}

void FillTwo(StereoBuffers& buffers, int32_t count) {
    std::fill_n(buffers.left, count, 0.5f);
    std::memset(buffers.right, 0, static_cast<size_t>(count) * sizeof(float));
}

#ifdef QX_BENCH_VOLK
void VolkMultiplyTwice(StereoBuffers& buffers, int32_t count) {
    volk_32f_s32f_multiply_32f(buffers.left, buffers.in, 0.375f, static_cast<unsigned>(count));
    volk_32f_s32f_multiply_32f(buffers.right, buffers.in, 0.625f, static_cast<unsigned>(count));
}
#endif

namespace {

void Memcpy(benchmark::State& state) {
    StereoBuffers buffers;
    const auto count = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        std::memcpy(buffers.left, buffers.in, count * sizeof(float));
        KeepOutputs(buffers);
    }
}

void OneReadTwoWrites(benchmark::State& state) {
    StereoBuffers buffers;
    const auto count = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        CopyToTwo(buffers.in, buffers.left, buffers.right, count);
        KeepOutputs(buffers);
    }
}

void OneReadTwoWritesGrouped(benchmark::State& state) {
    StereoBuffers buffers;
    const auto count = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        CopyToTwoGrouped(buffers.in, buffers.left, buffers.right, count);
        KeepOutputs(buffers);
    }
}

void FillTwoBench(benchmark::State& state) {
    StereoBuffers buffers;
    const auto count = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        FillTwo(buffers, count);
        KeepOutputs(buffers);
    }
}

#ifdef QX_BENCH_VOLK
void VolkMultiplyTwiceBench(benchmark::State& state) {
    StereoBuffers buffers;
    const auto count = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        VolkMultiplyTwice(buffers, count);
        KeepOutputs(buffers);
    }
}
BENCHMARK(VolkMultiplyTwiceBench)->Name("Anchor/VolkMultiplyTwice")->Apply(AtBlockSizes);
#endif

BENCHMARK(Memcpy)->Name("Anchor/Memcpy")->Apply(AtBlockSizes);
BENCHMARK(OneReadTwoWrites)->Name("Anchor/OneReadTwoWrites")->Apply(AtBlockSizes);
BENCHMARK(OneReadTwoWritesGrouped)->Name("Anchor/OneReadTwoWritesGrouped")->Apply(AtBlockSizes);
BENCHMARK(FillTwoBench)->Name("Anchor/FillTwo")->Apply(AtBlockSizes);

} // namespace
