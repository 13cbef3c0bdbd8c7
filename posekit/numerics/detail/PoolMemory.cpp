#include "posekit/numerics/detail/PoolMemory.h"

#include "posekit/foundation/AlignedAllocator.h"
#include "posekit/foundation/AlignedMemoryPool.h"

#include <atomic>

namespace ov::numerics::detail {

namespace {

std::atomic<unsigned> g_failures{0};

// Consumes one injected failure, if any is pending.
bool injectedFailure() noexcept
{
  unsigned pending = g_failures.load(std::memory_order_relaxed);
  while (pending > 0)
    if (g_failures.compare_exchange_weak(pending, pending - 1, std::memory_order_relaxed))
      return true;
  return false;
}

} // namespace

void* criticalPoolAllocate(std::size_t bytes)
{
  if (injectedFailure())
    return nullptr;
  return ov::memory::criticalPoolAllocate(bytes);
}

void criticalPoolFree(void* block, std::size_t bytes) noexcept
{
  try {
    ov::memory::criticalPoolDeallocate(bytes, block);
  } catch (...) {
    // Only after the pools were destroyed at exit, when the block went with
    // them.
  }
}

void* defaultPoolAllocate(std::size_t bytes)
{
  if (injectedFailure())
    return nullptr;
  return ov::memory::AlignedAllocator<16>::instance().allocate(bytes);
}

void defaultPoolFree(void* block, std::size_t bytes) noexcept
{
  try {
    ov::memory::AlignedAllocator<16>::instance().deallocate(bytes, block);
  } catch (...) {
    // See criticalPoolFree.
  }
}

void failNextAllocations(unsigned count) noexcept
{
  g_failures.store(count, std::memory_order_relaxed);
}

} // namespace ov::numerics::detail
