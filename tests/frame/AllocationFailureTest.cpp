// What the frame does when the heap refuses: every allocation it makes is a nothrow one.
#include "FrameTest.h"

#include "TrackingAllocator.h"

#include <algorithm>
#include <climits>
#include <vector>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr uint32_t T = START_CLOCK; // the clock each test opens its module at

class AllocationFailureTest : public FrameTest {
protected:
    // Takes all but `free_slots` slots of the event pool with data events far beyond the blocks
    // a test plays, so that the frame's next allocation is the pool's growth.
    void LeaveFreeSlots(int32_t free_slots) {
        for (int32_t i = free_slots; i < Module().EventPoolCapacity(); ++i) {
            QueueEvent(FAR, EVENT_DATA, 0, 0, 0);
        }
    }
    // The stamps of the queued events that LeaveFreeSlots did not queue.
    std::vector<uint32_t> QueuedBeforeFar() {
        std::vector<uint32_t> stamps = Module().QueuedTimeStamps();
        stamps.erase(std::remove(stamps.begin(), stamps.end(), FAR), stamps.end());
        return stamps;
    }

    static constexpr uint32_t FAR = T + 100000;
};

TEST_F(AllocationFailureTest, EntryAnswersNullWhenTheModuleCannotBeAllocated) {
    tracking_allocator::FailNothrowAllocations(0, 1);
    EXPECT_EQ(QXModuleEntry(&RecordingHost::Callback), nullptr);
}

// The pool is dry and cannot grow: the event is dropped. The next one finds the heap willing.
TEST_F(AllocationFailureTest, EventWithoutANodeIsDropped) {
    OpenWith(IntPins(2), 2);
    LeaveFreeSlots(0);
    tracking_allocator::FailNothrowAllocations(0, 1);
    QueueStatus(T + 4, 0, PIN_STREAMING, 1);
    EXPECT_EQ(Module().EventPoolGrowths(), 0);
    QueueStatus(T + 6, 1, PIN_STREAMING, 2);
    EXPECT_EQ(Module().EventPoolGrowths(), 1);
    EXPECT_THAT(QueuedBeforeFar(), ElementsAre(T + 6));
    Process(0, 8);
    EXPECT_THAT(Module().Timeline(),
                ElementsAre(Processed('A', 0, 6, T), PinChanged(1, PIN_STREAMING, 2, T + 6),
                            Processed('A', 6, 2, T + 6)));
}

TEST_F(AllocationFailureTest, FailedTableLeavesTheModuleWithoutPins) {
    tracking_allocator::FailNothrowAllocations(0, 1);
    OpenWith(IntPins(3), 3);
    EXPECT_EQ(Module().PinCount(), 0);
    EXPECT_EQ(Module().GetPin(0), nullptr);
    QueueStatus(T + 1, 0, PIN_STREAMING, 1);
    Process(0, 2);
    EXPECT_THAT(Module().Timeline(),
                ElementsAre(Processed('A', 0, 1, T), Processed('A', 1, 1, T + 1)));

    OpenWith(IntPins(3), 3, T + 2);
    EXPECT_EQ(Module().PinCount(), 3);
}

class HugePinCountTest : public AllocationFailureTest,
                         public ::testing::WithParamInterface<int32_t> {};

