// Modules patched output to input: statuses travel as events, samples through the shared
// buffer.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using namespace qxcore;
using hosttest::Ask;
using hosttest::LastEcho;
using hosttest::Samples;
using hosttest::Step;

// A revision-1 probe feeding a revision-2 probe in a patch.
class PatchTest : public testing::Test {
protected:
    // Members are built in declaration order: both libraries and m_patch come before the two
    // references, so the initialiser list can already add to m_patch. The Instance references that
    // Add returns are kept for the tests.
    PatchTest()
        : m_source(m_patch.Add(m_rev1, hosttest::SmallBlocks())),
          m_destination(m_patch.Add(m_rev2, hosttest::SmallBlocks())) {}

    PluginLibrary m_rev1{HOST_PROBE_REV1_FILE};
    PluginLibrary m_rev2{HOST_PROBE_REV2_FILE};
    Patch m_patch;
    Instance& m_source;
    Instance& m_destination;
};

// Once the patch is open, the destination's In reads the source's Out buffer itself. The change at
// clock 20 shows in the second block at index 4, and the status arrives with the same clock.
TEST_F(PatchTest, StatusArrivesAtTheSameClockAndSamplesThroughTheSourceBuffer) {
    m_patch.Connect(m_source, probe::PIN_OUT, m_destination, probe::PIN_IN);
    m_patch.Open();
    EXPECT_EQ(m_destination.Buffer(probe::PIN_IN), m_source.Buffer(probe::PIN_OUT));

    m_source.SetValue(probe::PIN_IN, 0.5f, 20);
    m_patch.RunBlock();
    m_patch.RunBlock();
    EXPECT_EQ(m_destination.StatusMessages(),
              (std::vector<StatusMessage>{{probe::PIN_OUT, PIN_STATIC, 20}}));
    EXPECT_EQ(Samples(m_destination.Buffer(probe::PIN_OUT), 16), Step(16, 4, 0.0f, 0.5f));
}

// A re-announced status reaches the input only when it changes what the input sees: another
// status, or for a static output another value at the change's sample.
TEST_F(PatchTest, RepeatedStatusReachesTheInputOnlyWhenItChangesSomething) {
    m_patch.Connect(m_source, probe::PIN_OUT, m_destination, probe::PIN_IN);
    m_patch.Open();
    // The stream is constant, so the re-announced stream differs only in status, never in samples.
    const auto stream = [](uint32_t, float* samples, int32_t count) {
        std::fill(samples, samples + count, 0.125f);
    };
    m_source.SetValue(probe::PIN_IN, 0.5f, 0);
    m_source.SetValue(probe::PIN_IN, 0.5f, 20);  // the same value again: not forwarded
    m_source.SetValue(probe::PIN_IN, 0.25f, 40); // another value
    m_source.SetStream(probe::PIN_IN, stream, 60);
    m_source.SetStream(probe::PIN_IN, stream, 80); // streaming again: not forwarded
    m_source.SetValue(probe::PIN_IN, 0.25f, 100);  // static again, at the old value
    // Eight 16-sample blocks cover clocks 0 to 127, which reach every change up to clock 100.
    for (int block = 0; block < 8; ++block) {
        m_patch.RunBlock();
    }
    // The destination's Out takes the status of its In at every status event there.
    EXPECT_EQ(m_source.StatusMessages().size(), 6u);
    // The source reports all six changes. Only four reach the destination: clock 20 repeats 0.5
    // and clock 80 repeats streaming. Clock 100 passes although its value 0.25 is not new, because
    // the status turns from streaming back to static.
    EXPECT_EQ(m_destination.StatusMessages(),
              (std::vector<StatusMessage>{{probe::PIN_OUT, PIN_STATIC, 0},
                                          {probe::PIN_OUT, PIN_STATIC, 40},
                                          {probe::PIN_OUT, PIN_STREAMING, 60},
                                          {probe::PIN_OUT, PIN_STATIC, 100}}));
}

// The chain is source to destination to last. The stream writes clock + i, and the second block
// covers clocks 16 to 31, so last's Out must read 16 to 31 after two hops. Its status keeps the
// stream's starting clock, 3.
TEST_F(PatchTest, StreamTravelsDownAChain) {
    Instance& last = m_patch.Add(m_rev1, hosttest::SmallBlocks());
    m_patch.Connect(m_source, probe::PIN_OUT, m_destination, probe::PIN_IN);
    m_patch.Connect(m_destination, probe::PIN_OUT, last, probe::PIN_IN);
    m_patch.Open();
    m_source.SetStream(
        probe::PIN_IN,
        [](uint32_t clock, float* samples, int32_t count) {
            for (int32_t i = 0; i < count; ++i) {
                samples[i] = static_cast<float>(clock) + static_cast<float>(i);
            }
        },
        3);
    m_patch.RunBlock();
    m_patch.RunBlock();

    std::vector<float> expected(16);
    for (int32_t i = 0; i < 16; ++i) {
        expected[static_cast<size_t>(i)] = static_cast<float>(16 + i);
    }
    EXPECT_EQ(Samples(last.Buffer(probe::PIN_OUT), 16), expected);
    EXPECT_EQ(last.StatusMessages(),
              (std::vector<StatusMessage>{{probe::PIN_OUT, PIN_STREAMING, 3}}));
}

