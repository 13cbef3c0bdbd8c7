#pragma once
// An ordered list of owned legacy transforms applied first to last, in which
// consecutive transforms of one class combine where that class can (two
// homographies become their product). ImageTransform is the list an image
// carries. Objects belong to one thread at a time.

#include "posekit/image/legacy/CoordTransform.h"

#include <cstddef>
#include <list>
#include <memory>

namespace imageLib {

class ChainedTransform : public CoordTransform
{
public:
  using Elements = std::list<std::unique_ptr<CoordTransform>>;

  ChainedTransform() = default;
  /// Empty, then add(other).
  ChainedTransform(const ChainedTransform& other);
  /// Unless other is this: clear, then add(other).
  ChainedTransform& operator=(const ChainedTransform& other);
  ~ChainedTransform() override = default;

  void clear() noexcept { _elements.clear(); }
  std::size_t size() const noexcept { return _elements.size(); }
  const Elements& elements() const noexcept { return _elements; }

  /// A chain adds each of its elements in order by this rule (a chain added to itself adds a
  /// copy of its elements as they were); otherwise, when the last element has exactly other's
  /// class, that element combines other into itself unless it refuses with
  /// CoordTransformError; else a clone of other is appended.
  void add(const CoordTransform& other) override;

  /// With a chain: as long and element by element equal. With any other transform: exactly
  /// one element, equal to it.
  bool equals(const CoordTransform& other) const override;
  ChainedTransform* clone() const override;

  /// The elements first to last; an empty chain copies the point.
  void forward(const ov::vector::fVector2& in, ov::vector::fVector2& out) const override;
  /// The elements' backward maps last to first; an empty chain copies the point.
  void backward(const ov::vector::fVector2& in, ov::vector::fVector2& out) const override;

private:
  Elements _elements;
};

/// The transforms of an image: a chain with nothing of its own.
class ImageTransform : public ChainedTransform
{
public:
  ImageTransform() = default;
  ImageTransform* clone() const override { return new ImageTransform(*this); }
};

} // namespace imageLib
