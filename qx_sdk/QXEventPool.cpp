// Blocks of event slots: allocated with the module, added when the pool runs dry, freed with it.
#include "QXEventPool.h"

#include <new>

QXEventPool::QXEventPool() {
    AddBlock(INITIAL_SLOTS);
}

QXEventPool::~QXEventPool() {
    while (m_blocks) {
        Slot* block = m_blocks;
        m_blocks = block->next_free;
        delete[] block;
    }
}

bool QXEventPool::Grow() {
    int32_t slots = m_capacity < INITIAL_SLOTS ? INITIAL_SLOTS : m_capacity;
    if (slots > LARGEST_GROWTH) {
        slots = LARGEST_GROWTH;
    }
    if (!AddBlock(slots)) {
        return false;
    }
    ++m_growths;
    return true;
}

bool QXEventPool::AddBlock(int32_t slots) {
    // One slot more than asked for: the first holds the link to the previous block.
    Slot* block = new (std::nothrow) Slot[static_cast<size_t>(slots) + 1];
    if (!block) {
        return false;
    }
    block->next_free = m_blocks;
    m_blocks = block;
    for (int32_t i = slots; i >= 1; --i) {
        Give(&block[i]);
    }
    m_capacity += slots;
    return true;
}
