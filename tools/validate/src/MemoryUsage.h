// The bytes the process's heaps hold in allocations that are still in use.
#pragma once

#include <cstdint>
#include <optional>

namespace qxvalidate {

// Counted by the allocator itself: glibc's malloc statistics on Linux, AddressSanitizer's
// allocator under it, a walk of every process heap on Windows (and under wine). Empty where none
// of these exists.
std::optional<int64_t> HeapBytesInUse();

} // namespace qxvalidate
