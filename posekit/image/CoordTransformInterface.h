#pragma once
// The abstract coordinate transforms of the image transform chain.
//
// Frames are named by one letter: w world and c camera (3-D points and
// directions), u undistorted image, l lens image (also called the local
// image: the distorted image as the camera's calibration saw it) and p this
// image's pixels (2-D points). Operations read target_from_source,
// target_dir_source (a direction) and target_proj_source (a projection).
//
// Every transform is a value with a name: a free label that is copied,
// compared by equals and stored with the transform, and read by nothing
// else. Containers of transforms own clones of what they are given, never
// the caller's object.
//
// Threading: transforms are plain values; const operations change nothing,
// so a transform may be read from several threads at once.

#include "posekit/foundation/String.h"
#include "posekit/numerics/Vector.h"

#include <memory>
#include <typeinfo>

namespace ov::image::coords {

class CoordTransformInterface
{
public:
  virtual ~CoordTransformInterface() = default;

  /// True only for a transform of the same class with equal content and an
  /// equal name; doubles are compared exactly.
  virtual bool equals(const CoordTransformInterface& other) const = 0;
  /// A new heap copy.
  virtual std::unique_ptr<CoordTransformInterface> clone() const = 0;
  virtual ov::string::String name() const = 0;
  virtual void setName(const ov::string::String& name) = 0;

protected:
  CoordTransformInterface() = default;
  CoordTransformInterface(const CoordTransformInterface&) = default;
  CoordTransformInterface& operator=(const CoordTransformInterface&) = default;
};

/// a.equals(b); its negation is the inequality of transforms.
inline bool operator==(const CoordTransformInterface& a, const CoordTransformInterface& b)
{
  return a.equals(b);
}

/// A map between two 2-D frames and its inverse.
class CoordTransform2D : public CoordTransformInterface
{
public:
  virtual ov::vector::dVector2 doFwd(const ov::vector::dVector2& point) const = 0;
  virtual ov::vector::dVector2 doBwd(const ov::vector::dVector2& point) const = 0;
};

/// A map between two 3-D frames, of points and of directions (rotation
/// only), with the inverses.
class CoordTransform3D : public CoordTransformInterface
{
public:
  virtual ov::vector::dVector3 doFwd(const ov::vector::dVector3& point) const = 0;
  virtual ov::vector::dVector3 doBwd(const ov::vector::dVector3& point) const = 0;
  virtual ov::vector::dVector3 doFwdDirection(const ov::vector::dVector3& direction) const = 0;
  virtual ov::vector::dVector3 doBwdDirection(const ov::vector::dVector3& direction) const = 0;
};

/// The projection of camera points into the undistorted image, and the
/// viewing direction of an undistorted image point.
class ProjectionTransform : public CoordTransformInterface
{
public:
  /// Camera point to undistorted image point.
  virtual ov::vector::dVector2 doProject(const ov::vector::dVector3& point) const = 0;
  /// Undistorted image point to a camera-frame direction (not normalised).
  virtual ov::vector::dVector3 doDirection(const ov::vector::dVector2& point) const = 0;

  ov::vector::dVector2 u_proj_c(const ov::vector::dVector3& point) const { return doProject(point); }
  ov::vector::dVector3 c_dir_u(const ov::vector::dVector2& point) const
  {
    return doDirection(point);
  }
};

/// A clone of t as a T.
/// throws: std::bad_cast when the clone is not a T (nothing is kept).
template <class T> std::unique_ptr<T> cloneAs(const CoordTransformInterface& t)
{
  std::unique_ptr<CoordTransformInterface> copy = t.clone();
  T* typed = dynamic_cast<T*>(copy.get());
  if (!typed)
    throw std::bad_cast();
  copy.release();
  return std::unique_ptr<T>(typed);
}

/// What every concrete transform shares: its name, its clone and the class
/// test of equals. Derived is the final class and supplies
/// `bool equalContent(const Derived&) const`, its equality without the name.
template <class Derived, class Interface> class CoordTransformBase : public Interface
{
public:
  bool equals(const CoordTransformInterface& other) const override
  {
    if (typeid(other) != typeid(Derived))
      return false;
    const auto& o = static_cast<const Derived&>(other);
    return _name == o.CoordTransformBase::_name && derived().equalContent(o);
  }
  std::unique_ptr<CoordTransformInterface> clone() const override
  {
    return std::make_unique<Derived>(derived());
  }
  ov::string::String name() const override { return _name; }
  void setName(const ov::string::String& name) override { _name = name; }

private:
  const Derived& derived() const noexcept { return static_cast<const Derived&>(*this); }

  ov::string::String _name;
};

} // namespace ov::image::coords
