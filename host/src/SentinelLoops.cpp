// The output check's loops, in one template compiled three times. Integer stores and compares
// without early exit, which the compiler turns into vector instructions: a correct module makes
// every scan go to the end.
#include "SentinelLoops.h"

#include "qxcore/Sentinel.h"

#include <cstring>
#include <initializer_list>

namespace qxcore {
namespace {

// Sixteen samples' bits as one vector (GCC's and Clang's vector extension), a cache line of an
// aligned buffer: four SSE2 registers, two AVX2 or one AVX-512.
constexpr int32_t STEP = 16;
using Lanes = uint32_t __attribute__((vector_size(STEP * sizeof(uint32_t))));

// Each build's loops must be compiled, inlined, for that build's instructions.
#define QX_INLINE inline __attribute__((always_inline))

// Walks [begin, end): `step` at steps of sixteen samples, two per loop step for fewer loop
// instructions per sample, the last step overlapping the one before, so that no range needs a
// loop of single samples after its steps; `one` at each sample of a range shorter than a step.
// The bounds are values: a store through a step cannot move them.
template <class Sample, class Step, class One>
QX_INLINE void Steps(Sample* begin, Sample* end, Step step, One one) {
    if (end - begin < STEP) {
        for (Sample* sample = begin; sample != end; ++sample) {
            one(sample);
        }
        return;
    }
    Sample* at = begin;
    for (; end - at > 2 * STEP; at += 2 * STEP) {
        step(at);
        step(at + STEP);
    }
    if (end - at > STEP) {
        step(at);
    }
    step(end - STEP);
}

// Sets bits in `wrong` where a sample in [begin, end) is not the sentinel (SENTINEL true) or is
// (false).
template <bool SENTINEL>
QX_INLINE void FindWrong(Lanes& wrong, const float* begin, const float* end) {
    const Lanes pattern = Lanes{} + SENTINEL_BITS;
    Steps(
        begin, end,
        [&wrong, &pattern](const float* samples) {
            Lanes bits;
            std::memcpy(&bits, samples, sizeof bits);
            if constexpr (SENTINEL) {
                wrong |= bits ^ pattern; // any differing bit: one operation, no compare
            } else {
                wrong |= reinterpret_cast<Lanes>(bits == pattern);
            }
        },
        [&wrong](const float* sample) { wrong[0] |= IsSentinel(*sample) != SENTINEL ? 1u : 0u; });
}

QX_INLINE void FillLoop(const OutputBuffer* begin, const OutputBuffer* end, int32_t from,
                        int32_t to) {
    const Lanes pattern = Lanes{} + SENTINEL_BITS;
    for (const OutputBuffer* output = begin; output != end; ++output) {
        Steps(
            output->buffer + from, output->buffer + to,
            [&pattern](float* samples) { std::memcpy(samples, &pattern, sizeof pattern); },
            [](float* sample) { std::memcpy(sample, &SENTINEL_BITS, sizeof SENTINEL_BITS); });
    }
}

QX_INLINE bool CleanLoop(const OutputBuffer* begin, const OutputBuffer* end, int32_t offset,
                         int32_t frames, int32_t length) {
    Lanes wrong = {};
    for (const OutputBuffer* output = begin; output != end; ++output) {
        const float* buffer = output->buffer;
        FindWrong<false>(wrong, buffer + offset, buffer + offset + frames);
        FindWrong<true>(wrong, buffer, buffer + offset);
        FindWrong<true>(wrong, buffer + offset + frames, buffer + length);
    }
    uint64_t words[sizeof wrong / sizeof(uint64_t)];
    std::memcpy(words, &wrong, sizeof words);
    uint64_t any = 0;
    for (const uint64_t word : words) {
        any |= word;
    }
    return any == 0;
}

// One build of both loops: TARGET names its instructions, or is empty for the baseline.
#define QX_SENTINEL_BUILD(NAME, ...)                                                               \
    __VA_ARGS__ void Fill##NAME(const OutputBuffer* begin, const OutputBuffer* end, int32_t from,  \
                                int32_t to) {                                                      \
        FillLoop(begin, end, from, to);                                                            \
    }                                                                                              \
    __VA_ARGS__ bool Clean##NAME(const OutputBuffer* begin, const OutputBuffer* end,               \
                                 int32_t offset, int32_t frames, int32_t length) {                 \
        return CleanLoop(begin, end, offset, frames, length);                                      \
    }

QX_SENTINEL_BUILD(Baseline)
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define QX_HAVE_X86_BUILDS 1
QX_SENTINEL_BUILD(Avx2, __attribute__((target("avx2"))))
QX_SENTINEL_BUILD(Avx512, __attribute__((target("avx512f"))))
#endif

} // namespace

SentinelLoops SentinelLoopsOf(SentinelBuild build) {
    switch (build) {
    case SentinelBuild::BASELINE:
        return {FillBaseline, CleanBaseline};
#ifdef QX_HAVE_X86_BUILDS
    case SentinelBuild::AVX2:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? SentinelLoops{FillAvx2, CleanAvx2}
                                              : SentinelLoops{};
    case SentinelBuild::AVX512:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") ? SentinelLoops{FillAvx512, CleanAvx512}
                                                 : SentinelLoops{};
#endif
    default:
        return {};
    }
}

const SentinelLoops g_sentinel_loops = [] {
    for (const SentinelBuild build : {SentinelBuild::AVX512, SentinelBuild::AVX2}) {
        if (const SentinelLoops loops = SentinelLoopsOf(build); loops.fill) {
            return loops;
        }
    }
    return SentinelLoopsOf(SentinelBuild::BASELINE);
}();

} // namespace qxcore
