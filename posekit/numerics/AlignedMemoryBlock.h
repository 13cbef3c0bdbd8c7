#pragma once
// 16-byte aligned scratch blocks and proxies for the BLAS and LAPACK
// adaptors, which are only ever handed 16-byte aligned arrays.
//
// - `AlignedMemoryBlock<T, 16>`: n elements of scratch (workspaces, pivot
//   arrays, destroyable copies of matrices).
// - `AlignedMemoryBlockProxy<T, 16>`: a writable view of caller memory. It
//   works in place when the caller's memory is aligned; otherwise it works on
//   an aligned copy and writes the copy back when it is destroyed.
// - `ConstAlignedMemoryBlockProxy<T, 16>`: the read-only form; never writes
//   back.
//
// All three take their memory from the foundation's aligned allocator and
// return it with the byte count they took. They belong to the calling thread
// and live within one function: create the proxy right before the call on the
// caller's storage and let it go right after. While a proxy holds a copy,
// nobody else may touch the caller's storage.

#include "posekit/foundation/AlignedAllocator.h"
#include "posekit/numerics/Matrix.h"

#include <cstdint>

namespace ov::memory {

template <class T, unsigned Alignment> class AlignedMemoryBlock;
template <class T, unsigned Alignment> class AlignedMemoryBlockProxy;
template <class T, unsigned Alignment> class ConstAlignedMemoryBlockProxy;

namespace detail {
template <class T> T* allocateAligned(unsigned count)
{
  return static_cast<T*>(ov::numerics::detail::defaultPoolAllocate(std::size_t(count) * sizeof(T)));
}
template <class T> void releaseAligned(T* block, unsigned count) noexcept
{
  ov::numerics::detail::defaultPoolFree(block, std::size_t(count) * sizeof(T));
}
} // namespace detail

template <class T> class AlignedMemoryBlock<T, 16>
{
public:
  // n uninitialised elements; 0 still takes the smallest pool block.
  // requires: the allocator had memory ("ptr()").
  explicit AlignedMemoryBlock(unsigned n) : _ptr(detail::allocateAligned<T>(n)), _size(n)
  {
    PK_NUM_REQUIRE(ptr());
  }

  // A copy of a matrix's elements in storage order (LAPACK routines that
  // destroy their input get these). Dynamic double matrices and the fixed
  // 3x3 double matrix.
  template <class S>
  requires std::is_same_v<typename S::value_type, T>
  explicit AlignedMemoryBlock(const ov::matrix::Matrix<S>& m)
      : _ptr(detail::allocateAligned<T>(m.rows() * m.cols())), _size(m.rows() * m.cols())
  {
    PK_NUM_REQUIRE(ptr());
    std::copy_n(m.data(), _size, _ptr);
  }

  AlignedMemoryBlock(const AlignedMemoryBlock&) = delete;
  AlignedMemoryBlock& operator=(const AlignedMemoryBlock&) = delete;

  ~AlignedMemoryBlock() { detail::releaseAligned(_ptr, _size); }

  T* ptr() noexcept { return _ptr; }
  const T* ptr() const noexcept { return _ptr; }
  unsigned size() const noexcept { return _size; }

private:
  T* _ptr;
  unsigned _size;
};

template <class T> class AlignedMemoryBlockProxy<T, 16>
{
public:
  // Over a dynamic matrix or vector, or the inline storage of a fixed vector
  // or matrix of the element type.
  // ensures: "ptr()" (a 0-element dynamic object has a null block, which
  // counts as aligned, so it fails here; so does a failed copy allocation).
  template <class S>
  requires std::is_same_v<typename S::value_type, T>
  explicit AlignedMemoryBlockProxy(ov::matrix::Matrix<S>& m)
      : AlignedMemoryBlockProxy(m.data(), m.rows() * m.cols())
  {
  }

  template <class S>
  requires std::is_same_v<typename S::value_type, T>
  explicit AlignedMemoryBlockProxy(ov::vector::Vector<S>& v)
      : AlignedMemoryBlockProxy(v.data(), v.size())
  {
  }

  // Over count elements of caller memory.
  AlignedMemoryBlockProxy(T* memory, unsigned count) : _caller(nullptr), _ptr(memory), _size(count)
  {
    if (!isAligned16(memory)) {
      _ptr = detail::allocateAligned<T>(count);
      PK_NUM_ENSURE(ptr());
      _caller = memory;
      std::copy_n(memory, count, _ptr);
    }
    PK_NUM_ENSURE(ptr());
  }

  AlignedMemoryBlockProxy(const AlignedMemoryBlockProxy&) = delete;
  AlignedMemoryBlockProxy& operator=(const AlignedMemoryBlockProxy&) = delete;

  // Writes a copy back to the caller and returns it; never throws.
  ~AlignedMemoryBlockProxy()
  {
    if (_caller) {
      std::copy_n(_ptr, _size, _caller);
      detail::releaseAligned(_ptr, _size);
    }
  }

  T* ptr() noexcept { return _ptr; }
  unsigned size() const noexcept { return _size; }
  // True when the proxy works on a copy.
  bool isCopy() const noexcept { return _caller != nullptr; }

private:
  T* _caller; // null when the caller's memory is used in place
  T* _ptr;
  unsigned _size;
};

template <class T> class ConstAlignedMemoryBlockProxy<T, 16>
{
public:
  // ensures: "ptr()" (see the writable proxy).
  template <class S>
  requires std::is_same_v<typename S::value_type, T>
  explicit ConstAlignedMemoryBlockProxy(const ov::matrix::Matrix<S>& m)
      : ConstAlignedMemoryBlockProxy(m.data(), m.rows() * m.cols())
  {
  }

  template <class S>
  requires std::is_same_v<typename S::value_type, T>
  explicit ConstAlignedMemoryBlockProxy(const ov::vector::Vector<S>& v)
      : ConstAlignedMemoryBlockProxy(v.data(), v.size())
  {
  }

  ConstAlignedMemoryBlockProxy(const T* memory, unsigned count)
      : _owns_copy(false), _ptr(memory), _size(count)
  {
    if (!isAligned16(memory)) {
      T* copy = detail::allocateAligned<T>(count);
      _ptr = copy;
      PK_NUM_ENSURE(ptr());
      std::copy_n(memory, count, copy);
      _owns_copy = true;
    }
    PK_NUM_ENSURE(ptr());
  }

  ConstAlignedMemoryBlockProxy(const ConstAlignedMemoryBlockProxy&) = delete;
  ConstAlignedMemoryBlockProxy& operator=(const ConstAlignedMemoryBlockProxy&) = delete;

  ~ConstAlignedMemoryBlockProxy()
  {
    if (_owns_copy)
      detail::releaseAligned(const_cast<T*>(_ptr), _size);
  }

  const T* ptr() const noexcept { return _ptr; }
  unsigned size() const noexcept { return _size; }
  bool isCopy() const noexcept { return _owns_copy; }

private:
  bool _owns_copy;
  const T* _ptr;
  unsigned _size;
};

} // namespace ov::memory
