// A module that asks to sleep is skipped until one of its inputs changes, then resumed at the
// block that carries the change.
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace qxcore;
using hosttest::Samples;
using hosttest::Step;

// The sleeper (revision 1) asks to sleep after every process call while In does not stream
// and no event is queued.
class SleepTest : public testing::Test {
protected:
    void SetUp() override { m_instance.Open(); }

    std::vector<float> Out() const { return Samples(m_instance.Buffer(probe::PIN_OUT), 16); }

    PluginLibrary m_library{HOST_SLEEPER_FILE};
    Instance m_instance{m_library, hosttest::SmallBlocks()};
};

TEST_F(SleepTest, SkipsBlocksAndHoldsTheLastOutputSample) {
    m_instance.SetValue(probe::PIN_IN, 0.25f, 0);
    m_instance.SetValue(probe::PIN_IN, 0.75f, 9);
    m_instance.RunBlock();
    EXPECT_EQ(m_instance.SleepRequests(), 1);
    EXPECT_TRUE(m_instance.Asleep());

    m_instance.RunBlock();
    m_instance.RunBlock();
    EXPECT_EQ(m_instance.BlocksProcessed(), 1);
    EXPECT_EQ(m_instance.BlocksSkipped(), 2);
    EXPECT_EQ(m_instance.SleepRequests(), 1) << "a skipped module was called";
    EXPECT_EQ(Out(), Step(16, 0, 0.0f, 0.75f));
    EXPECT_EQ(m_instance.Clock(), 48u);
    EXPECT_TRUE(m_instance.Faults().empty());
}

// The held sample is the last one the module wrote, however short the blocks before the skip:
// an empty block writes nothing, and a one-sample block's sample is the one held.
struct HoldCase {
    const char* name;
    std::vector<std::pair<uint32_t, float>> changes; // In takes the value from the clock on
    std::vector<int32_t> blocks;                     // run before the skipped one
};

void PrintTo(const HoldCase& param, std::ostream* out) {
    *out << param.name;
}

class HeldOutputTest : public testing::TestWithParam<HoldCase> {};

TEST_P(HeldOutputTest, HoldsTheLastSampleWritten) {
    PluginLibrary library(HOST_SLEEPER_FILE);
    Instance instance(library, hosttest::SmallBlocks());
    instance.Open();
    for (const auto& [clock, value] : GetParam().changes) {
        instance.SetValue(probe::PIN_IN, value, clock);
    }
    for (const int32_t frames : GetParam().blocks) {
        instance.RunBlock(frames);
    }
    const int64_t skipped = instance.BlocksSkipped();
    instance.RunBlock();
    ASSERT_EQ(instance.BlocksSkipped(), skipped + 1);
    EXPECT_EQ(Samples(instance.Buffer(probe::PIN_OUT), 16), Step(16, 0, 0.0f, 0.75f));
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, HeldOutputTest,
    testing::Values(HoldCase{"OneSample", {{0, 0.75f}}, {1}},
                    HoldCase{"EmptyAfterAFullBlock", {{0, 0.25f}, {15, 0.75f}}, {16, 0}},
                    HoldCase{"OneSampleAfterAFullBlock", {{0, 0.25f}, {16, 0.75f}}, {16, 1}},
                    HoldCase{"EmptyAfterOneSample", {{0, 0.25f}, {16, 0.75f}}, {16, 1, 0}},
                    HoldCase{"EmptyFirst", {{0, 0.75f}}, {0, 16}}),
    [](const testing::TestParamInfo<HoldCase>& info) { return info.param.name; });

TEST_F(SleepTest, ChangeAtABlocksFirstSampleWakesThatBlockNotTheOneBefore) {
    m_instance.RunBlock();
    m_instance.SetValue(probe::PIN_IN, 0.5f, 32);
    m_instance.RunBlock();
    EXPECT_EQ(m_instance.BlocksSkipped(), 1);
    m_instance.RunBlock();
    EXPECT_EQ(m_instance.BlocksProcessed(), 2);
    EXPECT_EQ(Out(), Step(16, 0, 0.0f, 0.5f));
}

TEST_F(SleepTest, ResumesAtTheBlockCarryingAnInputChange) {
    m_instance.SetValue(probe::PIN_IN, 0.25f, 0);
    m_instance.RunBlock();
    m_instance.SetValue(probe::PIN_IN, 0.75f, 56);
    m_instance.RunBlock();
    m_instance.RunBlock();
    EXPECT_EQ(m_instance.BlocksSkipped(), 2) << "woken before the change's block";
    const size_t requests_before = m_instance.Requests().size();

    m_instance.RunBlock();
    EXPECT_EQ(m_instance.BlocksProcessed(), 2);
    // The module re-reads the clock on resume; had it kept its own, the change would land
    // 32 samples late.
    const HostRequest& resume = m_instance.Requests().at(requests_before);
    EXPECT_EQ(resume.opcode, HOST_SAMPLE_CLOCK);
    EXPECT_EQ(resume.host_clock, 48u);
    EXPECT_EQ(Out(), Step(16, 8, 0.25f, 0.75f));
    EXPECT_EQ(m_instance.SleepRequests(), 2);
    EXPECT_TRUE(m_instance.Asleep());
}

TEST_F(SleepTest, StreamingInputKeepsItAwake) {
    m_instance.SetStream(
        probe::PIN_IN,
        [](uint32_t, float* samples, int32_t count) { std::fill(samples, samples + count, 0.5f); },
        0);
    for (int block = 0; block < 3; ++block) {
        m_instance.RunBlock();
    }
    EXPECT_EQ(m_instance.SleepRequests(), 0);
    EXPECT_EQ(m_instance.BlocksProcessed(), 3);
    EXPECT_EQ(m_instance.BlocksSkipped(), 0);
}

TEST(SleepRequestTest, AnyModuleAskingIsSkippedFromTheNextBlock) {
    PluginLibrary library(HOST_PROBE_REV2_FILE);
    Instance instance(library, hosttest::SmallBlocks());
    instance.Open();
    hosttest::Ask(instance, 4, HOST_REQUEST_SLEEP);
    instance.RunBlock();
    hosttest::Ask(instance, 20, HOST_SAMPLE_CLOCK);
    instance.RunBlock();
    EXPECT_EQ(instance.BlocksProcessed(), 1);
    EXPECT_EQ(instance.BlocksSkipped(), 1);
    EXPECT_FALSE(hosttest::LastEcho(instance, HOST_SAMPLE_CLOCK)) << "a sleeping module ran";
}

} // namespace
