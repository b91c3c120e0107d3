// Global operator new and delete with a fault plan and a live-block count. Each block carries a
// small header that says which form of new allocated it, so delete knows what to count.
#include "TrackingAllocator.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t HEADER_SIZE = 16; // keeps the malloc alignment of the block behind it
// A request beyond this fails like an exhausted heap instead of reserving gigabytes.
constexpr std::size_t LARGEST_BLOCK = std::size_t{1} << 30;

// Tag stored in the first bytes of each block's header. Release compares it with BLOCK_NOTHROW
// only, so any other value counts as a plain block.
enum BlockKind : std::uint32_t {
    BLOCK_PLAIN = 0x504C4E57u,
    BLOCK_NOTHROW = 0x4E4F5448u,
};

int g_skip = 0;
int g_fail = 0;
long g_live_nothrow = 0;
long g_heap_calls = 0;
const void* g_watched = nullptr;
bool g_watched_freed = false;

// Consumes the plan one nothrow request at a time. With skip 2 and fail 1, the first two requests
// pass and bring g_skip to 0, the third fails and brings g_fail to 0, and later ones pass again. A
// fail count of 0 ends the plan whatever skip remains.
bool PlannedFailure() {
    if (g_fail == 0) {
        return false;
    }
    if (g_skip > 0) {
        --g_skip;
        return false;
    }
    --g_fail;
    return true;
}

void* Allocate(std::size_t size, BlockKind kind) {
    // Counted before any check, so planned failures and oversized requests also show in HeapCalls.
    ++g_heap_calls;
    if (kind == BLOCK_NOTHROW && PlannedFailure()) {
        return nullptr;
    }
    // Tested before malloc, so HEADER_SIZE + size cannot wrap around size_t.
    if (size > LARGEST_BLOCK) {
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(HEADER_SIZE + size));
    if (!block) {
        return nullptr;
    }
    *reinterpret_cast<BlockKind*>(block) = kind;
    // Counted only once malloc succeeded, so a failed request leaves the live count unchanged.
    if (kind == BLOCK_NOTHROW) {
        ++g_live_nothrow;
    }
    // Callers see the byte after the header. Release steps back by HEADER_SIZE to read the tag.
    return block + HEADER_SIZE;
}

void* AllocateOrThrow(std::size_t size) {
    void* block = Allocate(size, BLOCK_PLAIN);
    if (!block) {
        throw std::bad_alloc();
    }
    return block;
}

void Release(void* pointer) {
    ++g_heap_calls;
    // Deleting null is still counted as a heap call but reads no header.
    if (!pointer) {
        return;
    }
    // Compared with the caller's pointer, before stepping back to the header, because that is the
    // form WatchBlock receives.
    if (pointer == g_watched) {
        g_watched_freed = true;
    }
    auto* block = static_cast<unsigned char*>(pointer) - HEADER_SIZE;
    if (*reinterpret_cast<BlockKind*>(block) == BLOCK_NOTHROW) {
        --g_live_nothrow;
    }
    std::free(block);
}

} // namespace

namespace tracking_allocator {

void FailNothrowAllocations(int skip, int count) {
    g_skip = skip;
    g_fail = count;
}

long LiveNothrowBlocks() {
    return g_live_nothrow;
}

long HeapCalls() {
    return g_heap_calls;
}

void WatchBlock(const void* block) {
    g_watched = block;
    g_watched_freed = false;
}

bool WatchedBlockFreed() {
    return g_watched_freed;
}

void Reset() {
    FailNothrowAllocations(0, 0);
    WatchBlock(nullptr);
}

} // namespace tracking_allocator

void* operator new(std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, BLOCK_NOTHROW);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, BLOCK_NOTHROW);
}

void operator delete(void* pointer) noexcept {
    Release(pointer);
}
void operator delete[](void* pointer) noexcept {
    Release(pointer);
}
// The sized and nothrow deletes ignore their extra argument: the header alone decides what is
// counted.
void operator delete(void* pointer, std::size_t) noexcept {
    Release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    Release(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    Release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    Release(pointer);
}
