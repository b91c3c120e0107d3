// The free list behind a module's event nodes and revision-2 delayed-call records.
//
// The host queues events (request 7) and the frame handles them inside ProcessBlock, both on the
// host's audio thread, where a call into the heap may wait on the allocator's lock and cause a
// dropout. So each instance keeps its own slots: queueing takes one from the free list, handling
// gives it back. The first block of slots is allocated with the module, before it runs; a pool
// that runs dry grows by another block (counted, for tests and benchmarks), which it keeps until
// the module is destroyed.
#pragma once

#include "QXInterface.h"

#include <cstdint>

class QXEventPool {
public:
    // Slots allocated with the module: 1.5 KiB on 32-bit. They cover a status event every 16
    // samples of a 1024-sample block queued ahead, or ten changes on each of six pins, which is
    // more than the shipped modules see between two blocks.
    static constexpr int32_t INITIAL_SLOTS = 64;
    // A dry pool grows by its capacity, doubling it, but by no more than this many slots at once.
    static constexpr int32_t LARGEST_GROWTH = 4096;

    QXEventPool();  // allocates INITIAL_SLOTS; stays empty if the heap refuses
    ~QXEventPool(); // frees every block, whether its slots are free or not
    QXEventPool(const QXEventPool&) = delete;
    QXEventPool& operator=(const QXEventPool&) = delete;

    // A free slot, sized and aligned for one QxEvent; grows the pool when none is free. Null when
    // the pool is dry and the heap refuses another block.
    void* Take() {
        if (!m_free && !Grow()) {
            return nullptr;
        }
        Slot* slot = m_free;
        m_free = slot->next_free;
        return slot;
    }

    // Returns a slot that Take handed out; its contents are not needed any more.
    void Give(void* taken) {
        Slot* slot = static_cast<Slot*>(taken);
        slot->next_free = m_free;
        m_free = slot;
    }

    int32_t Capacity() const { return m_capacity; } // slots, free or taken
    int32_t Growths() const { return m_growths; }   // blocks added after construction

private:
    union Slot {
        Slot* next_free; // while free; in a block's first slot, the block allocated before it
        QxEvent node;
    };

    bool Grow();
    bool AddBlock(int32_t slots);

    Slot* m_free = nullptr;   // free slots, most recently given back first
    Slot* m_blocks = nullptr; // the newest block; each block's first slot links the one before
    int32_t m_capacity = 0;
    int32_t m_growths = 0;
};
