// Input changes: held by the host, delivered with the block that contains them, and visible in
// the input's buffer and the module's output from their own sample on.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace qxcore;
using hosttest::Samples;
using hosttest::Step;

// A stream whose sample tells its own clock.
void Ramp(uint32_t clock, float* samples, int32_t count) {
    // Each sample is its own clock divided by 100, so any sample shows where it was taken. For
    // example, a block that starts at clock 16 has 0.19 at index 3.
    for (int32_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(clock + static_cast<uint32_t>(i)) / 100.0f;
    }
}

// The value that Ramp writes for one clock, used to build expected buffers without running a
// stream.
float RampAt(uint32_t clock) {
    return static_cast<float>(clock) / 100.0f;
}

// An opened revision-2 probe with blocks of 16 samples.
class InputTest : public testing::Test {
protected:
    // The instance is opened before each test body, so every SetValue, SetStream and SetChoice
    // below acts on an open instance.
    void SetUp() override { m_instance.Open(); }

    // Both helpers read 16 samples, which is one whole block of the fixture.
    std::vector<float> In() const { return Samples(m_instance.Buffer(probe::PIN_IN), 16); }
    std::vector<float> Out() const { return Samples(m_instance.Buffer(probe::PIN_OUT), 16); }

    PluginLibrary m_library{HOST_PROBE_REV2_FILE};
    Instance m_instance{m_library, hosttest::SmallBlocks()};
};

// Clock 21 lies in the second block (clocks 16 to 31), at index 21 − 16 = 5. So the first block
// stays at 0 and reports no status, and the change and its status arrive with the second block.
TEST_F(InputTest, StaticValueTakesEffectAtItsSample) {
    m_instance.SetValue(probe::PIN_IN, 0.5f, 21);
    m_instance.RunBlock();
    EXPECT_EQ(In(), Step(16, 16, 0.0f, 0.0f));
    EXPECT_TRUE(m_instance.StatusMessages().empty()) << "delivered before its block";

    m_instance.RunBlock();
    EXPECT_EQ(In(), Step(16, 5, 0.0f, 0.5f));
    EXPECT_EQ(Out(), Step(16, 5, 0.0f, 0.5f));
    EXPECT_EQ(m_instance.StatusMessages(),
              (std::vector<StatusMessage>{{probe::PIN_OUT, PIN_STATIC, 21}}));

    // In the third block the value is held from index 0, and no new status is expected.
    m_instance.RunBlock();
    EXPECT_EQ(Out(), Step(16, 0, 0.0f, 0.5f));
}

// The stream starts at clock 8, and its status is reported once, not once per block. The second
// block (clocks 16 to 31) is taken entirely from the stream, in both In and Out.
TEST_F(InputTest, StreamFillsEveryBlockFromItsSample) {
    m_instance.SetStream(probe::PIN_IN, Ramp, 8);
    m_instance.RunBlock();
    m_instance.RunBlock();
    std::vector<float> expected(16);
    for (uint32_t i = 0; i < 16; ++i) {
        expected[i] = RampAt(16 + i);
    }
    EXPECT_EQ(In(), expected);
    EXPECT_EQ(Out(), expected);
    EXPECT_EQ(m_instance.StatusMessages(),
              (std::vector<StatusMessage>{{probe::PIN_OUT, PIN_STREAMING, 8}}));
}

// The changes are made out of order (clocks 11, 2, 6). They are applied in clock order, and their
// statuses come in clock order too.
TEST_F(InputTest, ChangesInOneBlockFollowEachOtherAtTheirSamples) {
    m_instance.SetValue(probe::PIN_IN, 0.75f, 11);
    m_instance.SetValue(probe::PIN_IN, 0.25f, 2);
    m_instance.SetStream(probe::PIN_IN, Ramp, 6);
    m_instance.RunBlock();

    // Indices 0 and 1 come before clock 2 and keep 0. Indices 2 to 5 hold 0.25 until the stream
    // takes over at clock 6.
    std::vector<float> expected = {0.0f, 0.0f, 0.25f, 0.25f, 0.25f, 0.25f};
    for (uint32_t clock = 6; clock < 11; ++clock) {
        expected.push_back(RampAt(clock));
    }
    // The stream covers clocks 6 to 10. The resize fills indices 11 to 15 with the value set at
    // clock 11.
    expected.resize(16, 0.75f);
    EXPECT_EQ(In(), expected);
    EXPECT_EQ(m_instance.StatusMessages(), (std::vector<StatusMessage>{
                                               {probe::PIN_OUT, PIN_STATIC, 2},
                                               {probe::PIN_OUT, PIN_STREAMING, 6},
                                               {probe::PIN_OUT, PIN_STATIC, 11},
                                           }));
}

