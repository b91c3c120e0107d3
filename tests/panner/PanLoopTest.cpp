// The pan loops against the laws evaluated one sample at a time: every output bit, for every
// stretch length around the loops' group size, every misalignment of the buffers and inputs
// that include signed zeros, infinities, NaN and subnormal numbers. The vectorised loops must
// give exactly what the scalar expressions give, with every subnormal or zero audio and volume
// sample read as +0, and write nothing past the stretch. A NaN
// matches any NaN: which operand's payload a product carries is the compiler's choice, since
// multiplication commutes.
#include "PanLaws.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace pan_laws;

constexpr uint32_t SENTINEL = 0x7FC0BEEFu; // a NaN no law produces from these inputs
constexpr int32_t GUARD = 8;

uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

bool IsNaN(uint32_t bits) {
    return (bits & 0x7FFFFFFFu) > 0x7F800000u;
}

// Equal bits, or both NaN.
bool Same(uint32_t a, uint32_t b) {
    return a == b || (IsNaN(a) && IsNaN(b));
}

std::string Hex(uint32_t bits) {
    std::ostringstream text;
    text << "0x" << std::hex << bits;
    return text.str();
}

float FromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The Peak law as it reads: the side the signal is panned to at 1, the other faded.
PanFactors PeakByDefinition(float pan) {
    const float p = pan + pan;
    if (p >= 0.0f) {
        return {1.0f - p, 1.0f};
    }
    return {1.0f, 1.0f + p};
}

// Values that take every path through the comparisons and the arithmetic.
std::vector<float> SpecialValues() {
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    return {0.0f,
            -0.0f,
            0.25f,
            -0.25f,
            0.5f,
            -0.5f,
            1.0f,
            -1.0f,
            1e-30f,
            -1e-30f,
            tiny,
            -tiny,
            FromBits(0x007FFFFFu), // the largest subnormal
            -1e-40f,
            std::numeric_limits<float>::min(), // the smallest normal number stays as it is
            -std::numeric_limits<float>::min(),
            inf,
            -inf,
            std::numeric_limits<float>::quiet_NaN(),
            FromBits(0xFFC00001u),
            3.0e38f,
            -3.0e38f};
}

TEST(PeakFactors, EqualTheLawAsDefinedBitForBit) {
    std::vector<float> pans = SpecialValues();
    std::mt19937 random(5);
    for (int n = 0; n < 100000; ++n) {
        pans.push_back(FromBits(static_cast<uint32_t>(random()))); // any bit pattern
    }
    for (float pan : pans) {
        const PanFactors fast = PeakFactors(pan);
        const PanFactors defined = PeakByDefinition(pan);
        ASSERT_TRUE(Same(Bits(fast.left), Bits(defined.left)))
            << "left " << Hex(Bits(fast.left)) << " for pan " << Hex(Bits(pan));
        ASSERT_TRUE(Same(Bits(fast.right), Bits(defined.right)))
            << "right " << Hex(Bits(fast.right)) << " for pan " << Hex(Bits(pan));
    }
}

// Five host buffers, each at its own misalignment, with guards on both sides of the outputs.
struct Stretch {
    std::vector<float> in;
    std::vector<float> volume;
    std::vector<float> pan;
    std::vector<float> left;
    std::vector<float> right;
    int32_t input_offset;
    int32_t output_offset;

    PanBuffers Buffers() {
        return {in.data() + input_offset, volume.data() + input_offset + 1,
                pan.data() + input_offset + 2, left.data() + output_offset,
                right.data() + output_offset + 3};
    }
};

Stretch MakeStretch(int32_t count, int32_t input_offset, int32_t output_offset,
                    std::mt19937& random) {
    const std::vector<float> special = SpecialValues();
    std::uniform_real_distribution<float> audio(-1.0f, 1.0f);
    std::uniform_real_distribution<float> control(-0.7f, 0.7f);
    const auto draw = [&](std::uniform_real_distribution<float>& usual) {
        return random() % 8 == 0 ? special[random() % special.size()] : usual(random);
    };
    const auto size = static_cast<size_t>(count + 2 * GUARD);
    Stretch s{{}, {}, {}, {}, {}, input_offset, output_offset};
    for (std::vector<float>* input : {&s.in, &s.volume, &s.pan}) {
        for (size_t i = 0; i < size; ++i) {
            input->push_back(draw(input == &s.in ? audio : control));
        }
    }
    s.left.assign(size, FromBits(SENTINEL));
    s.right.assign(size, FromBits(SENTINEL));
    return s;
}

