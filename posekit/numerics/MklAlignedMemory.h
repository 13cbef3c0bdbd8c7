#pragma once
// The older computation library's own aligned memory: seven pools of 16, 32,
// 64, 128, 256, 512 and 1024-byte blocks and a heap path above 1024 bytes, all
// 16-byte aligned. Its memory never mixes with the foundation's pools.
//
// Thread-safe: each pool locks itself; the allocator's lock guards only the
// heap path. The pools and the allocator are process-wide and live until exit.

#include "posekit/foundation/AlignedMemoryPool.h"

#include <cstddef>
#include <mutex>

namespace mkl::detail {

template <std::size_t N, std::size_t Alignment> class AlignedMemoryPool;

/// N-byte blocks; chunks of 32, 64, 128, ... blocks, returned only at exit.
template <std::size_t N> class AlignedMemoryPool<N, 16>
{
public:
  /// The process-wide pool, made on first use.
  static AlignedMemoryPool& instance();

  /// A block, or null when the system has no memory.
  void* malloc() { return _pool.poolMalloc(); }
  /// Puts back a block of this pool.
  void free(void* block) { _pool.poolFree(block); }

  std::size_t chunkCount() const { return _pool.chunkCount(); }
  std::size_t nextChunkBlocks() const { return _pool.nextChunkBlocks(); }

private:
  ov::memory::AlignedMemoryPool<N, 16> _pool;
};

template <std::size_t Alignment> class AlignedAllocator;

template <> class AlignedAllocator<16>
{
public:
  static AlignedAllocator& instance();

  /// A 16-byte aligned block of at least `bytes` bytes (0 bytes take a
  /// 16-byte block), or null when the system has no memory.
  void* allocate(std::size_t bytes);
  /// Returns a block; `bytes` must be the count given to `allocate`, since it
  /// selects the pool. Null is ignored.
  void deallocate(std::size_t bytes, void* block);

private:
  std::recursive_mutex _heapMutex;
};

extern template class AlignedMemoryPool<16, 16>;
extern template class AlignedMemoryPool<32, 16>;
extern template class AlignedMemoryPool<64, 16>;
extern template class AlignedMemoryPool<128, 16>;
extern template class AlignedMemoryPool<256, 16>;
extern template class AlignedMemoryPool<512, 16>;
extern template class AlignedMemoryPool<1024, 16>;

} // namespace mkl::detail
