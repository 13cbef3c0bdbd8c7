/*
 * Caches a triangle's plane and edge frame, then answers distance, ray, offset and barycentric
 * queries from signed distances to the edges. Vertex positions are read live through the mesh's
 * array, while normals, directions and lengths are those of the last computeGeometry call. After
 * vertices move, update must therefore run before any query, or old and new geometry mix.
 */
#include "posekit/numerics/Triangle3.h"

#include <cmath>
#include <limits>

namespace geomLib {

using ov::vector::dVector3;
using ov::vector::ops::cross;
using ov::vector::ops::dot;

namespace {
constexpr unsigned next(unsigned k) { return (k + 1) % 3; }
constexpr double kEdgeTolerance = 1e-9;
} // namespace

dTriangle3::dTriangle3(const std::vector<dVector3>& vertices, std::uint32_t i0, std::uint32_t i1, std::uint32_t i2)
    : _vertices(&vertices), _indices{i0, i1, i2}
{
  computeGeometry();
}

const dVector3& dTriangle3::vertex(unsigned k) const { return _vertices->at(_indices.at(k)); }

void dTriangle3::computeGeometry()
{
  const dVector3& p0 = vertex(0);
  const dVector3& p1 = vertex(1);
  const dVector3& p2 = vertex(2);
  // For p0 = (0,0,0), p1 = (1,0,0), p2 = (0,1,0) this gives (0,0,-1). Edge 0 is then (1,0,0) and
  // its normal (0,-1,0), pointing out of the triangle. Swapping the operands would turn every edge
  // normal inward and invert the inside tests.
  const dVector3 n = cross(dVector3(p2 - p0), dVector3(p1 - p0));
  const double nLength = n.length();
  // A zero or subnormal cross product would cache NaN or infinite geometry.
  if (!(nLength >= std::numeric_limits<double>::min()) || !std::isfinite(nLength))
    throw dTriangle3Error("computeGeometry() - triangle is degenerate.");
  _normal = n / nLength;
  _offset = dot(_normal, p0);
  for (unsigned k = 0; k < 3; ++k) {
    const dVector3 e = vertex(next(k)) - vertex(k);
    // No edge has zero length here, since such an edge would have made the cross product zero and
    // thrown above.
    _edgeLengths[k] = e.length();
    _edgeDirections[k] = e / _edgeLengths[k];
    const dVector3 en = cross(_normal, e);
    _edgeNormals[k] = en / en.length();
  }
}

double dTriangle3::signedDistance(const dVector3& point) const { return dot(dVector3(point - vertex(0)), _normal); }

// The sign tells which end was passed. On an edge of length 2, s = -0.5 gives -0.5, s = 3 gives 1
// and s = 1 gives 0.
double dTriangle3::edgeOvershoot(const dVector3& point, unsigned k) const
{
  const double s = dot(dVector3(point - vertex(k)), _edgeDirections.at(k));
  if (s < 0)
    return s;
  if (s > _edgeLengths[k])
    return s - _edgeLengths[k];
  return 0.0;
}

bool dTriangle3::intersectRay(const dVector3& origin, const dVector3& direction, dVector3& point, double& t) const
{
  const double g = dot(_normal, direction);
  if (std::numeric_limits<double>::epsilon() > std::fabs(g))
    return false;
  // t counts in lengths of direction, which need not be a unit vector. It is written before the
  // tests that follow, and point before the edge tests, so both may change although the result is
  // false.
  t = (_offset - dot(_normal, origin)) / g;
  if (t <= 0)
    return false;
  point = origin + t * direction;
  for (unsigned k = 0; k < 3; ++k)
    if (dot(dVector3(point - vertex(k)), _edgeNormals[k]) > kEdgeTolerance)
      return false;
  return true;
}

dVector3 dTriangle3::offsetFromTriangle(const dVector3& x) const
{
  const double h = dot(dVector3(x - vertex(0)), _normal);
  std::array<double, 3> s{};
  for (unsigned k = 0; k < 3; ++k)
    s[k] = dot(dVector3(x - vertex(k)), _edgeNormals[k]);
  if (s[0] <= 0 && s[1] <= 0 && s[2] <= 0)
    return h * _normal;
  // Beyond exactly one edge, the overshoot chooses between the edge's start, its end and the
  // perpendicular foot on it.
  for (unsigned k = 0; k < 3; ++k) {
    if (s[k] > 0 && s[next(k)] <= 0 && s[next(next(k))] <= 0) {
      const double m = edgeOvershoot(x, k);
      if (m < 0)
        return x - vertex(k);
      if (m > 0)
        return x - vertex(next(k));
      return s[k] * _edgeNormals[k] + h * _normal;
    }
  }
  for (unsigned k = 0; k < 3; ++k)
    if (s[k] > 0 && s[next(k)] > 0 && s[next(next(k))] <= 0)
      return x - vertex(next(k));
  // The edge distances weighted by the edge lengths sum to minus twice the area, so all three
  // cannot be positive. A NaN coordinate fails every comparison and ends up here.
  return h * _normal;
}

void dTriangle3::barycentricCoordinates(const dVector3& point, double* lambda) const
{
  if (std::fabs(signedDistance(point)) > kEdgeTolerance)
    throw dTriangle3Error("barycentricCoordinates() - point is not on triangle plane.");
  // Edge 1 is opposite p0, edge 2 opposite p1, edge 0 opposite p2.
  const unsigned order[3] = {1, 2, 0};
  double sum = 0.0;
  for (unsigned j = 0; j < 3; ++j) {
    const unsigned k = order[j];
    const double b = dot(dVector3(point - vertex(k)), _edgeNormals[k]);
    if (b > kEdgeTolerance)
      throw dTriangle3Error("barycentricCoordinates() - point is not inside triangle.");
    // Each weight is the area of the sub-triangle on the opposite edge. In the unit right triangle
    // with p0 at the right angle, (0.25, 0.25) gives 0.25, 0.125, 0.125, which the division by the
    // sum turns into 0.5, 0.25, 0.25. The absolute value keeps a point just outside, within
    // tolerance, from getting a negative weight.
    lambda[j] = std::fabs(b) * _edgeLengths[k] * 0.5;
    sum += lambda[j];
  }
  for (unsigned j = 0; j < 3; ++j)
    lambda[j] /= sum;
}

double dTriangle3::area() const
{
  // The cross product of two unit directions has the length of the sine of the angle between them.
  return 0.5 * cross(_edgeDirections[0], _edgeDirections[1]).length() * _edgeLengths[0] * _edgeLengths[1];
}

void dTriangle3::orientEdgeAgainst(unsigned k, const dVector3& direction)
{
  // The checked access rejects k above 2 before the unchecked indexing below. After the swap, edge
  // k runs the other way, so its dot product with direction is negative; a zero product changes
  // nothing.
  if (dot(_edgeDirections.at(k), direction) > 0) {
    std::swap(_indices[k], _indices[next(k)]);
    computeGeometry();
  }
}

} // namespace geomLib
