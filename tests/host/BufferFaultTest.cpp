// The host catches modules that leave output samples unwritten or write past the block.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace qxcore;

// frames is the block length passed to RunBlock, empty for the instance's default. faults is the
// full expected list, each fault with its pin and clock.
struct FaultCase {
    const char* name;
    const char* file;
    int blocks;
    std::optional<int32_t> frames;
    std::vector<BufferFault> faults;
};

// Lets gtest print a case by its name instead of its bytes.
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
    // The whole list is compared, so a missing, extra or misordered fault fails the test.
    EXPECT_EQ(instance.Faults(), GetParam().faults);
}

TEST_P(BufferFaultTest, ReportsNothingWhenNotChecking) {
    PluginLibrary library(GetParam().file);
    InstanceOptions options = hosttest::SmallBlocks();
    // The same modules and blocks run, but with the check off, and no fault may be recorded.
    options.checking = Checking::OFF;
    Instance instance(library, options);
    instance.Open();
    for (int block = 0; block < GetParam().blocks; ++block) {
        instance.RunBlock(GetParam().frames);
    }
    EXPECT_TRUE(instance.Faults().empty());
}

// Overrun faults carry the clock just past each block: 16 and 32 with the default blocks of 16,
// and 10 and 20 with blocks of 10.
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
    // The NaN set at sample 0 is copied through to the output by the probe.
    instance.SetValue(probe::PIN_IN, std::numeric_limits<float>::quiet_NaN(), 0);
    instance.RunBlock();
    // Index 15 is the last sample of a block of 16, so the NaN reached the end of the block
    // without being reported.
    EXPECT_TRUE(std::isnan(instance.Buffer(probe::PIN_OUT)[15]));
    EXPECT_TRUE(instance.Faults().empty());
}

// A patch checks an instance's outputs a little after the instance ran: each instance's
// faults are there, with their clocks, when the patch's block returns, wherever the instance
// stands in the patch, as when it runs alone.
TEST(BufferCheckTest, PatchFindsEveryInstancesFaultsByTheEndOfTheBlock) {
    PluginLibrary correct(HOST_PROBE_REV2_FILE);
    PluginLibrary unwritten(HOST_UNWRITTEN_FILE);
    PluginLibrary overrun(HOST_OVERRUN_FILE);
    Patch patch;
    std::vector<Instance*> patched;
    std::vector<std::unique_ptr<Instance>> alone;
    for (PluginLibrary* library :
         {&overrun, &correct, &unwritten, &correct, &correct, &unwritten, &overrun}) {
        // Each patched instance has a twin run alone with the same library, so their fault lists
        // can be compared block by block.
        patched.push_back(&patch.Add(*library, hosttest::SmallBlocks()));
        alone.push_back(std::make_unique<Instance>(*library, hosttest::SmallBlocks()));
        alone.back()->Open();
    }
    patch.Open();
    // The unwritten sample lies in block UNWRITTEN_CLOCK / 16 (counting from zero); the + 2 runs
    // that block and one more.
    const int blocks = static_cast<int>(probe::UNWRITTEN_CLOCK) / 16 + 2;
    for (int block = 0; block < blocks; ++block) {
        patch.RunBlock();
        for (size_t i = 0; i < patched.size(); ++i) {
            alone[i]->RunBlock();
            EXPECT_EQ(patched[i]->Faults(), alone[i]->Faults())
                << "instance " << i << " after block " << block;
        }
    }
    // Indices 5 and 6 are the last unwritten and overrun instances, so a patch that skipped its
    // last instances would fail here.
    EXPECT_FALSE(patched[5]->Faults().empty());
    EXPECT_FALSE(patched[6]->Faults().empty());
}

} // namespace

// The check reads samples in steps of sixteen, two per loop step: a fault must be found
// wherever it lies, in blocks of every length (shorter than a step, or not a multiple of one,
// up to past two steps) at any offset in the buffer.
TEST(BufferCheckTest, FindsFaultsInBlocksOfEveryLengthAndOffset) {
    InstanceOptions options;
    options.block_size = 40;
    // Room for the largest offset plus a full block: 13 + 40 = 53 samples, within 56.
    options.buffer_capacity = 56;
    for (const int32_t offset : {0, 3, 8, 13}) {
        for (int32_t frames = 1; frames <= options.block_size; ++frames) {
            SCOPED_TRACE("offset " + std::to_string(offset) + ", " + std::to_string(frames) +
                         " samples");
            // The last block run holds UNWRITTEN_CLOCK, because blocks start at multiples of
            // frames.
            const int blocks = static_cast<int>(probe::UNWRITTEN_CLOCK) / frames + 1;
            const auto run = [&](const char* file) {
                PluginLibrary library(file);
                auto instance = std::make_unique<Instance>(library, options);
                instance->Open();
                for (int block = 0; block < blocks; ++block) {
                    instance->RunBlock(frames, offset);
                }
                // Copies the faults out, since the instance and library end with the lambda.
                return std::vector<BufferFault>(instance->Faults());
            };
            EXPECT_TRUE(run(HOST_PROBE_REV2_FILE).empty());

            // Example: with frames 7 the fault lies UNWRITTEN_CLOCK % 7 samples into its block,
            // shifted by the buffer offset.
            const int32_t unwritten_at =
                offset + static_cast<int32_t>(probe::UNWRITTEN_CLOCK) % frames;
            EXPECT_EQ(run(HOST_UNWRITTEN_FILE),
                      (std::vector<BufferFault>{{BufferFault::UNWRITTEN, probe::PIN_OUT,
                                                 probe::UNWRITTEN_CLOCK, unwritten_at}}));

            const std::vector<BufferFault> overruns = run(HOST_OVERRUN_FILE);
            // The overrun module faults once per block, but only KEPT_FAULTS are kept.
            ASSERT_EQ(overruns.size(), std::min<size_t>(blocks, KEPT_FAULTS));
            // The first overrun is at the end of the first block. Example: frames 10 at offset 3
            // give clock 10 and buffer index 13.
            EXPECT_EQ(overruns[0], (BufferFault{BufferFault::OVERRUN, probe::PIN_OUT,
                                                static_cast<uint32_t>(frames), offset + frames}));
        }
    }
}