struct Law {
    const char* name;
    int16_t mode;
    PanFactors (*factors)(float);
    bool per_sample_only; // Peak takes no gains per stretch
};

const Law LAWS[] = {
    {"Balanced", PAN_BALANCED, BalancedFactors, false},
    {"Peak", PAN_PEAK, PeakFactors, true},
    {"Analogue", PAN_ANALOGUE, AnalogueFactors, false},
};

// An audio or volume sample as the loops read it: a subnormal one or a zero of either sign is
// +0. The pan is only ever added to, never multiplied while it may be subnormal, and is read as
// it is.
float AsRead(float sample) {
    const int kind = std::fpclassify(sample);
    return kind == FP_SUBNORMAL || kind == FP_ZERO ? 0.0f : sample;
}

// The outputs sample by sample: A = in x volume times each factor, or with static controls the
// input times the gains taken from the first sample's controls.
void PanOneByOne(const Law& law, bool streamingControls, const PanBuffers& b, int32_t count,
                 std::vector<uint32_t>& left, std::vector<uint32_t>& right) {
    const bool static_gains = !streamingControls && !law.per_sample_only;
    const PanFactors first = law.factors(b.pan[0]);
    const float volume = AsRead(b.volume[0]);
    const PanFactors gains{first.left * volume, first.right * volume};
    for (int32_t n = 0; n < count; ++n) {
        const float in = AsRead(b.in[n]);
        if (static_gains) {
            left.push_back(Bits(in * gains.left));
            right.push_back(Bits(in * gains.right));
        } else {
            const float a = in * AsRead(b.volume[n]);
            const PanFactors factors = law.factors(b.pan[n]);
            left.push_back(Bits(a * factors.left));
            right.push_back(Bits(a * factors.right));
        }
    }
}

::testing::AssertionResult OutputMatches(const char* side, const std::vector<float>& buffer,
                                         int32_t begin, const std::vector<uint32_t>& expected) {
    for (size_t i = 0; i < buffer.size(); ++i) {
        const auto n = static_cast<int64_t>(i) - begin;
        const bool inside = n >= 0 && n < static_cast<int64_t>(expected.size());
        const uint32_t want = inside ? expected[static_cast<size_t>(n)] : SENTINEL;
        if (inside ? !Same(Bits(buffer[i]), want) : Bits(buffer[i]) != want) {
            return ::testing::AssertionFailure()
                   << side << " at sample " << n << ": " << Hex(Bits(buffer[i])) << " instead of "
                   << Hex(want);
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(PanStretch, EveryLawAndLengthMatchesTheSampleBySampleEvaluation) {
    std::mt19937 random(11);
    for (const Law& law : LAWS) {
        for (bool streaming : {false, true}) {
            for (int32_t count = 1; count <= 70; ++count) {
                for (int32_t offset = 0; offset < 4; ++offset) {
                    SCOPED_TRACE(::testing::Message()
                                 << law.name << (streaming ? " streaming" : " static") << ", count "
                                 << count << ", offset " << offset);
                    Stretch s = MakeStretch(count, offset, (offset * 3) % 4, random);
                    const PanBuffers buffers = s.Buffers();
                    std::vector<uint32_t> left;
                    std::vector<uint32_t> right;
                    PanOneByOne(law, streaming, buffers, count, left, right);
                    PanStretch(law.mode, streaming, buffers, count);
                    ASSERT_TRUE(OutputMatches("left", s.left, s.output_offset, left));
                    ASSERT_TRUE(OutputMatches("right", s.right, s.output_offset + 3, right));
                }
            }
        }
    }
}

TEST(PanStretch, UnknownLawWritesNothing) {
    std::mt19937 random(13);
    for (int16_t mode : {int16_t{-1}, int16_t{3}, int16_t{1000}}) {
        Stretch s = MakeStretch(40, 0, 0, random);
        PanStretch(mode, true, s.Buffers(), 40);
        PanStretch(mode, false, s.Buffers(), 40);
        EXPECT_TRUE(OutputMatches("left", s.left, 0, {}));
        EXPECT_TRUE(OutputMatches("right", s.right, 3, {}));
    }
}

} // namespace