// The patched source Out and destination In must be answered with 1, and the unpatched destination
// Out with 0. Each answer returns as a HOST_PIN_OUTPUT request whose value names the query.
TEST_F(PatchTest, QueryAnswersTrueForPatchedPins) {
    m_patch.Connect(m_source, probe::PIN_OUT, m_destination, probe::PIN_IN);
    m_patch.Open();
    Ask(m_source, 1, HOST_PIN_QUERY, probe::PIN_OUT);
    Ask(m_destination, 1, HOST_PIN_QUERY, probe::PIN_IN);
    Ask(m_destination, 2, HOST_PIN_QUERY, probe::PIN_OUT);
    m_patch.RunBlock();

    std::vector<std::pair<int32_t, intptr_t>> answers;
    // Answers are gathered source first, then destination, which fixes the order of the expected
    // list.
    for (const Instance* instance : {&m_source, &m_destination}) {
        for (const HostRequest& request : instance->Requests()) {
            if (request.opcode == HOST_PIN_OUTPUT && request.value == HOST_PIN_QUERY) {
                answers.emplace_back(request.index, request.ptr);
            }
        }
    }
    EXPECT_EQ(answers, (std::vector<std::pair<int32_t, intptr_t>>{
                           {probe::PIN_OUT, 1}, {probe::PIN_IN, 1}, {probe::PIN_OUT, 0}}));
}

// connect makes one connection that must be refused, between the fixture's source and destination.
struct BadConnection {
    const char* name;
    std::function<void(Patch&, Instance& first, Instance& second)> connect;
};

void PrintTo(const BadConnection& param, std::ostream* out) {
    *out << param.name;
}

// The fixture's source and destination are reused, so each case starts from an unconnected patch.
class BadConnectionTest : public PatchTest, public testing::WithParamInterface<BadConnection> {};

// A refused connection must leave the patch usable, and the destination's In keeps a buffer of its
// own.
TEST_P(BadConnectionTest, IsRefused) {
    EXPECT_THROW(GetParam().connect(m_patch, m_source, m_destination), std::invalid_argument);
    m_patch.Open();
    m_patch.RunBlock();
    EXPECT_NE(m_destination.Buffer(probe::PIN_IN), m_source.Buffer(probe::PIN_OUT));
}

// "ToItself" goes through ConnectInput directly, not through the patch.
INSTANTIATE_TEST_SUITE_P(
    Connections, BadConnectionTest,
    testing::Values(BadConnection{"Backwards",
                                  [](Patch& p, Instance& a, Instance& b) {
                                      p.Connect(b, probe::PIN_OUT, a, probe::PIN_IN);
                                  }},
                    BadConnection{"FromAnInput",
                                  [](Patch& p, Instance& a, Instance& b) {
                                      p.Connect(a, probe::PIN_IN, b, probe::PIN_IN);
                                  }},
                    BadConnection{"ToAnOutput",
                                  [](Patch& p, Instance& a, Instance& b) {
                                      p.Connect(a, probe::PIN_OUT, b, probe::PIN_OUT);
                                  }},
                    BadConnection{"ToAListPin",
                                  [](Patch& p, Instance& a, Instance& b) {
                                      p.Connect(a, probe::PIN_OUT, b, probe::PIN_CHOICE);
                                  }},
                    BadConnection{"ToItself",
                                  [](Patch&, Instance&, Instance& b) {
                                      b.ConnectInput(probe::PIN_IN, b, probe::PIN_OUT);
                                  }}),
    [](const testing::TestParamInfo<BadConnection>& info) { return info.param.name; });

