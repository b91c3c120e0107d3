// Replaces the global operator new and delete of a test executable, so that a test can make the
// frame's allocations fail, can see which blocks get freed and can count every heap call.
//
// The frame allocates with nothrow new only, so the fault plan applies to the nothrow forms and
// the live-block count counts only them: GoogleTest and the test code allocate with plain new.
#pragma once

namespace tracking_allocator {

// After `skip` more successful nothrow allocations, the next `count` ones answer null.
void FailNothrowAllocations(int skip, int count);

// Nothrow blocks allocated and not yet freed.
long LiveNothrowBlocks();

// Calls of any form of operator new or delete so far, failed ones included.
long HeapCalls();

// Watches one block (from any form of new): WatchedBlockFreed() tells whether it was freed since.
void WatchBlock(const void* block);
bool WatchedBlockFreed();

// Drops the fault plan and the watch.
void Reset();

} // namespace tracking_allocator
