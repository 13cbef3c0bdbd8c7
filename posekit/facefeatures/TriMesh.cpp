/*
 * Holds a triangle mesh and derives face centres, face normals and angle-weighted vertex normals
 * from it. Each setter replaces its own input alone, so the derived arrays stay stale until the
 * normal update runs, and by then the triangles and vertices must agree. The stream reader parses
 * into local vectors, passes them to the setters section by section and ends with that update. A
 * rigid transform moves the vertices and ends the same way.
 */
#include "posekit/facefeatures/TriMesh.h"

#include "posekit/facefeatures/detail/MeshText.h"
#include "posekit/foundation/ContractCheck.h"

#include <istream>

namespace ov_ks_fsv2::kelp {

namespace {

using ov::vector::dVector3;

/// The two corners of t other than vertex i.
std::pair<std::int32_t, std::int32_t> otherTwoIds(const TriMesh::Triangle& t, std::int32_t i)
{
  if (i == t.a)
    return {t.b, t.c};
  if (i == t.b)
    return {t.a, t.c};
  if (i == t.c)
    return {t.a, t.b};
  // Reached only when i is not a corner of t; the vertex loop below passes only triangles listed
  // under vertex i.
  OV_CHECKCONDITION("Can't be here" && false);
  return {};
}

bool below(std::int32_t index, std::size_t count)
{
  return index >= 0 && static_cast<std::size_t>(index) < count;
}

} // namespace

void TriMesh::setTriangles(const std::vector<Triangle>& triangles)
{
  _indices.clear();
  _indices.reserve(3 * triangles.size());
  for (const Triangle& t : triangles) {
    _indices.push_back(static_cast<std::uint32_t>(t.a));
    _indices.push_back(static_cast<std::uint32_t>(t.b));
    _indices.push_back(static_cast<std::uint32_t>(t.c));
  }
  _triangles = triangles;
}

void TriMesh::setVertices(const std::vector<dVector3>& vertices)
{
  _vertices = vertices;
}

void TriMesh::updateTriangleAndVertexNormals()
{
  OV_PRECONDITION(!_triangles.empty());
  const std::size_t vertex_count = _vertices.size();
  // Checked before the first write, because the loops below index the vertices without a bounds
  // check.
  for (const Triangle& t : _triangles)
    OV_PRECONDITION(below(t.a, vertex_count) && below(t.b, vertex_count) &&
                    below(t.c, vertex_count));

  _triangleCentres.resize(_triangles.size());
  _triangleNormals.resize(_triangles.size());
  _vertexNormals.assign(vertex_count, dVector3());
  // Reverse map from vertex to triangles, filled during the triangle pass so that the vertex pass
  // visits only adjacent triangles.
  std::vector<std::vector<std::int32_t>> triangles_of(vertex_count);

  for (std::size_t ti = 0; ti < _triangles.size(); ++ti) {
    const Triangle& t = _triangles[ti];
    const dVector3& A = _vertices[static_cast<std::size_t>(t.a)];
    const dVector3& B = _vertices[static_cast<std::size_t>(t.b)];
    const dVector3& C = _vertices[static_cast<std::size_t>(t.c)];
    _triangleCentres[ti] = (A + B + C) / 3.0;
    // The winding sets the side: A (0,0,0), B (1,0,0), C (0,1,0) give (1,0,0) × (−1,1,0) =
    // (0,0,1); swapping B and C flips it.
    dVector3 normal = ov::vector::ops::cross(B - A, C - B);
    normal.unify();
    _triangleNormals[ti] = normal;
    for (std::int32_t v : {t.a, t.b, t.c})
      triangles_of[static_cast<std::size_t>(v)].push_back(static_cast<std::int32_t>(ti));
  }

  for (std::size_t i = 0; i < vertex_count; ++i) {
    dVector3 sum;
    const dVector3& Vi = _vertices[i];
    for (std::int32_t ti : triangles_of[i]) {
      const auto [o, p] =
          otherTwoIds(_triangles[static_cast<std::size_t>(ti)], static_cast<std::int32_t>(i));
      // Weighting by angle makes the result independent of how a flat face is split: two 45°
      // corners add as much as one of 90°.
      const double angle = (_vertices[static_cast<std::size_t>(o)] - Vi)
                               .angle(_vertices[static_cast<std::size_t>(p)] - Vi);
      sum += angle * _triangleNormals[static_cast<std::size_t>(ti)];
    }
    // A zero sum has no direction to normalise, so it is stored as it is.
    if (sum.length() != 0)
      sum.unify();
    _vertexNormals[i] = sum;
  }
}

void TriMesh::transform(const ov::projgeom::Euclidean3D<double>& e)
{
  for (dVector3& v : _vertices)
    v = e.transformPoint(v);
  // Normals are derived again from the moved vertices, so they need no rotation of their own.
  updateTriangleAndVertexNormals();
}

std::istream& operator>>(std::istream& in, TriMesh& mesh)
{
  using detail::readCount;
  const ov::exception::SourceLocation here = OV_SOURCE_LOCATION();
  const auto fail = [&here] { detail::throwCannotParse(here); };

  detail::skipLine(in);
  std::int32_t count = 0;
  if (!readCount(in, 3, count))
    fail();
  // Grown as the records arrive, never sized by the count alone.
  std::vector<TriMesh::Triangle> triangles;
  for (std::int32_t i = 0; i < count; ++i) {
    TriMesh::Triangle t;
    if (!(in >> t.a >> t.b >> t.c))
      fail();
    triangles.push_back(t);
  }
  // From here on a failure leaves the mesh with the new triangles beside its earlier vertices.
  mesh.setTriangles(triangles);

  if (!readCount(in, 3, count))
    fail();
  std::vector<dVector3> vertices;
  for (std::int32_t i = 0; i < count; ++i) {
    dVector3 v;
    if (!(in >> v.x() >> v.y() >> v.z()))
      fail();
    vertices.push_back(v);
  }
  // Triangles precede vertices in the text, so their indices can be checked only now.
  for (const TriMesh::Triangle& t : triangles)
    if (!below(t.a, vertices.size()) || !below(t.b, vertices.size()) ||
        !below(t.c, vertices.size()))
      fail();
  mesh.setVertices(vertices);

  // Kept apart from count, which is reused for the texture triangles while this value bounds their
  // indices. With 0 coordinates, a single texture triangle already fails.
  std::int32_t texture_coordinates = 0;
  if (!readCount(in, 2, texture_coordinates))
    fail();
  for (std::int32_t i = 0; i < texture_coordinates; ++i) {
    double u = 0, v = 0;
    if (!(in >> u >> v))
      fail();
  }
  if (!readCount(in, 3, count))
    fail();
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t a = 0, b = 0, c = 0;
    if (!(in >> a >> b >> c))
      fail();
    const auto n = static_cast<std::size_t>(texture_coordinates);
    if (!below(a, n) || !below(b, n) || !below(c, n))
      fail();
  }

  mesh.updateTriangleAndVertexNormals();
  return in;
}

} // namespace ov_ks_fsv2::kelp
