/*
 * Routes allocations by size to fixed-block pools or, above 1024 bytes, to the aligned heap. Two
 * shared templates do the routing, and their Lifetime parameter picks the set of pool singletons:
 * Default for AlignedAllocator, Critical for the two free functions. Allocation and release each
 * work out the size class from the byte count, since a pool block carries no record of where it
 * came from.
 */
#include "posekit/foundation/AlignedAllocator.h"

#include "posekit/foundation/AlignedHeap.h"
#include "posekit/foundation/AlignedMemoryPool.h"
#include "posekit/foundation/SingletonHolder.h"

namespace ov::memory {
namespace {

namespace lifetime = ov::pattern::singleton::lifetime;
using ov::pattern::singleton::SingletonHolder;

template <std::size_t N, class Lifetime>
AlignedMemoryPool<N, 16>& pool()
{
  return SingletonHolder<AlignedMemoryPool<N, 16>, Lifetime>::instance();
}

template <class Lifetime>
void* poolAllocate(std::size_t bytes)
{
  // A request of 100 bytes has class 128 and takes a 128-byte block; 0 bytes has class 16. A class
  // without a case here would fall through to the heap, so the cases must follow poolSizeClass and
  // match those of poolDeallocate.
  switch (poolSizeClass(bytes)) {
  case 16: return pool<16, Lifetime>().poolMalloc();
  case 32: return pool<32, Lifetime>().poolMalloc();
  case 48: return pool<48, Lifetime>().poolMalloc();
  case 64: return pool<64, Lifetime>().poolMalloc();
  case 96: return pool<96, Lifetime>().poolMalloc();
  case 128: return pool<128, Lifetime>().poolMalloc();
  case 256: return pool<256, Lifetime>().poolMalloc();
  case 512: return pool<512, Lifetime>().poolMalloc();
  case 1024: return pool<1024, Lifetime>().poolMalloc();
  default: return alignedMalloc16(bytes);
  }
}

template <class Lifetime>
void poolDeallocate(std::size_t bytes, void* block)
{
  // The count must lead to the same class as at allocation: a block taken for 100 bytes but
  // released with 90 would enter the 96-byte pool.
  switch (poolSizeClass(bytes)) {
  case 16: pool<16, Lifetime>().poolFree(block); break;
  case 32: pool<32, Lifetime>().poolFree(block); break;
  case 48: pool<48, Lifetime>().poolFree(block); break;
  case 64: pool<64, Lifetime>().poolFree(block); break;
  case 96: pool<96, Lifetime>().poolFree(block); break;
  case 128: pool<128, Lifetime>().poolFree(block); break;
  case 256: pool<256, Lifetime>().poolFree(block); break;
  case 512: pool<512, Lifetime>().poolFree(block); break;
  case 1024: pool<1024, Lifetime>().poolFree(block); break;
  default: alignedFree16(block); break;
  }
}

} // namespace

template <std::size_t Alignment>
AlignedAllocator<Alignment>& AlignedAllocator<Alignment>::instance()
{
  return SingletonHolder<AlignedAllocator<Alignment>, lifetime::Default>::instance();
}

template <std::size_t Alignment>
void* AlignedAllocator<Alignment>::allocate(std::size_t bytes)
{
  return poolAllocate<lifetime::Default>(bytes);
}

template <std::size_t Alignment>
void AlignedAllocator<Alignment>::deallocate(std::size_t bytes, void* block)
{
  poolDeallocate<lifetime::Default>(bytes, block);
}

template class AlignedAllocator<16>;

void* criticalPoolAllocate(std::size_t bytes) { return poolAllocate<lifetime::Critical>(bytes); }

void criticalPoolDeallocate(std::size_t bytes, void* block)
{
  poolDeallocate<lifetime::Critical>(bytes, block);
}

} // namespace ov::memory
