#pragma once
// Aligned blocks and aligned views of caller arrays over the older library's
// allocator (MklAlignedMemory.h), for routines that need 16-byte aligned
// operands.
//
// - `AlignedMemoryBlock<T, 16>`: an owned block of count elements;
// - `AlignedColumnMajorMatrix<double, 16>`: an owned 3x3 matrix in column-major
//   order, made from a row-major one;
// - `ConstAlignedMemoryBlockProxy<T, 16>`: a read-only aligned view; it copies
//   the caller's data only when that is not 16-byte aligned;
// - `AlignedMemoryBlockProxy<T, 16>`: a writable aligned view; a copy is
//   written back to the caller's array when the proxy ends, so the array must
//   not be read in between.
//
// All are scoped, single-thread objects. A failed allocation throws the
// precondition failure "this->getDataPointer()"; destructors never throw.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/AlignedAllocator.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/MklAlignedMemory.h"
#include "posekit/numerics/Vector.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mkl {

namespace detail {

/// A block of `bytes` bytes from the older allocator; throws the precondition
/// failure "this->getDataPointer()" when there is no memory.
void* allocateOrFail(std::size_t bytes);
/// Returns a block of allocateOrFail; logs instead of throwing.
void releaseLogged(std::size_t bytes, void* block) noexcept;

} // namespace detail

template <class T, unsigned Alignment> class AlignedMemoryBlock;

template <class T> class AlignedMemoryBlock<T, 16>
{
public:
  /// `count` uninitialised elements.
  explicit AlignedMemoryBlock(std::size_t count)
      : _data(static_cast<T*>(detail::allocateOrFail(count * sizeof(T)))), _count(count)
  {
  }
  AlignedMemoryBlock(const AlignedMemoryBlock&) = delete;
  AlignedMemoryBlock& operator=(const AlignedMemoryBlock&) = delete;
  ~AlignedMemoryBlock() { detail::releaseLogged(_count * sizeof(T), _data); }

  T* getDataPointer() noexcept { return _data; }
  const T* getDataPointer() const noexcept { return _data; }
  std::size_t size() const noexcept { return _count; }

private:
  T* _data;
  std::size_t _count;
};

template <class T, unsigned Alignment> class AlignedColumnMajorMatrix;

template <> class AlignedColumnMajorMatrix<double, 16>
{
public:
  /// Element (i, j) of `m` lands at j * 3 + i.
  explicit AlignedColumnMajorMatrix(const ov::matrix::dMatrix3x3& m)
      : _data(static_cast<double*>(detail::allocateOrFail(9 * sizeof(double))))
  {
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j)
        _data[j * 3 + i] = m(i, j);
  }
  AlignedColumnMajorMatrix(const AlignedColumnMajorMatrix&) = delete;
  AlignedColumnMajorMatrix& operator=(const AlignedColumnMajorMatrix&) = delete;
  ~AlignedColumnMajorMatrix() { detail::releaseLogged(9 * sizeof(double), _data); }

  unsigned rows() const noexcept { return _rows; }
  unsigned columns() const noexcept { return _columns; }
  double* getDataPointer() noexcept { return _data; }
  const double* getDataPointer() const noexcept { return _data; }

  /// The matrix back in row-major order.
  void copyTo(ov::matrix::dMatrix3x3& m) const noexcept
  {
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j)
        m(i, j) = _data[j * 3 + i];
  }

private:
  unsigned _rows = 3;
  unsigned _columns = 3;
  double* _data;
};

template <class T, unsigned Alignment> class ConstAlignedMemoryBlockProxy;

template <class T> class ConstAlignedMemoryBlockProxy<T, 16>
{
public:
  explicit ConstAlignedMemoryBlockProxy(const std::vector<T>& v)
  {
    DEBUG_PRECONDITION(!v.empty());
    init(v.data(), v.size());
  }
  /// The points' coordinates, x then y, as 2 * m.size() elements.
  explicit ConstAlignedMemoryBlockProxy(const std::vector<ov::vector::FixedVector<T, 2>>& m)
  {
    DEBUG_PRECONDITION(!m.empty());
    init(m.front().data(), 2 * m.size());
  }
  /// The two coordinates of one point.
  explicit ConstAlignedMemoryBlockProxy(const ov::vector::FixedVector<T, 2>* point)
  {
    init(point->data(), 2);
  }
  ConstAlignedMemoryBlockProxy(const ConstAlignedMemoryBlockProxy&) = delete;
  ConstAlignedMemoryBlockProxy& operator=(const ConstAlignedMemoryBlockProxy&) = delete;
  ~ConstAlignedMemoryBlockProxy()
  {
    if (_owned)
      detail::releaseLogged(_count * sizeof(T), const_cast<T*>(_data));
  }

  const T* getDataPointer() const noexcept { return _data; }
  std::size_t size() const noexcept { return _count; }
  /// True when the view is a copy (the caller's data was not aligned).
  bool ownsCopy() const noexcept { return _owned; }

private:
  void init(const T* source, std::size_t count)
  {
    _count = count;
    if (ov::memory::isAligned16(source)) {
      _data = source;
      return;
    }
    T* copy = static_cast<T*>(detail::allocateOrFail(count * sizeof(T)));
    std::memcpy(copy, source, count * sizeof(T));
    _data = copy;
    _owned = true;
  }

  bool _owned = false;
  const T* _data = nullptr;
  std::size_t _count = 0;
};

template <class T, unsigned Alignment> class AlignedMemoryBlockProxy;

template <class T> class AlignedMemoryBlockProxy<T, 16>
{
public:
  explicit AlignedMemoryBlockProxy(std::vector<T>& v)
  {
    DEBUG_PRECONDITION(!v.empty());
    init(v.data(), v.size());
  }
  explicit AlignedMemoryBlockProxy(std::vector<ov::vector::FixedVector<T, 2>>& m)
  {
    DEBUG_PRECONDITION(!m.empty());
    init(m.front().data(), 2 * m.size());
  }
  AlignedMemoryBlockProxy(const AlignedMemoryBlockProxy&) = delete;
  AlignedMemoryBlockProxy& operator=(const AlignedMemoryBlockProxy&) = delete;
  ~AlignedMemoryBlockProxy()
  {
    if (_source) {
      std::memcpy(_source, _data, _count * sizeof(T));
      detail::releaseLogged(_count * sizeof(T), _data);
    }
  }

  T* getDataPointer() noexcept { return _data; }
  std::size_t size() const noexcept { return _count; }
  bool ownsCopy() const noexcept { return _source != nullptr; }

private:
  void init(T* source, std::size_t count)
  {
    _count = count;
    if (ov::memory::isAligned16(source)) {
      _data = source;
      return;
    }
    _data = static_cast<T*>(detail::allocateOrFail(count * sizeof(T)));
    std::memcpy(_data, source, count * sizeof(T));
    _source = source;
  }

  T* _source = nullptr;
  T* _data = nullptr;
  std::size_t _count = 0;
};

} // namespace mkl
