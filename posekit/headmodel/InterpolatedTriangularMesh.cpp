/*
 * Keeps a triangle mesh in step with a small set of control points, each vertex being a weighted
 * sum of some of them. Transforming moves the control points and then recomputes the vertices,
 * while reading and writing handle the base mesh first and the interpolation section after it. The
 * vertex positions are therefore stored twice in effect, and reading checks that both descriptions
 * agree. After setControlPoint the vertices are stale until an update call.
 */
#include "posekit/headmodel/InterpolatedTriangularMesh.h"

#include "posekit/headmodel/MeshErrorFunctions.h"
#include "posekit/headmodel/detail/MeshFields.h"

#include <cmath>
#include <istream>
#include <ostream>

namespace FaceMeshPack {

using detail::at;
using detail::kMaxCount;

InterpolatedTriangularMesh::InterpolatedTriangularMesh() = default;
InterpolatedTriangularMesh::InterpolatedTriangularMesh(const InterpolatedTriangularMesh& other) = default;
InterpolatedTriangularMesh::~InterpolatedTriangularMesh() = default;

std::unique_ptr<dTriangle3Mesh> InterpolatedTriangularMesh::clone() const
{
  return std::make_unique<InterpolatedTriangularMesh>(*this);
}

void InterpolatedTriangularMesh::transform(const dMatrix3x3& M, const dVector3& t)
{
  // The rank check comes before the first write, so a singular matrix leaves the mesh as it was.
  checkRank(M, "InterpolatedTriangularMesh::transform() - singular matrix");
  for (dVector3& c : _controlPoints)
    c = apply(M, c, t);
  updateVertices();
}

void InterpolatedTriangularMesh::load(QDataStream& in)
{
  // The base section has to be read first: readInterpolation takes the vertex count and positions
  // from it for its checks.
  dTriangle3Mesh::load(in);
  readInterpolation(*detail::dataStreamReader(in));
}

std::istream& InterpolatedTriangularMesh::read(std::istream& in, int format)
{
  dTriangle3Mesh::read(in, format);
  readInterpolation(*detail::streamReader(in, format, "InterpolatedTriangularMesh::operator>>() - malformed file"));
  return in;
}

void InterpolatedTriangularMesh::save(QDataStream& out) const
{
  dTriangle3Mesh::save(out);
  writeInterpolation(*detail::dataStreamWriter(out));
}

std::ostream& InterpolatedTriangularMesh::write(std::ostream& out, int format) const
{
  dTriangle3Mesh::write(out, format);
  writeInterpolation(*detail::streamWriter(out, format));
  return out;
}

std::unique_ptr<MeshErrorFunctionBase>
InterpolatedTriangularMesh::createErrorFunction(const std::vector<dVector3>& points,
                                                const std::vector<int>& pointTriangles,
                                                double regularisationWeight, double huberThreshold)
{
  return std::make_unique<InterpolatedTriangularMeshErrorFunction>(*this, points, pointTriangles,
                                                                   regularisationWeight, huberThreshold);
}

void InterpolatedTriangularMesh::readInterpolation(detail::FieldReader& in)
{
  const char* const controlCount = "Invalid control point count read from file";
  const std::int64_t C = in.count(0, kMaxCount, 24, controlCount);
  _controlPoints.clear();
  for (std::int64_t i = 0; i < C; ++i)
    _controlPoints.push_back(in.point(controlCount));

  const auto V = static_cast<std::int64_t>(numberOfVertices());
  const char* const meshVertexCount = "Invalid mesh vertex count read from file";
  // Lower and upper bound are both V, as the section must hold one neighbour list per vertex of
  // the base mesh.
  in.count(V, V, 4, meshVertexCount);

  const char* const value = "Invalid neighbour value read from file";
  _neighbours.clear();
  for (std::int64_t i = 0; i < V; ++i) {
    const std::int64_t k = in.count(1, C, 12, "Invalid neighbour count read from file");
    std::vector<Neighbour> list;
    double sum = 0;
    for (std::int64_t e = 0; e < k; ++e) {
      const auto c = static_cast<int>(in.index(C, value));
      const double w = in.real(value);
      // Written as a negation so that NaN is rejected along with negative weights.
      if (!(w >= 0))
        in.fail(value);
      sum += w;
      list.emplace_back(c, w);
    }
    // Weights have to sum to 1 within 0.0001, so 1.00005 passes and 1.001 fails. This is what
    // makes moving all control points by one offset move the vertices by the same offset.
    if (!(std::fabs(sum - 1) <= 1e-4))
      in.fail("Invalid neighbour sumw");
    // The list must be stored before the next line, because interpolatedPoint(i) looks it up in
    // _neighbours.
    _neighbours.push_back(std::move(list));
    const dVector3 s = interpolatedPoint(static_cast<std::size_t>(i));
    const dVector3& v = vertices()[static_cast<std::size_t>(i)];
    // The stored vertex may differ from its weighted sum by a thousandth of the longer of the two
    // vectors: 0.2 for a length of 200. Two zero vectors pass, since 0 <= 0.
    if (!((v - s).length() <= std::max(s.length(), v.length()) / 1000))
      in.fail("Invalid length");
  }
}

// Counts and values go out in the order readInterpolation takes them in, so a change to one needs
// the same change in the other.
void InterpolatedTriangularMesh::writeInterpolation(detail::FieldWriter& out) const
{
  out.text("\n");
  out.integer(static_cast<std::int64_t>(_controlPoints.size()));
  out.text("\n\n");
  for (const dVector3& c : _controlPoints)
    out.point(c, "\n");
  out.text("\n");
  out.integer(static_cast<std::int64_t>(_neighbours.size()));
  out.text("\n");
  for (const std::vector<Neighbour>& list : _neighbours) {
    out.text("\n");
    out.integer(static_cast<std::int64_t>(list.size()));
    out.text("\n\n");
    for (const auto& [c, w] : list) {
      out.integer(c);
      out.text(" ");
      out.real(w);
      out.text("\n");
    }
  }
}

const InterpolatedTriangularMesh::dVector3& InterpolatedTriangularMesh::controlPoint(std::size_t i) const
{
  return at(_controlPoints, i);
}

void InterpolatedTriangularMesh::setControlPoint(std::size_t i, double x, double y, double z)
{
  at(_controlPoints, i) = dVector3(x, y, z);
}

// Computes from the current control points without touching the stored vertex, so after
// setControlPoint the two can differ.
InterpolatedTriangularMesh::dVector3 InterpolatedTriangularMesh::interpolatedPoint(std::size_t i) const
{
  dVector3 s;
  for (const auto& [c, w] : at(_neighbours, i))
    s += w * at(_controlPoints, static_cast<std::size_t>(c));
  return s;
}

void InterpolatedTriangularMesh::updateVertex(std::size_t i)
{
  const dVector3 s = interpolatedPoint(i);
  setVertex(i, s.x(), s.y(), s.z());
}

void InterpolatedTriangularMesh::updateVertices()
{
  // Runs over the neighbour lists, not the vertices: a mesh without interpolation data keeps its
  // vertices unchanged.
  for (std::size_t i = 0; i < _neighbours.size(); ++i)
    updateVertex(i);
}

} // namespace FaceMeshPack
