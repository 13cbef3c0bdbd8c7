/*
 * Builds a plane from vectors or from a point set and intersects lines with it. Construction from
 * a normal and the least-squares fit share one step that derives the in-plane axes from the stored
 * normal, so the normal must be set before that step runs. The fit works on centred points and
 * changes the plane only after its degeneracy test has passed.
 */
#include "posekit/numerics/Plane3.h"

#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/SingularValueUtilities.h"

#include <cmath>
#include <limits>

namespace geomLib {

using ov::vector::dVector3;
using ov::vector::ops::cross;
using ov::vector::ops::dot;

namespace {

// How close to the x axis a normal may lie before the reference axis changes.
constexpr int kParallelFactor = 13;
constexpr double kRankTolerance = 1e-8;

dVector3 normalised(dVector3 v)
{
  v.unify();
  return v;
}

} // namespace

Plane3::Plane3()
    : _origin(0.0, 0.0, 0.0), _normal(0.0, 0.0, 1.0), _u(1.0, 0.0, 0.0), _v(0.0, 1.0, 0.0)
{
}

Plane3::Plane3(const dVector3& point, const dVector3& u, const dVector3& v)
    : _origin(point), _normal(normalised(cross(u, v))), _u(u), _v(v)
{
}

Plane3::Plane3(const dVector3& normal, const dVector3& point) : _origin(point), _normal(normal)
{
  setAxesFromNormal();
  _normal = normalised(cross(_u, _v));
}

void Plane3::setAxesFromNormal()
{
  const dVector3 xAxis(1.0, 0.0, 0.0);
  // The reference must not be parallel to the normal, or the cross product would vanish. For
  // normal (1, 0, 0), w = (1, 1, 0) gives u = (0, 0, -1) and v = (0, 1, 0), whose cross product is
  // the normal again.
  const dVector3 w = _normal.isParallel(xAxis, kParallelFactor) ? dVector3(1.0, 1.0, 0.0) : xAxis;
  _u = cross(w, _normal);
  _v = cross(_normal, _u);
}

bool Plane3::intersectLine(const dVector3& p, const dVector3& v, dVector3& intersection) const
{
  const double nv = dot(_normal, v);
  if (std::fabs(nv) < std::numeric_limits<double>::epsilon())
    return false;
  // Solves normal . (p + e v - origin) = 0 for e. On the default plane, p = (0, 0, 5) with v = (0,
  // 0, -1) gives e = 5; reversing v gives e = -5, where the point is written but the result is
  // false.
  const double e = -((dot(_normal, p) - dot(_normal, _origin)) / nv);
  intersection = p + e * v;
  return e >= 0;
}

void Plane3::computeFromPoints(const std::vector<dVector3>& points)
{
  const unsigned n = static_cast<unsigned>(points.size());
  dVector3 c(0.0, 0.0, 0.0);
  for (const dVector3& p : points)
    c += p;
  c /= static_cast<double>(n);

  ov::matrix::dMatrix M(n, 3);
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j < 3; ++j)
      M(i, j) = points[i][j] - c[j];
  // Collinear or coincident points leave the normal undetermined. Throwing here, before any member
  // is written, is what keeps the old plane intact.
  if (LinalgPack::rank(M, kRankTolerance) < 2)
    throw Plane3Error("Plane3::computeFromPoints() - point set is degenerate");

  dVector3 normal;
  LinalgPack::smallestSingularVector(M, normal);
  normal /= normal.length();

  // Unlike the normal-and-point constructor, the fitted normal is kept as it
  // is rather than recomputed from u x v.
  _origin = c;
  _normal = normal;
  setAxesFromNormal();
}

} // namespace geomLib
