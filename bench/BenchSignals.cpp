#include "BenchSignals.h"

#include <random>

void AtBlockSizes(benchmark::internal::Benchmark* benchmark) {
    for (int64_t size : {64, 256, 1024, MAX_BLOCK}) {
        benchmark->Arg(size);
    }
}

namespace {

// 4096 + 160 floats: 17024 bytes, 640 bytes past a multiple of 4 KiB and on a cache line.
constexpr size_t BUFFER_STRIDE = MAX_BLOCK + 160;

} // namespace

StereoBuffers::StereoBuffers(PanMotion motion) : m_arena(5 * BUFFER_STRIDE + 16) {
    // The arena's first 64-byte boundary, so every buffer starts on a cache line.
    const auto misalignment = reinterpret_cast<uintptr_t>(m_arena.data()) % 64 / sizeof(float);
    float* const base = m_arena.data() + (16 - misalignment) % 16;
    in = base;
    volume = base + BUFFER_STRIDE;
    pan = base + 2 * BUFFER_STRIDE;
    left = base + 3 * BUFFER_STRIDE;
    right = base + 4 * BUFFER_STRIDE;

    std::mt19937 random(20240611);
    std::uniform_real_distribution<float> audio(-1.0f, 1.0f);
    std::uniform_real_distribution<float> gain(0.0f, 2.0f);
    std::uniform_real_distribution<float> position(-0.5f, 0.5f);
    for (int32_t n = 0; n < MAX_BLOCK; ++n) {
        in[n] = audio(random);
        volume[n] = gain(random);
        pan[n] = motion == PAN_MOTION_SLOW ? -0.5f + static_cast<float>(n) / MAX_BLOCK
                                           : position(random);
    }
}