// Both changes fall on clock 5. The value made second wins in the buffer, yet both statuses are
// delivered in the order they were made.
TEST_F(InputTest, ChangesAtOneSampleArriveInTheOrderTheyWereMade) {
    m_instance.SetStream(probe::PIN_IN, Ramp, 5);
    m_instance.SetValue(probe::PIN_IN, 0.25f, 5);
    m_instance.RunBlock();
    EXPECT_EQ(In(), Step(16, 5, 0.0f, 0.25f));
    EXPECT_EQ(m_instance.StatusMessages(), (std::vector<StatusMessage>{
                                               {probe::PIN_OUT, PIN_STREAMING, 5},
                                               {probe::PIN_OUT, PIN_STATIC, 5},
                                           }));
}

// Out is In plus the choice (the probe's about text says "Out = In + Choice"). So Out is 0.5 up to
// index 12 and 2.5 from there, with choice 2.
TEST_F(InputTest, ChoiceTakesEffectAtItsSample) {
    m_instance.SetValue(probe::PIN_IN, 0.5f, 0);
    m_instance.SetChoice(probe::PIN_CHOICE, 2, 12);
    m_instance.RunBlock();
    EXPECT_EQ(Out(), Step(16, 12, 0.5f, 2.5f));
}

// The second 5-sample block covers clocks 5 to 9, so the change at clock 7 lands at index 2 and
// the clock ends at 10.
TEST_F(InputTest, ShortBlocksPlaceChangesByTheirClock) {
    m_instance.RunBlock(5);
    m_instance.SetValue(probe::PIN_IN, 0.5f, 7);
    m_instance.RunBlock(5);
    EXPECT_EQ(m_instance.Clock(), 10u);
    EXPECT_EQ(Samples(m_instance.Buffer(probe::PIN_OUT), 5), Step(5, 2, 0.0f, 0.5f));
}

// The frame requires non-empty blocks: the host does not call the module for an empty one.
TEST_F(InputTest, EmptyBlockKeepsTheClockAndTheChangesWaiting) {
    // This change at clock 0 must survive the empty block and arrive with the next full one.
    m_instance.SetValue(probe::PIN_IN, 0.5f, 0);
    // The empty block must leave no trace: the clock stays at 0, no block counts as processed, and
    // no status or fault is recorded.
    m_instance.RunBlock(0);
    EXPECT_EQ(m_instance.Clock(), 0u);
    EXPECT_EQ(m_instance.BlocksProcessed(), 0);
    EXPECT_TRUE(m_instance.StatusMessages().empty());
    EXPECT_TRUE(m_instance.Faults().empty());

    // The waiting change arrives here, and it is reported once.
    m_instance.RunBlock();
    EXPECT_EQ(m_instance.StatusMessages().size(), 1u);
}

// Pin 6 is used as a plain input: its buffer switches at sample 3, and the probe reads 0.5 back
// from it when asked through CODE_READ_VALUE.
TEST(DuplicatedPinTest, Revision2ExtraPinsGetHostFedBuffers) {
    PluginLibrary library(HOST_PROBE_REV2_FILE);
    Instance instance(library, hosttest::SmallBlocks(7));
    instance.Open();
    instance.SetValue(6, 0.5f, 3);
    hosttest::Ask(instance, 8, probe::CODE_READ_VALUE, 6);
    instance.RunBlock();
    EXPECT_EQ(Samples(instance.Buffer(6), 16), Step(16, 3, 0.0f, 0.5f));
    EXPECT_EQ(hosttest::FloatFromBits(hosttest::LastEcho(instance, probe::CODE_READ_VALUE)->ptr),
              0.5f);
}

