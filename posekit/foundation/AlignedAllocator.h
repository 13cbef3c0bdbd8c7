#pragma once
// The process-wide 16-byte aligned allocator of the Default set of pools.
//
// Thread-safe (the allocator has no state; each pool has its own lock).

#include <cstddef>
#include <cstdint>

namespace ov::memory {

/// True when p is a multiple of 16 as an address (a null pointer counts as
/// aligned): the alignment of every block of this allocator and of the arrays
/// the BLAS and LAPACK adaptors are handed.
inline bool isAligned16(const void* p) noexcept
{
  return reinterpret_cast<std::uintptr_t>(p) % 16 == 0;
}

/// Serves requests of up to 1024 bytes from the Default-set pool of their
/// size class (see `poolSizeClass`) and larger ones from the aligned heap. A
/// block goes back with the byte count it was taken with; blocks of this
/// allocator and of the Critical set must not be mixed.
template <std::size_t Alignment = 16>
class AlignedAllocator
{
  static_assert(Alignment == 16, "blocks are 16-byte aligned");

public:
  /// The allocator held by its Default-lifetime singleton.
  static AlignedAllocator& instance();

  /// A 16-byte aligned block of at least `bytes` bytes (0 gives a 16-byte
  /// block), or null when no memory can be had. Never throws for lack of
  /// memory.
  void* allocate(std::size_t bytes);

  /// Returns a block; `bytes` is the count given to `allocate`. Null is
  /// accepted above 1024 bytes only.
  void deallocate(std::size_t bytes, void* block);
};

extern template class AlignedAllocator<16>;

} // namespace ov::memory
