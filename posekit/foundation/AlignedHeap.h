#pragma once
// 16-byte aligned blocks from the C heap, for requests above the pools'
// largest size class.
//
// Thread-safe. Each block keeps the full address of its heap allocation in
// the 8 bytes just below the aligned address (n + 23 bytes are taken).

#include <cstddef>

namespace ov::memory {

/// A 16-byte aligned block of at least `bytes` bytes, or null when the heap
/// has no memory (or the size overflows). Never throws.
void* alignedMalloc16(std::size_t bytes) noexcept;

/// Releases a block of `alignedMalloc16`; null is accepted and does nothing.
void alignedFree16(void* block) noexcept;

} // namespace ov::memory
