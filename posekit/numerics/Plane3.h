#pragma once
// A plane with an origin, a unit normal and two in-plane axes, built from a
// normal and a point, from a point and two spanning vectors, or fitted to a
// point set by least squares; it intersects lines. The axes are perpendicular
// to the normal and to each other but not normalised.
//
// A plain value; everything runs on the caller's thread.

#include "posekit/numerics/Vector.h"

#include <stdexcept>
#include <vector>

namespace geomLib {

class Plane3Error : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

class Plane3
{
public:
  using dVector3 = ov::vector::dVector3;

  /// Origin (0, 0, 0), u = (1, 0, 0), v = (0, 1, 0), normal (0, 0, 1).
  Plane3();
  /// Origin `point`, axes u and v as given, normal u x v normalised.
  /// requires: u and v not parallel ("this_length != 0").
  Plane3(const dVector3& point, const dVector3& u, const dVector3& v);
  /// Origin `point`; u = w x normal and v = normal x u with w = (1, 0, 0), or
  /// (1, 1, 0) when the normal is parallel to (1, 0, 0); the normal is then
  /// recomputed as u x v normalised.
  /// throws: VectorException (1052) for a zero normal.
  Plane3(const dVector3& normal, const dVector3& point);

  /// The point p + e v where the line p + e v meets the plane. False with
  /// `intersection` untouched when |normal . v| is below the double epsilon;
  /// otherwise `intersection` is written and the result is e >= 0 (the
  /// intersection does not lie behind p).
  bool intersectLine(const dVector3& p, const dVector3& v, dVector3& intersection) const;

  /// Sets this plane to the least-squares plane of `points` (the normal
  /// minimises the sum of squared distances; its sign is the decomposition's):
  /// origin the centroid, axes as for the normal-and-point constructor, the
  /// fitted unit normal kept as it is.
  /// throws: Plane3Error "Plane3::computeFromPoints() - point set is
  /// degenerate" when the centred points span less than a plane (rank below 2
  /// at the relative tolerance 1e-8); the plane is then unchanged.
  void computeFromPoints(const std::vector<dVector3>& points);

  const dVector3& origin() const noexcept { return _origin; }
  const dVector3& normal() const noexcept { return _normal; }
  const dVector3& u() const noexcept { return _u; }
  const dVector3& v() const noexcept { return _v; }

private:
  void setAxesFromNormal();

  dVector3 _origin;
  dVector3 _normal;
  dVector3 _u;
  dVector3 _v;
};

} // namespace geomLib
