#pragma once
// Folder-private: the numerics layer's access to the foundation's 16-byte
// aligned pools.
//
// Dynamic vectors and matrices use the critical set (released last at exit);
// aligned blocks and proxies use the default set behind the aligned
// allocator. A block goes back to the set it came from, with the byte count it
// was taken with. Allocation returns null when no memory can be had (and
// fails like the foundation's pools before its start-up); release never
// throws.

#include <cstddef>

namespace ov::numerics::detail {

void* criticalPoolAllocate(std::size_t bytes);
void criticalPoolFree(void* block, std::size_t bytes) noexcept;

void* defaultPoolAllocate(std::size_t bytes);
void defaultPoolFree(void* block, std::size_t bytes) noexcept;

// Test hook: the next `count` allocations through either function above fail
// (return null) without touching the pools. Thread-safe.
void failNextAllocations(unsigned count) noexcept;

} // namespace ov::numerics::detail
