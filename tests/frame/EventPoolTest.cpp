// The event pool: a running module queues and handles events without calling the heap; a pool
// that runs dry grows, counts it, keeps the new slots and keeps the time order.
//
// The module and host here allocate nothing themselves (no logs, no strings), so that the
// counting allocator sees only the frame.
#include "TrackingAllocator.h"

#include "QXModule_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

constexpr uint32_t START = 5000;
constexpr int32_t PINS = 2;
constexpr int32_t BLOCK = 64;
constexpr int32_t CALLED = -1; // the note of a delayed call

intptr_t QX_CALL QuietHost(ModuleDescriptor*, int32_t opcode, int32_t, int32_t, void*, float) {
    switch (opcode) {
    case HOST_SAMPLE_CLOCK:
        return START;
    case HOST_PIN_COUNT:
        return PINS;
    default:
        return 0;
    }
}

// Two integer pins. Notes every event it handles (the data event's int1, the pin's new value,
// or CALLED) in a fixed array. In revision 2 every status change schedules a delayed call three
// samples on, so that records are taken and given back as well.
class QuietModule : public QXModule_base {
public:
    struct Note {
        uint32_t clock;
        int32_t id;
        bool operator==(const Note& other) const { return clock == other.clock && id == other.id; }
    };

    QuietModule() : QXModule_base(&QuietHost) {}

    bool GetPinProperties(int32_t index, PinProperties* properties) override {
        if (index < 0 || index >= PINS) {
            return false;
        }
        return DescribePin(properties, &m_values[index], DIR_IN, DT_INT, "Value");
    }
    void OnPinStatusChanged(QXPin* pin) override {
        Record(m_values[pin->PinIndex()]);
#if QX_INTERFACE_REVISION == 2
        AddDelayedCall(SampleClock() + 3, &QuietModule::Called);
#endif
    }
    void OnEventData(uint32_t, int32_t int1, int16_t) override {
        Record(int1);
    }
    void Called() {
        Record(CALLED);
    }

    void Request(int32_t opcode, void* ptr = nullptr) {
        Descriptor()->dispatcher(Descriptor(), opcode, 0, 0, ptr, 0.0f);
    }
    // Request 7 with an event record of the host's.
    void QueueData(uint32_t time_stamp, int32_t id) {
        QxEvent event{time_stamp, EVENT_DATA, id, 0, nullptr, nullptr};
        Request(DISPATCH_ADD_EVENT, &event);
    }
    void QueueStatus(uint32_t time_stamp, int32_t pin, int32_t value) {
        QxEvent event{time_stamp,
                      EVENT_PIN_STATUS,
                      PIN_STATIC,
                      value,
                      reinterpret_cast<void*>(static_cast<intptr_t>(pin)),
                      nullptr};
        Request(DISPATCH_ADD_EVENT, &event);
    }
    void Block(int32_t frames) {
        Descriptor()->process(Descriptor(), 0, frames);
    }

    int32_t NoteCount() const {
        return m_note_count;
    }
    std::vector<Note> Notes() const {
        return {m_notes.begin(), m_notes.begin() + m_note_count};
    }

private:
    void Record(int32_t id) {
        if (m_note_count < static_cast<int32_t>(m_notes.size())) {
            m_notes[static_cast<size_t>(m_note_count++)] = Note{SampleClock(), id};
        }
    }

    int32_t m_values[PINS] = {};
    std::array<Note, 4096> m_notes{};
    int32_t m_note_count = 0;
};

class EventPoolTest : public ::testing::Test {
protected:
    ~EventPoolTest() override { tracking_allocator::Reset(); }
};

// Per block: data events scattered over it, a status event on each pin at the same sample as
// one of them, one stamped behind the clock and one for the next block.
constexpr int32_t EVENTS_PER_BLOCK = 14;