// A table that cannot be sized or allocated: no pins at all, and nothing thrown.
TEST_P(HugePinCountTest, LeavesTheModuleWithoutPins) {
    OpenWith(IntPins(2), GetParam());
    EXPECT_EQ(Module().PinCount(), 0);
    EXPECT_EQ(Module().GetPin(0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(AllocationFailure, HugePinCountTest,
                         ::testing::Values(INT32_MAX, INT32_MAX / 2, 0x10000000));

TEST_F(AllocationFailureTest, DestructorFreesQueuedEventsAndDelayedCalls) {
    const long live_before = tracking_allocator::LiveNothrowBlocks();
    ModuleDescriptor* descriptor = CreateModule();
    TestModule& module = TestModule::Of(descriptor);
    module.DescribePins(IntPins(2));
    m_host.SetAnswer(HOST_PIN_COUNT, 2);
    RequestTo(descriptor, DISPATCH_OPEN);
    QxEvent event{50, EVENT_PIN_STATUS, PIN_STATIC, 1, reinterpret_cast<void*>(1), nullptr};
    RequestTo(descriptor, DISPATCH_ADD_EVENT, 0, 0, &event);
#if QX_INTERFACE_REVISION == 1
    DelayedCall* call = TestModule::NewPlainCall(3);
    tracking_allocator::WatchBlock(call);
    module.QueuePlainCall(60, call);
#else
    module.QueueMethodCall(60);
    module.QueueMethodCall(70);
#endif
    EXPECT_EQ(RequestTo(descriptor, DISPATCH_CLOSE), 1);
    Forget(descriptor);
    EXPECT_EQ(tracking_allocator::LiveNothrowBlocks(), live_before);
#if QX_INTERFACE_REVISION == 1
    EXPECT_TRUE(tracking_allocator::WatchedBlockFreed());
#endif
}

#if QX_INTERFACE_REVISION == 1

// The record passed to the frame with its event, so a dropped event takes it along.
TEST_F(AllocationFailureTest, DroppedPlainDelayedCallFreesItsRecord) {
    OpenWith(IntPins(1), 1);
    LeaveFreeSlots(0);
    DelayedCall* call = TestModule::NewPlainCall(42);
    tracking_allocator::WatchBlock(call);
    tracking_allocator::FailNothrowAllocations(0, 1);
    Module().QueuePlainCall(T + 2, call);
    EXPECT_TRUE(tracking_allocator::WatchedBlockFreed());
    EXPECT_THAT(QueuedBeforeFar(), IsEmpty());
    Process(0, 4);
    EXPECT_THAT(Module().Timeline(), ElementsAre(Processed('A', 0, 4, T)));
}

#else

struct DelayedFailureCase {
    const char* name;
    int32_t free_slots; // the record takes a slot before the node does
    bool own_record;    // queued through AddEvent with a record the module allocated itself
};

class DelayedCallFailureTest : public AllocationFailureTest,
                               public ::testing::WithParamInterface<DelayedFailureCase> {};

TEST_P(DelayedCallFailureTest, DropsTheCallAndKeepsNothing) {
    OpenWith(IntPins(1), 1);
    LeaveFreeSlots(GetParam().free_slots);
    const long live_before = tracking_allocator::LiveNothrowBlocks();
    tracking_allocator::FailNothrowAllocations(0, 1);
    if (GetParam().own_record) {
        DelayedCall* call =
            new DelayedCall{&Module(), static_cast<DelayedMethod>(&TestModule::RecordMethodCall)};
        tracking_allocator::WatchBlock(call);
        const QxEvent event{T + 2, EVENT_DELAYED_CALL, 0, 0, call, nullptr};
        Module().AddEvent(&event);
        EXPECT_TRUE(tracking_allocator::WatchedBlockFreed());
    } else {
        Module().QueueMethodCall(T + 2);
    }
    EXPECT_EQ(tracking_allocator::LiveNothrowBlocks(), live_before);
    EXPECT_THAT(QueuedBeforeFar(), IsEmpty());
    Process(0, 4);
    EXPECT_THAT(Module().Timeline(), ElementsAre(Processed('A', 0, 4, T)));
    // A record taken before the node failed went back: the free slots are all there still.
    for (int32_t i = 0; i < GetParam().free_slots; ++i) {
        QueueEvent(FAR, EVENT_DATA, 0, 0, 0);
    }
    EXPECT_EQ(Module().EventPoolGrowths(), 0);
}

INSTANTIATE_TEST_SUITE_P(AllocationFailure, DelayedCallFailureTest,
                         ::testing::Values(DelayedFailureCase{"RecordFails", 0, false},
                                           DelayedFailureCase{"NodeFails", 1, false},
                                           DelayedFailureCase{"OwnRecordFails", 0, true},
                                           DelayedFailureCase{"OwnRecordNodeFails", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

#endif

} // namespace
