/*
 * Maintains a mesh whose control points mirror each other across a plane fitted to some of them.
 * Two index lists carry the structure: points on the plane, and pairs of a free point and its
 * mirror image. Reading takes the base sections, then these lists, then fits the plane; writing
 * stores the lists but not the plane, which follows from the control points. The setters place
 * points relative to the current plane without refitting it, and the vertices stay as they were
 * until updateVertices runs.
 */
#include "posekit/headmodel/SymmetricMesh.h"

#include "posekit/headmodel/MeshErrorFunctions.h"
#include "posekit/headmodel/detail/MeshFields.h"
#include "posekit/foundation/InternalException.h"

#include <istream>
#include <ostream>

namespace FaceMeshPack {

using detail::at;
using ov::vector::ops::cross;
using ov::vector::ops::dot;

SymmetricMesh::SymmetricMesh() = default;
SymmetricMesh::SymmetricMesh(const SymmetricMesh& other) = default;
SymmetricMesh::~SymmetricMesh() = default;

std::unique_ptr<dTriangle3Mesh> SymmetricMesh::clone() const { return std::make_unique<SymmetricMesh>(*this); }

void SymmetricMesh::transform(const dMatrix3x3& M, const dVector3& t)
{
  checkRank(M, "InterpolatedTriangularMesh::transform() - singular matrix");
  // The work is done on a copy, because the fit below can throw after the points have been moved.
  std::vector<dVector3> moved = _controlPoints;
  for (dVector3& c : moved)
    c = apply(M, c, t);
  // The new plane first, so that a failed fit leaves the mesh as it was.
  const geomLib::Plane3 plane = fitPlane(moved);
  _controlPoints = std::move(moved);
  _symmetryPlane = plane;
  // Vertices are derived from the control points, so this comes after the new ones are in place.
  updateVertices();
}

void SymmetricMesh::load(QDataStream& in)
{
  InterpolatedTriangularMesh::load(in);
  // The base section has to be read first: the index lists are checked against the number of
  // control points it brings in. The plane fit in turn needs both the points and the lists.
  readSymmetry(*detail::dataStreamReader(in));
  computeSymmetryPlane();
}

std::istream& SymmetricMesh::read(std::istream& in, int format)
{
  InterpolatedTriangularMesh::read(in, format);
  readSymmetry(*detail::streamReader(in, format, "SymmetricMesh::operator>>() - malformed file"));
  computeSymmetryPlane();
  return in;
}

void SymmetricMesh::save(QDataStream& out) const
{
  InterpolatedTriangularMesh::save(out);
  writeSymmetry(*detail::dataStreamWriter(out));
}

std::ostream& SymmetricMesh::write(std::ostream& out, int format) const
{
  InterpolatedTriangularMesh::write(out, format);
  writeSymmetry(*detail::streamWriter(out, format));
  return out;
}

std::unique_ptr<MeshErrorFunctionBase>
SymmetricMesh::createErrorFunction(const std::vector<dVector3>& points, const std::vector<int>& pointTriangles,
                                   double regularisationWeight, double huberThreshold)
{
  return std::make_unique<SymmetricMeshErrorFunction>(*this, points, pointTriangles, regularisationWeight,
                                                      huberThreshold);
}

void SymmetricMesh::readSymmetry(detail::FieldReader& in)
{
  const auto C = static_cast<std::int64_t>(_controlPoints.size());
  // Counts how often each control point is named, whether as a plane point or as either half of a
  // pair.
  std::vector<int> uses(static_cast<std::size_t>(C), 0);

  const char* const planeCount = "Invalid control point count read from file";
  const std::int64_t P = in.count(0, C, 4, planeCount);
  _planeControlPoints.clear();
  for (std::int64_t i = 0; i < P; ++i) {
    const auto c = static_cast<int>(in.index(C, planeCount));
    ++uses[static_cast<std::size_t>(c)];
    _planeControlPoints.push_back(c);
  }

  const char* const pairCount = "Invalid free control point count read from file";
  const std::int64_t Q = in.count(0, C, 8, pairCount);
  // Each plane point accounts for one control point and each pair for two: 5 control points with 1
  // on the plane need exactly 2 pairs.
  if (P + 2 * Q != C)
    in.fail(pairCount);
  const char* const pairIndex = "Invalid free control point index read from file";
  _freeControlPointPairs.clear();
  for (std::int64_t i = 0; i < Q; ++i) {
    const auto a = static_cast<int>(in.index(C, pairIndex));
    const auto b = static_cast<int>(in.index(C, pairIndex));
    if (a == b)
      in.fail(pairIndex);
    ++uses[static_cast<std::size_t>(a)];
    ++uses[static_cast<std::size_t>(b)];
    _freeControlPointPairs.emplace_back(a, b);
  }
  // The counts add up to P + 2Q = C, so if no point has zero uses, each has exactly one. A
  // duplicate therefore shows up as a missing point: with C = 5, naming point 3 twice leaves some
  // other point at 0.
  for (int n : uses)
    if (n == 0)
      in.fail("Invalid index count doesn't match control points");
}

void SymmetricMesh::writeSymmetry(detail::FieldWriter& out) const
{
  // Counts and indices must go out in the order readSymmetry takes them: plane count, plane
  // indices, pair count, then the pairs with the free point first.
  out.text("\n");
  out.integer(static_cast<std::int64_t>(_planeControlPoints.size()));
  out.text("\n\n");
  for (int c : _planeControlPoints) {
    out.integer(c);
    out.text("\n");
  }
  out.text("\n");
  out.integer(static_cast<std::int64_t>(_freeControlPointPairs.size()));
  out.text("\n");
  for (const auto& [a, b] : _freeControlPointPairs) {
    out.integer(a);
    out.text(" ");
    out.integer(b);
    out.text("\n");
  }
}

// Takes the control points as an argument and returns the plane instead of storing it, so
// transform can try moved points before committing to them.
geomLib::Plane3 SymmetricMesh::fitPlane(const std::vector<dVector3>& controlPoints) const
{
  std::vector<dVector3> points;
  points.reserve(_planeControlPoints.size());
  for (int c : _planeControlPoints)
    points.push_back(at(controlPoints, static_cast<std::size_t>(c)));
  geomLib::Plane3 fitted;
  try {
    fitted.computeFromPoints(points);
  } catch (const geomLib::Plane3Error& e) {
    throw MeshError(std::string("SymmetricMesh::computeSymmetryPlane() - ") + e.what());
  } catch (const ov::exception::InternalException& e) {
    // Coordinates so large that the fit overflows: the decomposition refuses them.
    throw MeshError("SymmetricMesh::computeSymmetryPlane() - " + e.message().toStdString());
  }
  // The frame again from the origin and U, so that the normal has unit length and
  // reflections are exact mirror images.
  const dVector3 v = cross(fitted.normal(), fitted.u());
  return geomLib::Plane3(fitted.origin(), fitted.u(), v);
}

void SymmetricMesh::computeSymmetryPlane() { _symmetryPlane = fitPlane(_controlPoints); }

void SymmetricMesh::setPlaneControlPoint(std::size_t i, double u, double v)
{
  // i is a position in the plane list, not a control point index; the list translates it. The
  // result lies in the plane by construction, for any u and v.
  const auto c = static_cast<std::size_t>(at(_planeControlPoints, i));
  at(_controlPoints, c) = _symmetryPlane.origin() + u * _symmetryPlane.u() + v * _symmetryPlane.v();
}

SymmetricMesh::dVector2 SymmetricMesh::planeCoordinates(std::size_t i) const
{
  const dVector3 d = controlPoint(static_cast<std::size_t>(at(_planeControlPoints, i))) - _symmetryPlane.origin();
  const dVector3& U = _symmetryPlane.u();
  const dVector3& V = _symmetryPlane.v();
  // Dividing by the squared lengths undoes setPlaneControlPoint even when U or V is not of unit
  // length: for U = (2, 0, 0) and d = (3, 0, 0), u = 6 / 4 = 1.5, and 1.5 U gives d back. It
  // relies on U and V being perpendicular.
  return dVector2(dot(d, U) / dot(U, U), dot(d, V) / dot(V, V));
}

void SymmetricMesh::setFreeControlPoint(std::size_t i, double x, double y, double z)
{
  // The first index of a pair is the free point and the second its mirror image. Both are written
  // together, so the pair is symmetric about the current plane.
  const auto& [a, b] = at(_freeControlPointPairs, i);
  const dVector3 p(x, y, z);
  const dVector3 mirrored = reflect(p);
  at(_controlPoints, static_cast<std::size_t>(a)) = p;
  at(_controlPoints, static_cast<std::size_t>(b)) = mirrored;
}

const SymmetricMesh::dVector3& SymmetricMesh::freeControlPoint(std::size_t i) const
{
  return controlPoint(static_cast<std::size_t>(at(_freeControlPointPairs, i).first));
}

SymmetricMesh::dVector3 SymmetricMesh::reflect(const dVector3& p) const
{
  const dVector3& n = _symmetryPlane.normal();
  // Moves p by twice its signed distance to the plane. For the plane z = 0 and p = (1, 2, 3), the
  // dot product is −3, so p shifts by (0, 0, −6) to (1, 2, −3). This holds only for a unit normal,
  // which fitPlane provides by rebuilding the frame.
  return p + 2 * dot(n, dVector3(_symmetryPlane.origin() - p)) * n;
}

} // namespace FaceMeshPack