// With no change waiting, the sleeper falls asleep in the first block and skips the second (clocks
// 16 to 31). It wakes for the third, where clock 40 lands at index 8: 2 blocks processed and 1
// skipped.
TEST(PatchSleepTest, SleepingDestinationWakesOnAForwardedStatus) {
    PluginLibrary probe_library(HOST_PROBE_REV1_FILE);
    PluginLibrary sleeper_library(HOST_SLEEPER_FILE);
    Patch patch;
    Instance& source = patch.Add(probe_library, hosttest::SmallBlocks());
    Instance& sleeper = patch.Add(sleeper_library, hosttest::SmallBlocks());
    patch.Connect(source, probe::PIN_OUT, sleeper, probe::PIN_IN);
    patch.Open();
    patch.RunBlock();
    ASSERT_TRUE(sleeper.Asleep());

    source.SetValue(probe::PIN_IN, 0.5f, 40);
    patch.RunBlock();
    patch.RunBlock();
    EXPECT_EQ(sleeper.BlocksSkipped(), 1);
    EXPECT_EQ(sleeper.BlocksProcessed(), 2);
    EXPECT_EQ(Samples(sleeper.Buffer(probe::PIN_OUT), 16), Step(16, 8, 0.0f, 0.5f));
}

// Instances patched by hand, run at clocks of their own.
class ConnectInputTest : public testing::Test {
protected:
    // The library is declared first, so it outlives both instances. The source sits in a
    // unique_ptr so a test can destroy it while the destination lives on.
    PluginLibrary m_library{HOST_PROBE_REV2_FILE};
    std::unique_ptr<Instance> m_source =
        std::make_unique<Instance>(m_library, hosttest::SmallBlocks());
    Instance m_destination{m_library, hosttest::SmallBlocks()};
};

// After three source blocks the source's last block started at clock 32. The patched In reports
// that clock, while the destination's own Out reports the destination's clock, 0.
TEST_F(ConnectInputTest, BufferClockOfAPatchedInputIsTheSourcesBlockStart) {
    m_source->Open();
    m_destination.Open();
    m_destination.ConnectInput(probe::PIN_IN, *m_source, probe::PIN_OUT);
    for (int block = 0; block < 3; ++block) {
        m_source->RunBlock();
    }
    Ask(m_destination, 1, HOST_BUFFER_CLOCK, probe::PIN_IN);
    Ask(m_destination, 2, HOST_BUFFER_CLOCK, probe::PIN_OUT);
    m_destination.RunBlock();

    std::vector<std::pair<int32_t, intptr_t>> answers;
    for (const HostRequest& request : m_destination.Requests()) {
        if (request.opcode == HOST_PIN_OUTPUT) {
            answers.emplace_back(request.index, request.ptr);
        }
    }
    EXPECT_EQ(answers, (std::vector<std::pair<int32_t, intptr_t>>{{probe::PIN_IN, 32},
                                                                  {probe::PIN_OUT, 0}}));
}

// PIN_EXTRA has no variable to rewrite. It is patched before Open and takes the source's buffer
// there, so the probe reads the source's 0.5 through it.
TEST_F(ConnectInputTest, PinWithoutVariableTakesTheSourceBufferAtOpen) {
    m_destination.ConnectInput(probe::PIN_EXTRA, *m_source, probe::PIN_OUT);
    m_source->Open();
    m_destination.Open();
    m_source->SetValue(probe::PIN_IN, 0.5f, 0);
    m_source->RunBlock();
    Ask(m_destination, 5, probe::CODE_READ_VALUE, probe::PIN_EXTRA);
    m_destination.RunBlock();
    EXPECT_EQ(hosttest::FloatFromBits(LastEcho(m_destination, probe::CODE_READ_VALUE)->ptr), 0.5f);
}

// Once open, a pin without a variable can no longer be pointed at another buffer, so the patch is
// refused with logic_error.
TEST_F(ConnectInputTest, PinWithoutVariableCannotBePatchedOnceOpen) {
    m_source->Open();
    m_destination.Open();
    EXPECT_THROW(m_destination.ConnectInput(probe::PIN_EXTRA, *m_source, probe::PIN_OUT),
                 std::logic_error);
}

TEST_F(ConnectInputTest, DestinationOutlivingItsSourceFallsBackToAnOwnBuffer) {
    m_destination.ConnectInput(probe::PIN_IN, *m_source, probe::PIN_OUT);
    m_source->Open();
    m_destination.Open();
    m_source->SetValue(probe::PIN_IN, 0.5f, 0);
    m_source->RunBlock();
    m_destination.RunBlock();
    EXPECT_EQ(Samples(m_destination.Buffer(probe::PIN_OUT), 16), Step(16, 0, 0.0f, 0.5f));

    // With the source gone, the destination's In is given a buffer of its own, which reads 0 in
    // the next block.
    m_source.reset();
    m_destination.RunBlock();
    EXPECT_EQ(Samples(m_destination.Buffer(probe::PIN_OUT), 16), Step(16, 0, 0.0f, 0.0f));
    // After two blocks the destination's clock is 32, so a value at 32 is accepted on the
    // unpatched In.
    EXPECT_NO_THROW(m_destination.SetValue(probe::PIN_IN, 0.25f, 32));
}

} // namespace
