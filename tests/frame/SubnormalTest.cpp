// QXZeroIfSubnormal: a subnormal sample or a zero of either sign becomes +0, every other bit
// pattern (the normal numbers at the edges of the subnormal range, infinities, NaN payloads)
// passes unchanged, bit for bit.
#include "QXSubnormal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float FromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

struct SubnormalCase {
    uint32_t in;
    uint32_t out;
};

const SubnormalCase CASES[] = {
    {0x00000000u, 0x00000000u},                             // +0
    {0x80000000u, 0x00000000u},                             // -0
    {0x00000001u, 0x00000000u},                             // the smallest subnormal
    {0x80000001u, 0x00000000u}, {0x007FFFFFu, 0x00000000u}, // the largest subnormal
    {0x807FFFFFu, 0x00000000u}, {0x000116C2u, 0x00000000u}, // 1e-40
    {0x800116C2u, 0x00000000u}, {0x00800000u, 0x00800000u}, // the smallest normal number
    {0x80800000u, 0x80800000u}, {0x00800001u, 0x00800001u}, {0x3F800000u, 0x3F800000u}, // 1
    {0xBE800000u, 0xBE800000u},                                                         // -0.25
    {0x7F7FFFFFu, 0x7F7FFFFFu},                             // the largest float
    {0x7F800000u, 0x7F800000u},                             // +infinity
    {0xFF800000u, 0xFF800000u}, {0x7FC00000u, 0x7FC00000u}, // NaNs keep their payloads
    {0xFF800001u, 0xFF800001u},
};

TEST(ZeroIfSubnormal, KeepsEverythingButSubnormalsBitForBit) {
    for (const SubnormalCase& c : CASES) {
        EXPECT_EQ(Bits(QXZeroIfSubnormal(FromBits(c.in))), c.out) << std::hex << "input 0x" << c.in;
    }
}

// Any bit pattern, against the standard library's classification.
TEST(ZeroIfSubnormal, AnyBitPatternAsClassified) {
    std::mt19937 random(7);
    for (int n = 0; n < 100000; ++n) {
        // Every fourth pattern has a zero exponent field, so that both outcomes are common.
        uint32_t bits = static_cast<uint32_t>(random());
        if (n % 4 == 0) {
            bits &= 0x807FFFFFu;
        }
        const float sample = FromBits(bits);
        const int kind = std::fpclassify(sample);
        const uint32_t expected = kind == FP_SUBNORMAL || kind == FP_ZERO ? 0u : bits;
        ASSERT_EQ(Bits(QXZeroIfSubnormal(FromBits(bits))), expected) << std::hex << "0x" << bits;
    }
}

} // namespace
