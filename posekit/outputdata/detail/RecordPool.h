#pragma once
// Private to posekit/outputdata: the fixed-size pools that records come from.
//
// One process-wide Boost singleton pool per distinct object size, guarded by
// a mutex, grown from 32 blocks. Include this only in the source file of a
// record class, where OV_EOD_DEFINE_POOLED_RECORD defines the allocation that
// OV_EOD_POOLED_RECORD declared.

#include <boost/pool/pool.hpp>
#include <boost/pool/singleton_pool.hpp>

#include <cstddef>
#include <mutex>
#include <new>

namespace ov::eod::detail {

struct RecordPoolTag
{
};

template <std::size_t Size>
using RecordPool = boost::singleton_pool<RecordPoolTag, static_cast<unsigned>(Size),
                                         boost::default_user_allocator_new_delete, std::mutex, 32, 0>;

// The pool's blocks are aligned to a pointer's size at least.
inline constexpr std::size_t recordPoolAlignment = alignof(void*);

/// A block for an object of `size` bytes. Objects of another size than the
/// pool's (a derived class without a pool of its own) come from the heap.
template <std::size_t Size>
void* allocateRecord(std::size_t size)
{
  if (size != Size)
    return ::operator new(size);
  void* block = RecordPool<Size>::malloc();
  if (!block)
    throw std::bad_alloc();
  return block;
}

template <std::size_t Size>
void releaseRecord(void* block, std::size_t size) noexcept
{
  if (!block)
    return;
  if (size != Size)
    ::operator delete(block);
  else
    RecordPool<Size>::free(block);
}

} // namespace ov::eod::detail

#define OV_EOD_DEFINE_POOLED_RECORD(Class)                                                         \
  static_assert(alignof(Class) <= ::ov::eod::detail::recordPoolAlignment,                          \
                "the record pools do not align blocks beyond a pointer's size");                   \
  void* Class::operator new(std::size_t size)                                                      \
  {                                                                                                \
    return ::ov::eod::detail::allocateRecord<sizeof(Class)>(size);                                 \
  }                                                                                                \
  void Class::operator delete(void* block, std::size_t size) noexcept                              \
  {                                                                                                \
    ::ov::eod::detail::releaseRecord<sizeof(Class)>(block, size);                                  \
  }
