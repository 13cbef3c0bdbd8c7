#include "posekit/foundation/detail/FixedBlockPool.h"

#include "posekit/foundation/AlignedHeap.h"

#include <cassert>
#include <cstdint>
#include <cstring>

namespace ov::memory::detail {
namespace {

// Each chunk starts with a 16-byte header linking it to the previous chunk,
// so its blocks keep the chunk's 16-byte alignment.
constexpr std::size_t kChunkHeader = 16;

void* nextOf(void* node)
{
  void* next = nullptr;
  std::memcpy(&next, node, sizeof next);
  return next;
}

void setNext(void* node, void* next) { std::memcpy(node, &next, sizeof next); }

} // namespace

FixedBlockPool::FixedBlockPool(std::size_t blockSize) noexcept : m_blockSize(blockSize)
{
  assert(blockSize != 0 && blockSize % 16 == 0);
}

FixedBlockPool::~FixedBlockPool()
{
  void* chunk = m_chunks;
  while (chunk) {
    void* previous = nextOf(chunk);
    alignedFree16(chunk);
    chunk = previous;
  }
}

void* FixedBlockPool::take() noexcept
{
  if (!m_freeList && !grow())
    return nullptr;
  void* block = m_freeList;
  m_freeList = nextOf(block);
  return block;
}

void FixedBlockPool::give(void* block) noexcept
{
  setNext(block, m_freeList);
  m_freeList = block;
}

bool FixedBlockPool::grow() noexcept
{
  const std::size_t blocks = m_nextBlocks;
  if (blocks > (SIZE_MAX - kChunkHeader) / m_blockSize)
    return false;
  auto* chunk = static_cast<unsigned char*>(alignedMalloc16(kChunkHeader + blocks * m_blockSize));
  if (!chunk)
    return false;
  setNext(chunk, m_chunks);
  m_chunks = chunk;
  ++m_chunkCount;
  if (m_nextBlocks <= SIZE_MAX / 2)
    m_nextBlocks *= 2;
  // Thread the blocks in address order, so the chunk is handed out from its
  // start.
  unsigned char* first = chunk + kChunkHeader;
  for (std::size_t i = blocks; i-- > 0;) {
    unsigned char* block = first + i * m_blockSize;
    setNext(block, m_freeList);
    m_freeList = block;
  }
  return true;
}

} // namespace ov::memory::detail
