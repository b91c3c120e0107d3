// Each build of the output check's loops that this processor runs (the baseline always, AVX2 and
// AVX-512 where it has them) fills exactly the samples it is given and finds one wrong sample
// wherever it lies: a block runs only the widest build, so only here are the others tried.
#include "SentinelLoops.h"
#include "qxcore/Sentinel.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

namespace qxcore {

const char* Name(SentinelBuild build) {
    switch (build) {
    case SentinelBuild::BASELINE:
        return "Baseline";
    case SentinelBuild::AVX2:
        return "Avx2";
    case SentinelBuild::AVX512:
        return "Avx512";
    }
    return "Unknown";
}

void PrintTo(SentinelBuild build, std::ostream* out) {
    *out << Name(build);
}

} // namespace qxcore

namespace {

using namespace qxcore;

constexpr int32_t LENGTH = 72; // past four steps of sixteen, and not a multiple of one
constexpr float WRITTEN = 0.25f;

class SentinelLoopsTest : public testing::TestWithParam<SentinelBuild> {
protected:
    void SetUp() override {
        m_loops = SentinelLoopsOf(GetParam());
        if (!m_loops.fill) {
            GTEST_SKIP() << "this processor lacks the build";
        }
    }

    // Two outputs, each with one sample past its end that no loop may touch.
    std::array<std::vector<float>, 2> m_samples{std::vector<float>(LENGTH + 1, WRITTEN),
                                                std::vector<float>(LENGTH + 1, WRITTEN)};
    std::array<OutputBuffer, 2> m_outputs{{{0, m_samples[0].data()}, {1, m_samples[1].data()}}};
    SentinelLoops m_loops;
};

TEST_P(SentinelLoopsTest, FillsExactlyTheRangeItIsGiven) {
    for (int32_t from = 0; from < LENGTH; from += 5) {
        for (int32_t to = from; to <= LENGTH; ++to) {
            for (std::vector<float>& samples : m_samples) {
                std::fill(samples.begin(), samples.end(), WRITTEN);
            }
            m_loops.fill(m_outputs.data(), m_outputs.data() + m_outputs.size(), from, to);
            for (const std::vector<float>& samples : m_samples) {
                for (int32_t i = 0; i <= LENGTH; ++i) {
                    ASSERT_EQ(IsSentinel(samples[i]), i >= from && i < to)
                        << "sample " << i << " of a fill of [" << from << ", " << to << ")";
                }
            }
        }
    }
}

// A correct buffer is clean; one sample turned wrong, inside the block (the sentinel) or outside
// (a written sample), in either output, makes it unclean.
TEST_P(SentinelLoopsTest, FindsOneWrongSampleAnywhere) {
    for (const int32_t offset : {0, 3, 16, 21}) {
        for (int32_t frames = 1; offset + frames <= LENGTH - 16; ++frames) {
            const auto correct = [&](int32_t i) {
                return i >= offset && i < offset + frames ? WRITTEN : SentinelSample();
            };
            for (std::vector<float>& samples : m_samples) {
                for (int32_t i = 0; i < LENGTH; ++i) {
                    samples[i] = correct(i);
                }
            }
            const std::string block =
                "block [" + std::to_string(offset) + ", " + std::to_string(offset + frames) + ")";
            const auto clean = [&] {
                return m_loops.clean(m_outputs.data(), m_outputs.data() + m_outputs.size(), offset,
                                     frames, LENGTH);
            };
            ASSERT_TRUE(clean()) << block;
            for (std::vector<float>& samples : m_samples) {
                for (int32_t i = 0; i < LENGTH; ++i) {
                    samples[i] = IsSentinel(correct(i)) ? WRITTEN : SentinelSample();
                    ASSERT_FALSE(clean()) << block << ", sample " << i << " wrong";
                    samples[i] = correct(i);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, SentinelLoopsTest,
                         testing::Values(SentinelBuild::BASELINE, SentinelBuild::AVX2,
                                         SentinelBuild::AVX512),
                         [](const testing::TestParamInfo<SentinelBuild>& info) {
                             return std::string(Name(info.param));
                         });

} // namespace
