// What the frame does with each kind of event: data, delayed calls and unknown types.
#include "FrameTest.h"

#include "TrackingAllocator.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr uint32_t T = START_CLOCK; // the clock each test opens its module at

class EventTest : public FrameTest {
protected:
    void SetUp() override { OpenWith(IntPins(2), 2); }
};

struct DataCase {
    int32_t int2;
    int16_t expected;
};

class EventDataTest : public EventTest, public ::testing::WithParamInterface<DataCase> {};

TEST_P(EventDataTest, ReachesOnEventDataWithTheLow16Bits) {
    QueueEvent(T + 7, EVENT_DATA, -9, GetParam().int2, 0);
    Process(0, 16);
    EXPECT_THAT(Module().Timeline(),
                ElementsAre(Processed('A', 0, 7, T),
                            DataReceived(T + 7, -9, GetParam().expected, T + 7),
                            Processed('A', 7, 9, T + 7)));
}

INSTANTIATE_TEST_SUITE_P(Events, EventDataTest,
                         ::testing::Values(DataCase{5, 5}, DataCase{0x12345678, 0x5678},
                                           DataCase{0x12348765, static_cast<int16_t>(0x8765)},
                                           DataCase{0x0001FFFF, -1}, DataCase{-32768, -32768},
                                           DataCase{0x00010000, 0}));

class UnknownEventTest : public EventTest, public ::testing::WithParamInterface<int32_t> {};

// Still a cut in the block, but nothing else: no notification, nothing left queued or allocated.
TEST_P(UnknownEventTest, IsConsumedWithoutEffect) {
    const long live_before = tracking_allocator::LiveNothrowBlocks();
    QueueEvent(T + 20, GetParam(), PIN_STREAMING, 5, 1);
    Process(0, 64);
    EXPECT_THAT(Module().Timeline(),
                ElementsAre(Processed('A', 0, 20, T), Processed('A', 20, 44, T + 20)));
    EXPECT_THAT(Module().QueuedTimeStamps(), IsEmpty());
    EXPECT_EQ(tracking_allocator::LiveNothrowBlocks(), live_before);
    EXPECT_THAT(m_host.Requests(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Events, UnknownEventTest, ::testing::Values(1, 4, 99, -1));

// Each handled event gives its slot back: a full pool's worth, twice, and the pool never grows.
TEST_F(EventTest, HandledEventsGiveTheirSlotsBack) {
    const long live_before = tracking_allocator::LiveNothrowBlocks();
    for (uint32_t block = 0; block < 2; ++block) {
        for (int32_t i = 0; i < Module().EventPoolCapacity(); ++i) {
            QueueEvent(T + 64 * block + static_cast<uint32_t>(i), EVENT_DATA, i, 0, 0);
        }
        Process(0, 64);
    }
    EXPECT_EQ(Module().EventPoolGrowths(), 0);
    EXPECT_EQ(tracking_allocator::LiveNothrowBlocks(), live_before);
    EXPECT_THAT(Module().QueuedTimeStamps(), IsEmpty());
}

#if QX_INTERFACE_REVISION == 1

TEST_F(EventTest, PlainDelayedCallRunsAtItsSampleWithItsUserDataAndIsFreed) {
    DelayedCall* call = TestModule::NewPlainCall(42);
    tracking_allocator::WatchBlock(call);
    Module().QueuePlainCall(T + 20, call);
    Process(0, 64);
    EXPECT_THAT(Module().Timeline(), ElementsAre(Processed('A', 0, 20, T), Called(42, T + 20),
                                                 Processed('A', 20, 44, T + 20)));
    EXPECT_TRUE(tracking_allocator::WatchedBlockFreed());
}

// The host cannot hand the module a record to call through and free.
TEST_F(EventTest, HostQueuedDelayedCallIsDropped) {
    DelayedCall host_record{7, &TestModule::RecordPlainCall};
    QueueEvent(T + 20, EVENT_DELAYED_CALL, 0, 0, reinterpret_cast<intptr_t>(&host_record));
    EXPECT_EQ(Request(DISPATCH_EVENT_LIST_EMPTY), 1);
    Process(0, 64);
    EXPECT_THAT(Module().Timeline(), ElementsAre(Processed('A', 0, 64, T)));
}

#else

TEST_F(EventTest, DelayedCallQueuedWhileHandlingAnEventRunsBeforeTheNextStretch) {
    const long live_before = tracking_allocator::LiveNothrowBlocks();
    QueueStatus(T + 20, 0, PIN_STATIC, 1);
    Module().OnPinChanged([&](QXPin&) {
        Module().QueueMethodCall(Module().SampleClock());
        Module().QueueMethodCall(Module().SampleClock() + 10);
    });
    Process(0, 64);
    EXPECT_THAT(Module().Timeline(),
                ElementsAre(Processed('A', 0, 20, T), PinChanged(0, PIN_STATIC, 1, T + 20),
                            Called(0, T + 20), Processed('A', 20, 10, T + 20), Called(0, T + 30),
                            Processed('A', 30, 34, T + 30)));
    EXPECT_EQ(tracking_allocator::LiveNothrowBlocks(), live_before);
}

// The module may still queue a record of its own through AddEvent: it runs, and the frame frees
// it (at once, having moved the call into its pool).
TEST_F(EventTest, DelayedCallWithTheModulesOwnRecordRunsAndTheRecordIsFreed) {
    DelayedCall* call =
        new DelayedCall{&Module(), static_cast<DelayedMethod>(&TestModule::RecordMethodCall)};
    tracking_allocator::WatchBlock(call);
    const QxEvent event{T + 20, EVENT_DELAYED_CALL, 0, 0, call, nullptr};
    Module().AddEvent(&event);
    EXPECT_TRUE(tracking_allocator::WatchedBlockFreed());
    Process(0, 64);
    EXPECT_THAT(Module().Timeline(), ElementsAre(Processed('A', 0, 20, T), Called(0, T + 20),
                                                 Processed('A', 20, 44, T + 20)));
}

TEST_F(EventTest, DelayedCallStampedBeforeTheClockIsQueuedAtTheClock) {
    Module().QueueMethodCall(T - 50);
    EXPECT_THAT(Module().QueuedTimeStamps(), ElementsAre(T));
    Process(0, 8);
    EXPECT_THAT(Module().Timeline(), ElementsAre(Called(0, T), Processed('A', 0, 8, T)));
}

// The host cannot hand the module a record to call through and free.
TEST_F(EventTest, HostQueuedDelayedCallIsDropped) {
    DelayedCall host_record{&Module(), static_cast<DelayedMethod>(&TestModule::RecordMethodCall)};
    QueueEvent(T + 20, EVENT_DELAYED_CALL, 0, 0, reinterpret_cast<intptr_t>(&host_record));
    EXPECT_EQ(Request(DISPATCH_EVENT_LIST_EMPTY), 1);
    Process(0, 64);
    EXPECT_THAT(Module().Timeline(), ElementsAre(Processed('A', 0, 64, T)));
}

#endif

} // namespace
