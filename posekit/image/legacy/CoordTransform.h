#pragma once
// The legacy image library's 2-D coordinate transforms between float points,
// which the older stream readers and the video display still pass around, and
// its error types. Objects belong to one thread at a time.

#include "posekit/numerics/Vector.h"

#include <stdexcept>
#include <string>

namespace imageLib {

class CoordTransformError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

class SImageError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

class SImageOutOfBoundsError : public SImageError
{
public:
  using SImageError::SImageError;
};

/// An abstract transform from one float point to another and back.
class CoordTransform
{
public:
  virtual ~CoordTransform() = default;
  virtual bool equals(const CoordTransform& other) const = 0;
  /// A new copy, owned by the caller.
  virtual CoordTransform* clone() const = 0;
  /// Ignored: the transforms here have no name.
  virtual void setName(const std::string& name);
  /// The empty string.
  virtual std::string name() const;
  /// Combines other into this transform (this first, then other).
  /// - throws: CoordTransformError "CoordTransform::add() - combination not possible", unless
  ///   a subclass combines.
  virtual void add(const CoordTransform& other);
  virtual void forward(const ov::vector::fVector2& in, ov::vector::fVector2& out) const = 0;
  virtual void backward(const ov::vector::fVector2& in, ov::vector::fVector2& out) const = 0;

protected:
  CoordTransform() = default;
  CoordTransform(const CoordTransform&) = default;
  CoordTransform& operator=(const CoordTransform&) = default;
};

} // namespace imageLib
