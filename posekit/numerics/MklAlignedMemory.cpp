/*
 * Serves 16-byte aligned memory by size class. A request goes to the smallest pool whose block
 * holds it, and anything above 1024 bytes goes to the aligned heap under the allocator's mutex.
 * Freeing repeats the same size tests instead of looking the block up, so the byte count must come
 * back unchanged.
 */
#include "posekit/numerics/MklAlignedMemory.h"

#include "posekit/diagnostics/SingletonHolder.h"
#include "posekit/foundation/AlignedHeap.h"

namespace mkl::detail {

template <std::size_t N> AlignedMemoryPool<N, 16>& AlignedMemoryPool<N, 16>::instance()
{
  return Pattern::Singleton::SingletonHolder<AlignedMemoryPool<N, 16>,
                                             Pattern::Singleton::Default>::instance();
}

// These must match the extern template lines in the header: instance() is defined only in this
// source, so other sources link against these instantiations.
template class AlignedMemoryPool<16, 16>;
template class AlignedMemoryPool<32, 16>;
template class AlignedMemoryPool<64, 16>;
template class AlignedMemoryPool<128, 16>;
template class AlignedMemoryPool<256, 16>;
template class AlignedMemoryPool<512, 16>;
template class AlignedMemoryPool<1024, 16>;

AlignedAllocator<16>& AlignedAllocator<16>::instance()
{
  return Pattern::Singleton::SingletonHolder<AlignedAllocator<16>,
                                             Pattern::Singleton::Default>::instance();
}

void* AlignedAllocator<16>::allocate(std::size_t bytes)
{
  if (bytes <= 16)
    return AlignedMemoryPool<16, 16>::instance().malloc();
  if (bytes <= 32)
    return AlignedMemoryPool<32, 16>::instance().malloc();
  if (bytes <= 64)
    return AlignedMemoryPool<64, 16>::instance().malloc();
  if (bytes <= 128)
    return AlignedMemoryPool<128, 16>::instance().malloc();
  if (bytes <= 256)
    return AlignedMemoryPool<256, 16>::instance().malloc();
  if (bytes <= 512)
    return AlignedMemoryPool<512, 16>::instance().malloc();
  if (bytes <= 1024)
    return AlignedMemoryPool<1024, 16>::instance().malloc();
  // Pool requests have returned by now, so they never wait on this mutex.
  std::lock_guard<std::recursive_mutex> lock(_heapMutex);
  return ov::memory::alignedMalloc16(bytes);
}

void AlignedAllocator<16>::deallocate(std::size_t bytes, void* block)
{
  if (!block)
    return;
  // A count of 100 finds the 128-byte pool again; passing 200 would put that block into the
  // 256-byte pool, where a later user could overrun it.
  if (bytes <= 16)
    AlignedMemoryPool<16, 16>::instance().free(block);
  else if (bytes <= 32)
    AlignedMemoryPool<32, 16>::instance().free(block);
  else if (bytes <= 64)
    AlignedMemoryPool<64, 16>::instance().free(block);
  else if (bytes <= 128)
    AlignedMemoryPool<128, 16>::instance().free(block);
  else if (bytes <= 256)
    AlignedMemoryPool<256, 16>::instance().free(block);
  else if (bytes <= 512)
    AlignedMemoryPool<512, 16>::instance().free(block);
  else if (bytes <= 1024)
    AlignedMemoryPool<1024, 16>::instance().free(block);
  else {
    std::lock_guard<std::recursive_mutex> lock(_heapMutex);
    ov::memory::alignedFree16(block);
  }
}

} // namespace mkl::detail
