// Blocks cut at the time stamps of queued events.
#include "FrameTest.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

constexpr uint32_t T = START_CLOCK; // the clock each test opens its module at

// Status event i goes to pin i with value 10 + i; this is the line its notification writes.
std::string Pin(int32_t pin, uint32_t clock) {
    // The value 10 + pin matches what the tests queue for pin i, so each expected line can be
    // built from the pin index and the clock alone.
    return PinChanged(pin, PIN_STATIC, 10 + pin, clock);
}

class BlockProcessingTest : public FrameTest {
protected:
    // Every test starts with four integer pins opened at T, so pins 0 to 3 can each take a status
    // event.
    void SetUp() override { OpenWith(IntPins(4), 4); }
};

// One row of SplitTest holds the events to queue, the whole expected timeline over both blocks,
// and the stamps left queued afterwards. The last is empty unless an event lies beyond both
// blocks.
struct SplitCase {
    const char* name;
    std::vector<uint32_t> stamps; // status event i on pin i, queued in this order
    std::vector<std::string> expected;
    std::vector<uint32_t> still_queued;
};

// Two blocks of 64 samples from T: the first at buffer offset 5 (end T + 64), the second at 0.
const SplitCase SPLIT_CASES[] = {
    {"NoEvent", {}, {Processed('A', 5, 64, T), Processed('A', 0, 64, T + 64)}, {}},
    {"AtTheFirstSample",
     {T},
     {Pin(0, T), Processed('A', 5, 64, T), Processed('A', 0, 64, T + 64)},
     {}},
    {"InTheMiddle",
     {T + 20},
     {Processed('A', 5, 20, T), Pin(0, T + 20), Processed('A', 25, 44, T + 20),
      Processed('A', 0, 64, T + 64)},
     {}},
    {"AtTheLastSample",
     {T + 63},
     {Processed('A', 5, 63, T), Pin(0, T + 63), Processed('A', 68, 1, T + 63),
      Processed('A', 0, 64, T + 64)},
     {}},
    {"ExactlyAtTheEnd",
     {T + 64},
     {Processed('A', 5, 64, T), Pin(0, T + 64), Processed('A', 0, 64, T + 64)},
     {}},
    {"InTheNextBlock",
     {T + 100},
     {Processed('A', 5, 64, T), Processed('A', 0, 36, T + 64), Pin(0, T + 100),
      Processed('A', 36, 28, T + 100)},
     {}},
    {"FarBeyond",
     {T + 900000},
     {Processed('A', 5, 64, T), Processed('A', 0, 64, T + 64)},
     {T + 900000}},
    {"ThreeWithTheSameStamp",
     {T + 20, T + 20, T + 20},
     {Processed('A', 5, 20, T), Pin(0, T + 20), Pin(1, T + 20), Pin(2, T + 20),
      Processed('A', 25, 44, T + 20), Processed('A', 0, 64, T + 64)},
     {}},
    {"EqualGoesAfterSmallerGoesBefore",
     {T + 30, T + 30, T + 10},
     {Processed('A', 5, 10, T), Pin(2, T + 10), Processed('A', 15, 20, T + 10), Pin(0, T + 30),
      Pin(1, T + 30), Processed('A', 35, 34, T + 30), Processed('A', 0, 64, T + 64)},
     {}},
    {"OneInEachBlock",
     {T + 70, T + 10},
     {Processed('A', 5, 10, T), Pin(1, T + 10), Processed('A', 15, 54, T + 10),
      Processed('A', 0, 6, T + 64), Pin(0, T + 70), Processed('A', 6, 58, T + 70)},
     {}},
    // Stamped before the clock: queued at the clock, so handled before any processing and
    // after the events already queued there.
    {"BeforeTheClock",
     {T - 100},
     {Pin(0, T), Processed('A', 5, 64, T), Processed('A', 0, 64, T + 64)},
     {}},
    {"BeforeTheClockAfterOnesAtTheClock",
     {T, T - 100, T},
     {Pin(0, T), Pin(1, T), Pin(2, T), Processed('A', 5, 64, T), Processed('A', 0, 64, T + 64)},
     {}},
};

