// The loops of the output check: writing the sentinel over output buffers before a block, and
// telling afterwards whether each buffer is as a correct module leaves it (no sentinel inside
// the block, nothing but sentinels outside). With checks on they are most of what the host adds
// to a short block, so they are built for the baseline instruction set, for AVX2 and for
// AVX-512, and the processor's widest is chosen once. Every build writes and compares the same
// bits: the choice changes the speed, never a result.
#pragma once

#include <cstdint>

namespace qxcore {

// An output pin with a buffer, and the buffer: the check reaches it directly.
struct OutputBuffer {
    int32_t pin = 0;
    float* buffer = nullptr;
};

enum class SentinelBuild { BASELINE, AVX2, AVX512 };

struct SentinelLoops {
    // Writes the sentinel over samples [from, to) of every buffer.
    void (*fill)(const OutputBuffer* begin, const OutputBuffer* end, int32_t from, int32_t to);
    // True when no buffer holds the sentinel in [offset, offset + frames) and every one holds
    // nothing else in the rest of [0, length).
    bool (*clean)(const OutputBuffer* begin, const OutputBuffer* end, int32_t offset,
                  int32_t frames, int32_t length);
};

// The loops of one build; null functions where this processor or this compiler lacks it.
SentinelLoops SentinelLoopsOf(SentinelBuild build);

// The widest build this processor runs, chosen at start.
extern const SentinelLoops g_sentinel_loops;

} // namespace qxcore
