// The host catches modules that leave output samples unwritten or write past the block.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace qxcore;

struct FaultCase {
    const char* name;
    const char* file;
    int blocks;
    std::optional<int32_t> frames;
    std::vector<BufferFault> faults;
};

void PrintTo(const FaultCase& param, std::ostream* out) {
    *out << param.name;
}

class BufferFaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(BufferFaultTest, ReportsEachFaultWithPinAndClock) {
    PluginLibrary library(GetParam().file);
    Instance instance(library, hosttest::SmallBlocks());
    instance.Open();
    instance.SetValue(probe::PIN_IN, 0.5f, 7); // splits the first block at an event
    for (int block = 0; block < GetParam().blocks; ++block) {
        instance.RunBlock(GetParam().frames);
    }
    EXPECT_EQ(instance.Faults(), GetParam().faults);
}

TEST_P(BufferFaultTest, ReportsNothingWhenNotChecking) {
    PluginLibrary library(GetParam().file);
    InstanceOptions options = hosttest::SmallBlocks();
    options.checking = Checking::OFF;
    Instance instance(library, options);
    instance.Open();
    for (int block = 0; block < GetParam().blocks; ++block) {
        instance.RunBlock(GetParam().frames);
    }
    EXPECT_TRUE(instance.Faults().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Modules, BufferFaultTest,
    testing::Values(FaultCase{"Correct", HOST_PROBE_REV2_FILE, 3, {}, {}},
                    FaultCase{"UnwrittenSample",
                              HOST_UNWRITTEN_FILE,
                              3,
                              {},
                              {{BufferFault::UNWRITTEN, probe::PIN_OUT, probe::UNWRITTEN_CLOCK}}},
                    FaultCase{"WritePastTheBlock",
                              HOST_OVERRUN_FILE,
                              2,
                              {},
                              {{BufferFault::OVERRUN, probe::PIN_OUT, 16},
                               {BufferFault::OVERRUN, probe::PIN_OUT, 32}}},
                    FaultCase{"WritePastAShortBlock",
                              HOST_OVERRUN_FILE,
                              2,
                              10,
                              {{BufferFault::OVERRUN, probe::PIN_OUT, 10},
                               {BufferFault::OVERRUN, probe::PIN_OUT, 20}}}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(BufferCheckTest, ANaNTheModuleWritesIsNoFault) {
    PluginLibrary library(HOST_PROBE_REV1_FILE);
    Instance instance(library, hosttest::SmallBlocks());
    instance.Open();
    instance.SetValue(probe::PIN_IN, std::numeric_limits<float>::quiet_NaN(), 0);
    instance.RunBlock();
    EXPECT_TRUE(std::isnan(instance.Buffer(probe::PIN_OUT)[15]));
    EXPECT_TRUE(instance.Faults().empty());
}

} // namespace
