/*
 * Maps points through a 3 x 3 homography or its stored inverse, and composes two homographies into
 * one. Forward and backward share one mapping function and differ only in the matrix and the error
 * text they pass. Class-level operator new and delete draw on a mutex-guarded free list shared by
 * all threads, so cloning and destroying transforms reuses blocks instead of going to the heap
 * each time.
 */
#include "posekit/image/legacy/HomographyCoordTransform.h"

#include "posekit/foundation/InternalException.h"
#include "posekit/numerics/MatrixOps.h"

#include <cmath>
#include <mutex>
#include <new>

namespace imageLib {

namespace {

/// The free blocks of HomographyCoordTransform's size; blocks are never given back to the
/// heap, so the list only grows to the most objects ever alive at once.
class HomographyPool
{
public:
  static HomographyPool& instance()
  {
    static HomographyPool pool;
    return pool;
  }

  void* take()
  {
    {
      // The lock covers only the list; its scope ends before the heap call below, so other threads
      // are not held up by an allocation.
      const std::lock_guard<std::mutex> lock(_mutex);
      if (_free != nullptr) {
        Block* block = _free;
        _free = block->next;
        return block;
      }
    }
    return ::operator new(kBlockBytes);
  }

  void give(void* memory) noexcept
  {
    auto* block = static_cast<Block*>(memory);
    const std::lock_guard<std::mutex> lock(_mutex);
    block->next = _free;
    _free = block;
  }

  static constexpr std::size_t kBlockBytes = sizeof(HomographyCoordTransform);
  // The blocks come from the plain ::operator new.
  static_assert(alignof(HomographyCoordTransform) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

private:
  // The link is written into the storage of the destroyed object, so the free list needs no memory
  // of its own and giving a block back allocates nothing.
  struct Block
  {
    Block* next;
  };
  static_assert(sizeof(Block) <= kBlockBytes);

  std::mutex _mutex;
  Block* _free = nullptr;
};

ov::matrix::fMatrix3x3 identity()
{
  return ov::matrix::fMatrix3x3(1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f);
}

void map(const ov::matrix::fMatrix3x3& M, const ov::vector::fVector2& in, ov::vector::fVector2& out,
         const char* infinity)
{
  // Both coordinates are read before out is written, so in and out may be the same object.
  const double x = in.x();
  const double y = in.y();
  // The threshold and both divisions use this float-rounded value. With bottom row (0, 0, 1) it is
  // 1 and the map is affine: a shift by (2, 3) takes (1, 1) to (3, 4).
  const auto d = static_cast<float>(double(M(2, 0)) * x + double(M(2, 1)) * y + double(M(2, 2)));
  if (std::fabs(d) < 1.1920929e-7f)
    throw CoordTransformError(infinity);
  out = ov::vector::fVector2(
      static_cast<float>((double(M(0, 0)) * x + double(M(0, 1)) * y + double(M(0, 2))) / d),
      static_cast<float>((double(M(1, 0)) * x + double(M(1, 1)) * y + double(M(1, 2))) / d));
}

} // namespace

HomographyCoordTransform::HomographyCoordTransform() noexcept : _H(identity()), _Hinv(identity()) {}

void* HomographyCoordTransform::operator new(std::size_t bytes)
{
  // A derived class of another size takes the general heap.
  return bytes == HomographyPool::kBlockBytes ? HomographyPool::instance().take()
                                              : ::operator new(bytes);
}

// The virtual destructor makes bytes the size of the object's real class, even when deleting
// through a CoordTransform pointer, so the block returns to the source that operator new chose for
// that size.
void HomographyCoordTransform::operator delete(void* block, std::size_t bytes) noexcept
{
  if (block == nullptr)
    return;
  if (bytes == HomographyPool::kBlockBytes)
    HomographyPool::instance().give(block);
  else
    ::operator delete(block);
}

bool HomographyCoordTransform::equals(const CoordTransform& other) const
{
  const auto* h = dynamic_cast<const HomographyCoordTransform*>(&other);
  if (h == nullptr)
    return false;
  // Exact comparison without tolerance; a NaN element makes the two unequal, even for an object
  // compared with itself.
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c)
      if (!(_H(r, c) == h->_H(r, c)))
        return false;
  return true;
}

HomographyCoordTransform* HomographyCoordTransform::clone() const
{
  return new HomographyCoordTransform(*this);
}

void HomographyCoordTransform::add(const CoordTransform& other)
{
  const auto* h = dynamic_cast<const HomographyCoordTransform*>(&other);
  if (h == nullptr)
    throw CoordTransformError("HomographyCoordTransform::::add() - not compatible transformation");
  // A separate matrix is needed because each sum reads _H, which is also h->_H when a transform is
  // added to itself. Example: after a shift by 2 in x, adding a scale by 3 gives product(0, 2) = 3
  // * 2 = 6, so x = 1 maps to 3 + 6 = 9, the same as (1 + 2) * 3.
  ov::matrix::fMatrix3x3 product;
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c)
      product(r, c) = h->_H(r, 0) * _H(0, c) + h->_H(r, 1) * _H(1, c) + h->_H(r, 2) * _H(2, c);
  ov::matrix::fMatrix3x3 inverse;
  try {
    ov::matrix::ops::inverse3x3(product, inverse);
  } catch (const ov::exception::InternalException& e) {
    // Both matrices stay as they were, so a chain that appends other instead still maps
    // points through this element correctly.
    throw CoordTransformError("HomographyCoordTransform::::add() - " + e.message().toStdString());
  }
  // Assigned together once the inversion has succeeded, so that forward and backward stay a pair.
  // The inverse comes from the product; neither operand's stored inverse is used.
  _H = product;
  _Hinv = inverse;
}

void HomographyCoordTransform::forward(const ov::vector::fVector2& in,
                                       ov::vector::fVector2& out) const
{
  map(_H, in, out, "HomographyCoordTransform::forward() - point at infinity");
}

void HomographyCoordTransform::backward(const ov::vector::fVector2& in,
                                        ov::vector::fVector2& out) const
{
  map(_Hinv, in, out, "HomographyCoordTransform::backward() - point at infinity");
}

} // namespace imageLib
