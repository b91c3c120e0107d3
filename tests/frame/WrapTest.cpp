// The 32-bit sample clock wrapping past 2^32 - 1 to 0: blocks that cross the wrap are cut at
// their events as any other block, time stamps on either side order by their distance from the
// clock, and Resume raises what lies behind the clock across the wrap too.
#include "FrameTest.h"

#include <climits>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

constexpr uint32_t W = 0xFFFFFFF0u; // 16 samples before the wrap

std::string Pin(int32_t pin, uint32_t clock) {
    return PinChanged(pin, PIN_STATIC, 10 + pin, clock);
}

class WrapTest : public FrameTest {
protected:
    void SetUp() override { OpenWith(IntPins(4), 4, W); }
};

struct WrapCase {
    const char* name;
    std::vector<uint32_t> stamps; // status event i on pin i, queued in this order
    std::vector<std::string> expected;
    std::vector<uint32_t> still_queued;
};

// Two blocks of 64 samples from W: the first (at buffer offset 5) crosses the wrap after 16
// samples and ends at 48; the second runs from 48 to 112.
const WrapCase WRAP_CASES[] = {
    {"BeforeTheWrap",
     {W + 5},
     {Processed('A', 5, 5, W), Pin(0, W + 5), Processed('A', 10, 59, W + 5),
      Processed('A', 0, 64, 48)},
     {}},
    {"LastSampleBeforeTheWrap",
     {UINT32_MAX},
     {Processed('A', 5, 15, W), Pin(0, UINT32_MAX), Processed('A', 20, 49, UINT32_MAX),
      Processed('A', 0, 64, 48)},
     {}},
    {"AtTheWrap",
     {0},
     {Processed('A', 5, 16, W), Pin(0, 0), Processed('A', 21, 48, 0), Processed('A', 0, 64, 48)},
     {}},
    {"AfterTheWrap",
     {20},
     {Processed('A', 5, 36, W), Pin(0, 20), Processed('A', 41, 28, 20), Processed('A', 0, 64, 48)},
     {}},
    {"AtTheEndOfTheCrossingBlock",
     {48},
     {Processed('A', 5, 64, W), Pin(0, 48), Processed('A', 0, 64, 48)},
     {}},
    {"InTheNextBlock",
     {100},
     {Processed('A', 5, 64, W), Processed('A', 0, 52, 48), Pin(0, 100),
      Processed('A', 52, 12, 100)},
     {}},
    // Queued after the wrap first, before it last: time order, not the order of the numbers.
    {"QueuedAcrossTheWrapOutOfOrder",
     {10, 0, UINT32_MAX, W + 2},
     {Processed('A', 5, 2, W), Pin(3, W + 2), Processed('A', 7, 13, W + 2), Pin(2, UINT32_MAX),
      Processed('A', 20, 1, UINT32_MAX), Pin(1, 0), Processed('A', 21, 10, 0), Pin(0, 10),
      Processed('A', 31, 38, 10), Processed('A', 0, 64, 48)},
     {}},
    {"TiesOnBothSides",
     {0, UINT32_MAX, 0, UINT32_MAX},
     {Processed('A', 5, 15, W), Pin(1, UINT32_MAX), Pin(3, UINT32_MAX),
      Processed('A', 20, 1, UINT32_MAX), Pin(0, 0), Pin(2, 0), Processed('A', 21, 48, 0),
      Processed('A', 0, 64, 48)},
     {}},
    // Behind the clock, also when the number is larger: queued at the clock.
    {"BehindTheClock",
     {W - 100},
     {Pin(0, W), Processed('A', 5, 64, W), Processed('A', 0, 64, 48)},
     {}},
    // The farthest an event can lie ahead: 2^31 - 1 samples. One more and it is behind.
    {"FarthestAhead",
     {W + INT32_MAX},
     {Processed('A', 5, 64, W), Processed('A', 0, 64, 48)},
     {W + INT32_MAX}},
    {"HalfTheClockAwayIsBehind",
     {W + 0x80000000u},
     {Pin(0, W), Processed('A', 5, 64, W), Processed('A', 0, 64, 48)},
     {}},
};

class WrapSplitTest : public WrapTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(WrapSplitTest, CutsTheBlockAtEachEvent) {
    const WrapCase& wrap = GetParam();
    for (size_t i = 0; i < wrap.stamps.size(); ++i) {
        const int32_t pin = static_cast<int32_t>(i);
        QueueStatus(wrap.stamps[i], pin, PIN_STATIC, 10 + pin);
    }
    Process(5, 64);
    EXPECT_EQ(Module().SampleClock(), 48u);
    Process(0, 64);
    EXPECT_EQ(Module().SampleClock(), 112u);
    EXPECT_THAT(Module().Timeline(), ElementsAreArray(wrap.expected));
    EXPECT_THAT(Module().QueuedTimeStamps(), ElementsAreArray(wrap.still_queued));
}