class SplitTest : public BlockProcessingTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitTest, CutsTheBlockAtEachEvent) {
    const SplitCase& split = GetParam();
    // Pin i takes event i, so the timeline shows which queued event was handled even when stamps
    // tie.
    for (size_t i = 0; i < split.stamps.size(); ++i) {
        const int32_t pin = static_cast<int32_t>(i);
        QueueStatus(split.stamps[i], pin, PIN_STATIC, 10 + pin);
    }
    // Offset 5 shows that a cut stretch's buffer offset is the block offset plus the samples
    // already done. For example, an event at T + 20 gives a second stretch starting at 25 with 44
    // samples.
    Process(5, 64);
    // The clock advances by the block length whatever the cuts: T + 64 after the first block and T
    // + 128 after the second.
    EXPECT_EQ(Module().SampleClock(), T + 64);
    Process(0, 64);
    EXPECT_EQ(Module().SampleClock(), T + 128);
    EXPECT_THAT(Module().Timeline(), ElementsAreArray(split.expected));
    EXPECT_THAT(Module().QueuedTimeStamps(), ElementsAreArray(split.still_queued));
}

INSTANTIATE_TEST_SUITE_P(BlockProcessing, SplitTest, ::testing::ValuesIn(SPLIT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlockProcessingTest, EmptyOrNegativeBlockReturnsAtOnce) {
    QueueStatus(T, 0, PIN_STATIC, 10);
    Process(0, 0);
    Process(0, -5);
    EXPECT_THAT(Module().Timeline(), IsEmpty());
    EXPECT_EQ(Module().SampleClock(), T);
    // A block of zero or negative length does not even handle events at the current clock, so the
    // event at T stays queued; the 4-sample block then handles it first.
    EXPECT_THAT(Module().QueuedTimeStamps(), ElementsAre(T));
    Process(0, 4);
    EXPECT_THAT(Module().Timeline(), ElementsAre(Pin(0, T), Processed('A', 0, 4, T)));
}

// Equal stamps first in, first out, in every position of the list, and after the list has run
// empty in between.
TEST_F(BlockProcessingTest, HandlingOrderIsTimeThenInsertion) {
    // Ties fall at T + 10, T + 30 and T + 40 in different insertion positions. Sorting by stamp,
    // then by id within a stamp, gives 7, 1, 5, 3, 0, 2, 8, 4, 6.
    const uint32_t stamps[] = {T + 30, T + 10, T + 30, T + 20, T + 40,
                               T + 10, T + 40, T + 5,  T + 30};
    for (int32_t id = 0; id < 9; ++id) {
        QueueEvent(stamps[id], EVENT_DATA, id, 0, 0);
    }
    Process(0, 64);
    // These are queued after the list ran empty in the first block. T + 64 is the second block's
    // first sample, so id 12 comes first, then 10, then 9 and 11 in insertion order.
    const uint32_t second[] = {T + 100, T + 90, T + 100, T + 64};
    for (int32_t id = 9; id < 13; ++id) {
        QueueEvent(second[id - 9], EVENT_DATA, id, 0, 0);
    }
    Process(0, 64);

    std::vector<std::string> handled;
    for (const std::string& line : Module().Timeline()) {
        // Keeps only lines that start with "data ", dropping the Processed lines the cuts add.
        if (line.rfind("data ", 0) == 0) {
            handled.push_back(line);
        }
    }
    auto data = [&](int32_t id) {
        const uint32_t stamp = id < 9 ? stamps[id] : second[id - 9];
        // The handling clock equals the stamp, since every stamp lies within the two blocks.
        return DataReceived(stamp, id, 0, stamp);
    };
    EXPECT_THAT(handled, ElementsAre(data(7), data(1), data(5), data(3), data(0), data(2), data(8),
                                     data(4), data(6), data(12), data(10), data(9), data(11)));
}

TEST_F(BlockProcessingTest, EventsQueuedByTheProcessFunctionJoinTheBlock) {
    QueueStatus(T + 20, 0, PIN_STATIC, 10);
    bool queued = false;
    // The event is queued once, from the first stretch (samples 0 to 20). T + 40 lies ahead of the
    // running stretch, so it cuts this same block instead of waiting for the next one.
    Module().OnProcess([&](int32_t, int32_t) {
        if (!queued) {
            queued = true;
            QueueStatus(T + 40, 1, PIN_STATIC, 11);
        }
    });
    Process(0, 64);
    EXPECT_THAT(Module().Timeline(), ElementsAre(Processed('A', 0, 20, T), Pin(0, T + 20),
                                                 Processed('A', 20, 20, T + 20), Pin(1, T + 40),
                                                 Processed('A', 40, 24, T + 40)));
}

TEST_F(BlockProcessingTest, EventsQueuedInANotificationJoinTheBlock) {
    QueueStatus(T + 20, 0, PIN_STATIC, 10);
    Module().OnPinChanged([&](QXPin& pin) {
        if (pin.PinIndex() == 0) {
            QueueStatus(T + 50, 2, PIN_STATIC, 12);
            QueueStatus(T + 20, 1, PIN_STATIC, 11); // at the current clock: right after this one
        }
    });
    Process(0, 64);
    EXPECT_THAT(Module().Timeline(), ElementsAre(Processed('A', 0, 20, T), Pin(0, T + 20),
                                                 Pin(1, T + 20), Processed('A', 20, 30, T + 20),
                                                 Pin(2, T + 50), Processed('A', 50, 14, T + 50)));
}

TEST_F(BlockProcessingTest, ProcessFunctionSwitchedInANotificationRunsFromTheEventsSample) {
    QueueStatus(T + 20, 0, PIN_STATIC, 10);
    QueueStatus(T + 40, 1, PIN_STATIC, 11);
    Module().OnPinChanged([&](QXPin& pin) {
        if (pin.PinIndex() == 0) {
            // A switch made inside a notification applies to the stretch starting at that event.
            // So samples 20 to 39 run B, and pin 1's event switches back to A at 40.
            Module().SetProcessFunction(&TestModule::ProcessB);
        } else {
            Module().SetProcessFunction(&TestModule::ProcessA);
        }
    });
    Process(0, 64);
    EXPECT_THAT(Module().Timeline(), ElementsAre(Processed('A', 0, 20, T), Pin(0, T + 20),
                                                 Processed('B', 20, 20, T + 20), Pin(1, T + 40),
                                                 Processed('A', 40, 24, T + 40)));
}

TEST_F(BlockProcessingTest, ProcessFunctionSwitchedWhileProcessingRunsFromTheNextStretch) {
    QueueStatus(T + 20, 0, PIN_STATIC, 10);
    // The switch made while A runs takes effect only at the next stretch, after the cut at T + 20.
    // It then stays in force into the following block.
    Module().OnProcess(
        [&](int32_t, int32_t) { Module().SetProcessFunction(&TestModule::ProcessB); });
    Process(0, 64);
    Process(0, 8);
    EXPECT_THAT(Module().Timeline(),
                ElementsAre(Processed('A', 0, 20, T), Pin(0, T + 20),
                            Processed('B', 20, 44, T + 20), Processed('B', 0, 8, T + 64)));
}

// The process function queues events for samples its stretch has already passed (the module's
// own AddEvent, data events with ids 0, 1, ...). Each is handled where the stretch ends, stamped
// with that clock: at the next cut in the block, or first thing in the next block, in order and
// before what the host queues after the block. Two blocks of 64 samples from T.
struct LeftBehindCase {
    const char* name;
    std::vector<uint32_t> host_stamps;   // status event i on pin i, queued before the first block
    int32_t queuing_call;                // the process function's call (from 1) that queues
    std::vector<uint32_t> queued_stamps; // the data events it queues
    uint32_t host_later;                 // a status event on pin 3 queued between the blocks
    std::vector<std::string> expected;
};

// In InAMiddleStretch the data event queued during the 0 to 20 stretch is handled at the cut T +
// 20, ahead of pin 0's event there even though pin 0's was queued first. In the ties case the
// stamps keep their order (T - 5, T + 40, T + 50, so ids 2, 1, 0) though all are handled at T +
// 64, before the host's pin 3 event at T + 64.
const LeftBehindCase LEFT_BEHIND_CASES[] = {
    {"InAMiddleStretch",
     {T + 20},
     1,
     {T + 10},
     T + 70,
     {Processed('A', 0, 20, T), DataReceived(T + 20, 0, 0, T + 20), Pin(0, T + 20),
      Processed('A', 20, 44, T + 20), Processed('A', 0, 6, T + 64), Pin(3, T + 70),
      Processed('A', 6, 58, T + 70)}},
    {"InTheLastStretch",
     {},
     1,
     {T + 50},
     T + 70,
     {Processed('A', 0, 64, T), DataReceived(T + 64, 0, 0, T + 64), Processed('A', 0, 6, T + 64),
      Pin(3, T + 70), Processed('A', 6, 58, T + 70)}},
    {"InTheLastStretchWithTiesAtTheNextBlocksStart",
     {},
     1,
     {T + 50, T + 40, T - 5},
     T + 64,
     {Processed('A', 0, 64, T), DataReceived(T + 64, 2, 0, T + 64),
      DataReceived(T + 64, 1, 0, T + 64), DataReceived(T + 64, 0, 0, T + 64), Pin(3, T + 64),
      Processed('A', 0, 64, T + 64)}},
    {"InTheLastStretchAfterACut",
     {T + 20},
     2,
     {T + 30},
     T + 70,
     {Processed('A', 0, 20, T), Pin(0, T + 20), Processed('A', 20, 44, T + 20),
      DataReceived(T + 64, 0, 0, T + 64), Processed('A', 0, 6, T + 64), Pin(3, T + 70),
      Processed('A', 6, 58, T + 70)}},
};

class LeftBehindTest : public BlockProcessingTest,
                       public ::testing::WithParamInterface<LeftBehindCase> {};

TEST_P(LeftBehindTest, IsHandledWhereItsStretchEndsInOrder) {
    const LeftBehindCase& left = GetParam();
    for (size_t i = 0; i < left.host_stamps.size(); ++i) {
        const int32_t pin = static_cast<int32_t>(i);
        QueueStatus(left.host_stamps[i], pin, PIN_STATIC, 10 + pin);
    }
    int32_t calls = 0;
    // Counts process calls across both blocks so that the events are queued in exactly one chosen
    // stretch. Call 1 is the first block's first stretch.
    Module().OnProcess([&](int32_t, int32_t) {
        if (++calls != left.queuing_call) {
            return;
        }
        for (size_t id = 0; id < left.queued_stamps.size(); ++id) {
            const QxEvent event{
                left.queued_stamps[id], EVENT_DATA, static_cast<int32_t>(id), 0, nullptr, nullptr};
            Module().AddEvent(&event);
        }
    });
    Process(0, 64);
    // Queued between the blocks to show that left-behind events still come before it.
    QueueStatus(left.host_later, 3, PIN_STATIC, 13);
    Process(0, 64);
    EXPECT_THAT(Module().Timeline(), ElementsAreArray(left.expected));
    // Every left-behind event was handled by the end of the second block.
    EXPECT_THAT(Module().QueuedTimeStamps(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(BlockProcessing, LeftBehindTest, ::testing::ValuesIn(LEFT_BEHIND_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

class OverridingModule : public TestModule {
public:
    using TestModule::TestModule;
    // Adding 1000 frames makes the timeline show that the override ran rather than the base
    // ProcessVirtual.
    void ProcessVirtual(int32_t bufferOffset, int32_t sampleFrames) override {
        TestModule::ProcessVirtual(bufferOffset, sampleFrames + 1000);
    }
};

TEST_F(BlockProcessingTest, VirtualProcessFunctionReachesTheOverride) {
    OverridingModule module(&RecordingHost::Callback);
    // The module is built here and never opened, so the recorded clock is 0. The 'V' line with
    // 1016 frames shows that the descriptor's process entry reached the override.
    module.SetProcessFunction(&TestModule::ProcessVirtual);
    module.Descriptor()->process(module.Descriptor(), 3, 16);
    EXPECT_THAT(module.Timeline(), ElementsAre(Processed('V', 3, 1016, 0)));
}

// Open read a later host clock than an event queued before it: the event is due at once.
TEST_F(BlockProcessingTest, EventLeftBehindTheClockIsHandledAtTheClock) {
    QueueStatus(T + 10, 0, PIN_STATIC, 10);
    QueueEvent(T + 15, EVENT_DATA, 4, 5, 0);
    QueueStatus(T + 20, 1, PIN_STATIC, 11);
    QueueStatus(T + 3000, 2, PIN_STATIC, 12);
    // Reopening with a host clock of T + 2000 puts the module's clock past the three earlier
    // events. They are handled at T + 2000 in stamp order before any sample, while the event at T
    // + 3000 stays queued.
    m_host.SetAnswer(HOST_SAMPLE_CLOCK, T + 2000);
    Request(DISPATCH_OPEN);
    // Drops the log lines Open produced, so the timeline starts with this block.
    Module().ClearLogs();
    Process(0, 64);
    EXPECT_THAT(Module().Timeline(),
                ElementsAre(Pin(0, T + 2000), DataReceived(T + 2000, 4, 5, T + 2000),
                            Pin(1, T + 2000), Processed('A', 0, 64, T + 2000)));
    EXPECT_THAT(Module().QueuedTimeStamps(), ElementsAre(T + 3000));
}

TEST_F(BlockProcessingTest, ResumeRaisesStaleEventsToTheHostClockKeepingTheirOrder) {
    QueueStatus(T + 10, 0, PIN_STATIC, 10);
    QueueStatus(T + 20, 1, PIN_STATIC, 11);
    QueueStatus(T + 500, 2, PIN_STATIC, 12);
    m_host.SetAnswer(HOST_SAMPLE_CLOCK, T + 200);
    // Resume answers 0 and asks the host for its sample clock exactly once, as the request list
    // below shows.
    EXPECT_EQ(Request(DISPATCH_RESUME), 0);
    EXPECT_EQ(Module().SampleClock(), T + 200);
    EXPECT_THAT(m_host.Requests(),
                ElementsAre(ReceivedRequest{m_descriptor, HOST_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f}));
    // Both stale stamps become T + 200 and keep their order; T + 500 is left as it was.
    EXPECT_THAT(Module().QueuedTimeStamps(), ElementsAre(T + 200, T + 200, T + 500));

    // Pin 3 is queued at T + 200 after the resume, so it is handled after pins 0 and 1, which were
    // raised to that stamp but queued earlier. Then 300 samples run until T + 500.
    QueueStatus(T + 200, 3, PIN_STATIC, 13);
    Process(0, 400);
    EXPECT_THAT(Module().Timeline(), ElementsAre(Pin(0, T + 200), Pin(1, T + 200), Pin(3, T + 200),
                                                 Processed('A', 0, 300, T + 200), Pin(2, T + 500),
                                                 Processed('A', 300, 100, T + 500)));
}

TEST_F(BlockProcessingTest, ResumeToAnEarlierClockLeavesLaterEventsAlone) {
    QueueStatus(T + 10, 0, PIN_STATIC, 10);
    QueueStatus(T + 20, 1, PIN_STATIC, 11);
    // With the host clock behind the queue, the module's clock moves back to T - 400, but the
    // stamps ahead of it stay as queued.
    m_host.SetAnswer(HOST_SAMPLE_CLOCK, T - 400);
    Request(DISPATCH_RESUME);
    EXPECT_EQ(Module().SampleClock(), T - 400);
    EXPECT_THAT(Module().QueuedTimeStamps(), ElementsAre(T + 10, T + 20));
}

} // namespace
