// The room an instance keeps for queued input changes: a host that queues changes and runs
// blocks on its audio thread, within that room, makes no heap call there. The executable counts
// every operator new and delete (tests/frame/TrackingAllocator.h).
#include "ProbeProtocol.h"
#include "TrackingAllocator.h"
#include "qxcore/Host.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace qxcore;

constexpr size_t ROOM = 24;

// A stream of one pointer, as `qxhost play` hands its over (the LV2 adapter's has two; libstdc++
// keeps either in place).
struct Feed {
    float level = 0.25f;
};

// Queues `count` changes of every kind, spread over the next block and the ones after it.
void QueueChanges(Instance& instance, Feed& feed, size_t count) {
    const uint32_t start = instance.Clock();
    for (size_t i = 0; i < count; ++i) {
        // Later changes first now and then, so that some go into the middle of the queue.
        const uint32_t clock = start + static_cast<uint32_t>((i * 7) % 40);
        switch (i % 3) {
        case 0:
            instance.SetValue(probe::PIN_IN, static_cast<float>(i) / 100.0f, clock);
            break;
        case 1:
            instance.SetStream(
                probe::PIN_IN,
                [&feed](uint32_t, float* samples, int32_t frames) {
                    std::fill(samples, samples + frames, feed.level);
                },
                clock);
            break;
        default:
            instance.SetChoice(probe::PIN_CHOICE, static_cast<int32_t>(i % 3), clock);
            break;
        }
    }
}

// Options of a host on an audio thread: nothing checked, records bounded.
InstanceOptions AudioThreadOptions(size_t room) {
    InstanceOptions options;
    options.block_size = 16;
    options.checking = Checking::OFF;
    options.kept_requests = 4;
    options.change_room = room;
    return options;
}

class ChangeRoomTest : public testing::Test {
protected:
    void TearDown() override { tracking_allocator::Reset(); }

    PluginLibrary m_library{HOST_PROBE_REV2_FILE};
    Feed m_feed;
};

// From the first block after Open on, the first listing of the pins included.
TEST_F(ChangeRoomTest, QueueingAndRunningWithinTheRoomMakesNoHeapCall) {
    Instance instance(m_library, AudioThreadOptions(ROOM));
    instance.Open();

    for (int round = 0; round < 3; ++round) {
        const long before = tracking_allocator::HeapCalls();
        QueueChanges(instance, m_feed, ROOM);
        for (int block = 0; block < 4; ++block) { // past the last change's clock
            instance.RunBlock();
        }
        EXPECT_EQ(tracking_allocator::HeapCalls() - before, 0) << "round " << round;
    }
    // The changes did reach the module: the last one in clock order was a stream.
    EXPECT_EQ(instance.Buffer(probe::PIN_IN)[15], m_feed.level);
}

// Without room the same changes allocate: the count above is not blind.
TEST_F(ChangeRoomTest, WithoutRoomTheQueueGrowsOnTheHeap) {
    Instance instance(m_library, AudioThreadOptions(0));
    instance.Open();
    instance.RunBlock();
    const long before = tracking_allocator::HeapCalls();
    QueueChanges(instance, m_feed, ROOM);
    EXPECT_GT(tracking_allocator::HeapCalls() - before, 0);
}

} // namespace