TEST(DuplicatedPinTest, Revision1AliasPinsTakeEventsForTheLastDescribedPin) {
    // Pins past the described ones repeat the last one, the host-value pin: an entry sent to
    // alias pin 5 comes back as that pin's value.
    PluginLibrary library(HOST_PROBE_REV1_FILE);
    // A choice of 3 at clock 4 is sent to pin 5. The module's last request must name PIN_VALUE
    // with that 3.
    Instance instance(library, hosttest::SmallBlocks(6));
    instance.Open();
    instance.SetChoice(5, 3, 4);
    instance.RunBlock();
    // The request made last by the module during the block is the one expected to carry the echo.
    const HostRequest& request = instance.Requests().back();
    EXPECT_EQ(request.opcode, HOST_PIN_VALUE);
    EXPECT_EQ(request.index, probe::PIN_VALUE);
    EXPECT_EQ(request.value, 3);
}

// name labels the generated test, and action performs one refused call on an instance that is
// already open and has run one block.
struct Misuse {
    const char* name;
    std::function<void(Instance&)> action;
};

// Lets googletest print a parameter by its name.
void PrintTo(const Misuse& param, std::ostream* out) {
    *out << param.name;
}

class MisuseTest : public testing::TestWithParam<Misuse> {};

// After one block the clock is 16. A refused call must throw, leave the clock alone and queue
// nothing. The next block then reports no status, and the probe must answer
// DISPATCH_EVENT_LIST_EMPTY with 1.
TEST_P(MisuseTest, IsRefusedAndLeavesNothingQueued) {
    PluginLibrary library(HOST_PROBE_REV2_FILE);
    Instance instance(library, hosttest::SmallBlocks());
    instance.Open();
    instance.RunBlock();
    EXPECT_THROW(GetParam().action(instance), std::invalid_argument);
    EXPECT_EQ(instance.Clock(), 16u);

    instance.RunBlock();
    EXPECT_TRUE(instance.StatusMessages().empty());
    EXPECT_EQ(instance.Dispatch(DISPATCH_EVENT_LIST_EMPTY), 1);
}

// Clock 16 is the earliest clock accepted here, so 15, 3 and 0 lie before it. Pin 5 and pin −1
// fall outside an instance made with SmallBlocks(), and 17 exceeds the 16-sample block.
INSTANTIATE_TEST_SUITE_P(
    Inputs, MisuseTest,
    testing::Values(
        Misuse{"ValueBeforeTheClock", [](Instance& i) { i.SetValue(probe::PIN_IN, 1.0f, 15); }},
        Misuse{"ValueOnAnOutput", [](Instance& i) { i.SetValue(probe::PIN_OUT, 1.0f, 16); }},
        Misuse{"ValueOnAListPin", [](Instance& i) { i.SetValue(probe::PIN_CHOICE, 1.0f, 16); }},
        Misuse{"ValuePastThePins", [](Instance& i) { i.SetValue(5, 1.0f, 16); }},
        Misuse{"StreamWithoutSignal", [](Instance& i) { i.SetStream(probe::PIN_IN, {}, 16); }},
        Misuse{"StreamBeforeTheClock", [](Instance& i) { i.SetStream(probe::PIN_IN, Ramp, 3); }},
        Misuse{"ChoicePastThePins", [](Instance& i) { i.SetChoice(5, 0, 16); }},
        Misuse{"ChoiceOnANegativePin", [](Instance& i) { i.SetChoice(-1, 0, 16); }},
        Misuse{"ChoiceBeforeTheClock", [](Instance& i) { i.SetChoice(probe::PIN_CHOICE, 1, 0); }},
        Misuse{"BlockPastTheBlockSize", [](Instance& i) { i.RunBlock(17); }},
        Misuse{"NegativeBlock", [](Instance& i) { i.RunBlock(-1); }},
        Misuse{"BufferOfAListPin", [](Instance& i) { i.Buffer(probe::PIN_CHOICE); }}),
    [](const testing::TestParamInfo<Misuse>& info) { return info.param.name; });

} // namespace
