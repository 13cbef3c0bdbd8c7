#pragma once
// Pools of 16-byte aligned fixed-size blocks.
//
// Thread-safe: each pool has its own lock, held for a whole take or release
// (growth included); pools never block each other. A pool keeps its peak size
// until it is destroyed at process exit.

#include "posekit/foundation/detail/FixedBlockPool.h"

#include <cstddef>
#include <mutex>

namespace ov::memory {

/// Blocks of `N` bytes aligned to `Alignment`; the first chunk holds 32
/// blocks, each further chunk twice the previous (32, 64, 128, ...). A block
/// released is the next one taken. Blocks carry no header; every chunk goes
/// back to the heap only when the pool is destroyed.
template <std::size_t N, std::size_t Alignment = 16>
class AlignedMemoryPool
{
  static_assert(Alignment == 16, "blocks are 16-byte aligned");
  static_assert(N != 0 && N % Alignment == 0, "a block size keeps the alignment");

public:
  static constexpr std::size_t blockSize = N;

  AlignedMemoryPool() = default;
  AlignedMemoryPool(const AlignedMemoryPool&) = delete;
  AlignedMemoryPool& operator=(const AlignedMemoryPool&) = delete;

  /// A block, or null (pool unchanged) when the system has no memory.
  void* poolMalloc()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blocks.take();
  }

  /// Puts a block back. The block must come from this pool.
  void poolFree(void* block)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blocks.give(block);
  }

  std::size_t chunkCount() const
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blocks.chunkCount();
  }

  /// Blocks of the chunk that the next growth takes.
  std::size_t nextChunkBlocks() const
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blocks.nextChunkBlocks();
  }

private:
  mutable std::mutex m_mutex;
  detail::FixedBlockPool m_blocks{N};
};

/// Size class of a request: the smallest of 16, 32, 48, 64, 96, 128, 256,
/// 512 and 1024 that holds `bytes`; 0 for requests above 1024 bytes, which go
/// to the aligned heap.
constexpr std::size_t poolSizeClass(std::size_t bytes)
{
  constexpr std::size_t classes[] = {16, 32, 48, 64, 96, 128, 256, 512, 1024};
  for (std::size_t size : classes)
    if (bytes <= size)
      return size;
  return 0;
}

/// The Critical set of pools (outlives every ordinary process-wide object),
/// addressed by byte size: the dynamic vector and matrix storage of the
/// numeric code. Above 1024 bytes the aligned heap is used.
/// - `criticalPoolAllocate` returns null when no memory can be had.
/// - `criticalPoolDeallocate` takes the byte count of the allocation; null is
///   accepted only above 1024 bytes.
/// Both fail with "Dead Reference Detected" after the set was destroyed, and
/// with "Foundation library not initialized before Singleton was accessed"
/// before the foundation start-up.
void* criticalPoolAllocate(std::size_t bytes);
void criticalPoolDeallocate(std::size_t bytes, void* block);

} // namespace ov::memory