INSTANTIATE_TEST_SUITE_P(Wrap, WrapSplitTest, ::testing::ValuesIn(WRAP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The host slept the module before the wrap and wakes it after: what lies behind the new clock
// on either side of the wrap is raised to it, in order; what lies ahead keeps its stamp.
TEST_F(WrapTest, ResumeAcrossTheWrapRaisesWhatLiesBehind) {
    QueueStatus(W + 4, 0, PIN_STATIC, 10);
    QueueStatus(3, 1, PIN_STATIC, 11);
    QueueStatus(500, 2, PIN_STATIC, 12);
    m_host.SetAnswer(HOST_SAMPLE_CLOCK, 30);
    Request(DISPATCH_RESUME);
    EXPECT_EQ(Module().SampleClock(), 30u);
    EXPECT_THAT(Module().QueuedTimeStamps(), ElementsAre(30, 30, 500));
    Process(0, 512);
    EXPECT_THAT(Module().Timeline(), ElementsAre(Pin(0, 30), Pin(1, 30), Processed('A', 0, 470, 30),
                                                 Pin(2, 500), Processed('A', 470, 42, 500)));
}

// Back across the wrap, as a host may resume to an earlier clock: nothing lies behind it.
TEST_F(WrapTest, ResumeBackAcrossTheWrapLeavesLaterEventsAlone) {
    Process(0, 32); // the clock is at 16
    QueueStatus(20, 0, PIN_STATIC, 10);
    QueueStatus(40, 1, PIN_STATIC, 11);
    m_host.SetAnswer(HOST_SAMPLE_CLOCK, W);
    Request(DISPATCH_RESUME);
    EXPECT_THAT(Module().QueuedTimeStamps(), ElementsAre(20, 40));
    Module().ClearLogs();
    Process(0, 64);
    EXPECT_THAT(Module().Timeline(),
                ElementsAre(Processed('A', 0, 36, W), Pin(0, 20), Processed('A', 36, 20, 20),
                            Pin(1, 40), Processed('A', 56, 8, 40)));
}

// A jump of more than 2^31 puts an event that lay ahead behind the clock while one queued
// before it now lies ahead: the stale one moves to the front and is handled at once.
TEST_F(WrapTest, ResumeFarAheadMovesWhatLiesBehindToTheFront) {
    QueueStatus(W + 10, 0, PIN_STATIC, 10);
    QueueStatus(W + INT32_MAX, 1, PIN_STATIC, 11);
    const uint32_t resumed = W + 0x80000000u + 20;
    m_host.SetAnswer(HOST_SAMPLE_CLOCK, resumed);
    Request(DISPATCH_RESUME);
    EXPECT_THAT(Module().QueuedTimeStamps(), ElementsAre(resumed, W + 10));
    QueueStatus(resumed + 1, 2, PIN_STATIC, 12); // between the two, by distance from the clock
    EXPECT_THAT(Module().QueuedTimeStamps(), ElementsAre(resumed, resumed + 1, W + 10));
    Process(0, 4);
    EXPECT_THAT(Module().Timeline(),
                ElementsAre(Pin(1, resumed), Processed('A', 0, 1, resumed), Pin(2, resumed + 1),
                            Processed('A', 1, 3, resumed + 1)));
    EXPECT_EQ(Request(DISPATCH_EVENT_LIST_EMPTY), 0);
}

// Events the host queues before Open count from the clock Open reads, wherever it stands: the
// host's C + 20, C + 10, C - 100, another C + 10 and C + 2^31 - 1, in that order.
struct BeforeOpenCase {
    const char* name;
    uint32_t clock; // C
};

const BeforeOpenCase BEFORE_OPEN_CASES[] = {
    {"LowClock", 1000},
    {"CrossingHalfTheClock", 0x7FFFFFF0u}, // C + 10 below 2^31, C + 20 past it
    {"AtHalfTheClock", 0x80000000u},
    {"PastHalfTheClock", 0xC0000000u},
    {"CrossingTheWrap", 0xFFFFFFF0u}, // C + 10 before the wrap, C + 20 after it
    {"AfterTheWrap", 0x00000040u},    // C - 100 before the wrap
};

class BeforeOpenTest : public FrameTest, public ::testing::WithParamInterface<BeforeOpenCase> {};

TEST_P(BeforeOpenTest, EventsCountFromTheClockOpenReads) {
    const uint32_t c = GetParam().clock;
    QueueStatus(c + 20, 0, PIN_STATIC, 10);
    QueueStatus(c + 10, 1, PIN_STATIC, 11);
    QueueStatus(c - 100, 2, PIN_STATIC, 12);
    QueueStatus(c + 10, 3, PIN_STATIC, 13);
    QueueStatus(c + INT32_MAX, 4, PIN_STATIC, 14);
    OpenWith(IntPins(5), 5, c);
    EXPECT_EQ(Module().SampleClock(), c);
    Process(0, 64);
    EXPECT_THAT(Module().Timeline(),
                ElementsAre(Pin(2, c), Processed('A', 0, 10, c), Pin(1, c + 10), Pin(3, c + 10),
                            Processed('A', 10, 10, c + 10), Pin(0, c + 20),
                            Processed('A', 20, 44, c + 20)));
    EXPECT_THAT(Module().QueuedTimeStamps(), ElementsAre(c + INT32_MAX));
}

INSTANTIATE_TEST_SUITE_P(Wrap, BeforeOpenTest, ::testing::ValuesIn(BEFORE_OPEN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
