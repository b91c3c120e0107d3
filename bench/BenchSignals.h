// Buffers and settings shared by the benchmarks: the block sizes every figure is taken at, and
// deterministic input signals of the host's kind (audio, volume and pan controls).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

constexpr int32_t MAX_BLOCK = 4096;

// The block sizes of every benchmark that works on a block.
void AtBlockSizes(benchmark::internal::Benchmark* benchmark);

// How a pan control moves during a block.
enum PanMotion {
    PAN_MOTION_SLOW,   // a ramp from full left to full right over 4096 samples
    PAN_MOTION_RANDOM, // a new value in -0.5 .. 0.5 at every sample
};

// One set of host buffers: three inputs and two outputs of the largest block size, in one
// allocation. The same buffers serve the anchors and the code under test, so both touch the same
// memory. Consecutive buffers lie 640 bytes apart modulo 4 KiB: buffers a multiple of 4 KiB
// apart make a load look dependent on a store to the other buffer, a stall that depends on where
// the allocator happened to put them rather than on the code.
struct StereoBuffers {
    explicit StereoBuffers(PanMotion motion = PAN_MOTION_RANDOM);

    float* in;
    float* volume;
    float* pan;
    float* left;
    float* right;

private:
    std::vector<float> m_arena;
};

// Keeps every store to the outputs, as if something read them after each block.
inline void KeepOutputs(const StereoBuffers& buffers) {
    benchmark::DoNotOptimize(buffers.left);
    benchmark::DoNotOptimize(buffers.right);
    benchmark::ClobberMemory();
}
