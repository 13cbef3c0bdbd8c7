#pragma once
// Free-list store of fixed-size blocks behind the aligned pools
// (folder-private). Not synchronised: the owning pool locks around it.

#include <cstddef>

namespace ov::memory::detail {

/// Blocks of one size, carved from chunks of the aligned heap. The first
/// chunk holds 32 blocks and each further one twice the previous; chunks go
/// back to the heap only when the store is destroyed. Released blocks are
/// reused last freed, first taken. A block carries no header.
class FixedBlockPool
{
public:
  static constexpr std::size_t kFirstChunkBlocks = 32;

  /// - requires: `blockSize` is a non-zero multiple of 16.
  explicit FixedBlockPool(std::size_t blockSize) noexcept;
  FixedBlockPool(const FixedBlockPool&) = delete;
  FixedBlockPool& operator=(const FixedBlockPool&) = delete;
  /// Frees every chunk, whether or not its blocks are still in use.
  ~FixedBlockPool();

  /// A block, or null (state unchanged) when no chunk can be had.
  void* take() noexcept;
  /// Puts a block of this store back on the free list.
  void give(void* block) noexcept;

  std::size_t chunkCount() const { return m_chunkCount; }
  /// Blocks of the chunk the next growth takes.
  std::size_t nextChunkBlocks() const { return m_nextBlocks; }

private:
  bool grow() noexcept;

  std::size_t m_blockSize;
  std::size_t m_nextBlocks = kFirstChunkBlocks;
  std::size_t m_chunkCount = 0;
  void* m_freeList = nullptr;
  void* m_chunks = nullptr;
};

} // namespace ov::memory::detail
