#pragma once
// Objects made by the thousand per second (pipeline items, overlay lists,
// cached legacy images) take their memory from the process-wide pool of
// 16-byte aligned blocks of their size instead of the general heap.
//
//   class Item {
//   public:
//     static void* operator new(std::size_t size) { return ov::memory::poolAllocate<Item>(size); }
//     static void operator delete(void* block, std::size_t size) noexcept
//     {
//       ov::memory::poolDeallocate<Item>(block, size);
//     }
//   };
//   auto shared = std::allocate_shared<Image>(ov::memory::PoolAllocator<Image>());
//
// One pool per block size, made on the first request and never destroyed, so
// that a pooled object released while the process exits still finds its pool.
// Thread-safe: each pool has its own lock (AlignedMemoryPool.h).

#include "posekit/foundation/AlignedMemoryPool.h"

#include <cstddef>
#include <new>

namespace ov::memory {

constexpr std::size_t poolBlockSize(std::size_t bytes)
{
  return (bytes + 15) / 16 * 16;
}

/// The process's pool of blocks of `Bytes` (rounded up to 16).
template <std::size_t Bytes>
AlignedMemoryPool<poolBlockSize(Bytes)>& processPool()
{
  static auto* const pool = new AlignedMemoryPool<poolBlockSize(Bytes)>();
  return *pool;
}

/// A block for an object of `size` bytes; objects of another size than Class (a derived
/// class without an allocation of its own) come from the heap.
/// - throws std::bad_alloc when no memory can be had.
template <class Class>
void* poolAllocate(std::size_t size)
{
  static_assert(alignof(Class) <= 16, "pool blocks are 16-byte aligned");
  if (size != sizeof(Class))
    return ::operator new(size);
  void* block = processPool<sizeof(Class)>().poolMalloc();
  if (block == nullptr)
    throw std::bad_alloc();
  return block;
}

/// Gives back what poolAllocate<Class>(size) took; null is accepted.
template <class Class>
void poolDeallocate(void* block, std::size_t size) noexcept
{
  if (block == nullptr)
    return;
  if (size != sizeof(Class))
    ::operator delete(block);
  else
    processPool<sizeof(Class)>().poolFree(block);
}

/// A standard allocator over the pools: single objects from the pool of their size,
/// arrays from the heap. For std::allocate_shared, whose one block holds the object and
/// its reference counts.
template <class T>
class PoolAllocator
{
public:
  using value_type = T;

  PoolAllocator() noexcept = default;
  template <class U>
  PoolAllocator(const PoolAllocator<U>&) noexcept
  {
  }

  T* allocate(std::size_t n)
  {
    if (n != 1)
      return static_cast<T*>(::operator new(n * sizeof(T)));
    return static_cast<T*>(poolAllocate<T>(sizeof(T)));
  }
  void deallocate(T* block, std::size_t n) noexcept
  {
    if (n != 1)
      ::operator delete(block);
    else
      poolDeallocate<T>(block, sizeof(T));
  }

  template <class U>
  bool operator==(const PoolAllocator<U>&) const noexcept
  {
    return true;
  }
};

} // namespace ov::memory