void PlayBlock(QuietModule& module, int32_t block) {
    const uint32_t start = module.SampleClock();
    for (int32_t i = 0; i < 10; ++i) {
        module.QueueData(start + static_cast<uint32_t>(i * 37 % BLOCK), i);
    }
    module.QueueStatus(start + 20, 0, block);
    module.QueueStatus(start + 20, 1, block);
    module.QueueData(start - 3, 100);
    module.QueueData(start + BLOCK + 10, 101);
    module.Block(BLOCK);
}

TEST_F(EventPoolTest, RunningModuleQueuesAndHandlesEventsWithoutTheHeap) {
    QuietModule module;
    module.Request(DISPATCH_OPEN);
    const long heap_calls = tracking_allocator::HeapCalls();
    constexpr int32_t BLOCKS = 200;
    for (int32_t block = 0; block < BLOCKS; ++block) {
        PlayBlock(module, block);
    }
    module.Block(2 * BLOCK); // hands out the last block's event for the next one
    EXPECT_EQ(tracking_allocator::HeapCalls(), heap_calls);
    EXPECT_EQ(module.EventPoolGrowths(), 0);
    EXPECT_EQ(module.EventPoolCapacity(), QXEventPool::INITIAL_SLOTS);
    // Every event was handled, none dropped; in revision 2 each status change added a call.
    const int32_t calls = QX_INTERFACE_REVISION == 2 ? 2 : 0;
    EXPECT_EQ(module.NoteCount(), BLOCKS * (EVENTS_PER_BLOCK + calls));
}

// Scrambled stamps with ties, one event more than the pool holds: it grows once, doubling, and
// the events come out in time order, ties first in, first out, across both blocks of slots.
TEST_F(EventPoolTest, DryPoolGrowsOnceKeepsTheOrderAndKeepsTheSlots) {
    const long live_before = tracking_allocator::LiveNothrowBlocks();
    {
        QuietModule module;
        module.Request(DISPATCH_OPEN);
        const int32_t capacity = module.EventPoolCapacity();
        ASSERT_EQ(capacity, QXEventPool::INITIAL_SLOTS);

        std::vector<QuietModule::Note> expected;
        for (int32_t id = 0; id <= capacity; ++id) {
            const uint32_t stamp = START + static_cast<uint32_t>(id * 7 % 50);
            module.QueueData(stamp, id);
            expected.push_back({stamp, id});
        }
        EXPECT_EQ(module.EventPoolGrowths(), 1);
        EXPECT_EQ(module.EventPoolCapacity(), 2 * capacity);
        module.Block(BLOCK);
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.clock < b.clock; });
        EXPECT_EQ(module.Notes(), expected);

        // The slots stay: twice the first capacity now fits without the heap.
        const long heap_calls = tracking_allocator::HeapCalls();
        for (int32_t id = 0; id < 2 * capacity; ++id) {
            module.QueueData(START + BLOCK + static_cast<uint32_t>(id % BLOCK), id);
        }
        module.Block(BLOCK);
        EXPECT_EQ(tracking_allocator::HeapCalls(), heap_calls);
        EXPECT_EQ(module.EventPoolGrowths(), 1);
        EXPECT_EQ(module.NoteCount(), 3 * capacity + 1);
    }
    EXPECT_EQ(tracking_allocator::LiveNothrowBlocks(), live_before); // both blocks freed
}

#if QX_INTERFACE_REVISION == 2

// A delayed call takes a slot for its record and one for its node.
TEST_F(EventPoolTest, DelayedCallTakesTwoSlots) {
    QuietModule module;
    module.Request(DISPATCH_OPEN);
    const int32_t capacity = module.EventPoolCapacity();
    for (int32_t call = 0; call < capacity / 2; ++call) {
        module.AddDelayedCall(START + static_cast<uint32_t>(call), &QuietModule::Called);
    }
    EXPECT_EQ(module.EventPoolGrowths(), 0);
    module.AddDelayedCall(START, &QuietModule::Called);
    EXPECT_EQ(module.EventPoolGrowths(), 1);
    module.Block(BLOCK);
    EXPECT_EQ(module.NoteCount(), capacity / 2 + 1);
}

#endif

} // namespace
