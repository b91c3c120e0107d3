// Subnormal input samples read as zeros.
//
// A float multiplication with a subnormal operand (magnitude below 2^-126, about 1.2e-38, and
// not 0) leaves the processor's fast path: on x86 it costs around a hundred times a normal one,
// so a module whose gain stage is fed subnormals by a decaying upstream signal can take a
// hundred times its usual share of a block. The cure hosts use, the processor's
// flush-to-zero and denormals-are-zero modes, belongs to the host's thread: a module must not
// touch the floating-point control state. So a module's loop reads each sample it multiplies
// through QXZeroIfSubnormal.
//
// It works on the bits, with no branch, in three vector operations (and, compare, and-not), so
// a loop that uses it still vectorises. Keeping the sign of the zero would take two more
// operations per sample, which in the panner's per-sample loop cost a quarter of its speed; so a
// negative zero reads as +0 too, which changes nothing but the sign of a zero result.
#pragma once

#include <cstdint>
#include <cstring>

// +0 for a subnormal sample or a zero of either sign; any other sample (normal numbers,
// infinities, NaN) bit for bit as it is.
inline float QXZeroIfSubnormal(float sample) {
    uint32_t bits;
    std::memcpy(&bits, &sample, sizeof bits);
    // All ones where the exponent field is 0, else 0.
    const uint32_t tiny = 0u - static_cast<uint32_t>((bits & 0x7F800000u) == 0);
    bits &= ~tiny;
    float kept;
    std::memcpy(&kept, &bits, sizeof kept);
    return kept;
}
