#pragma once
// A triangle mesh of 3D vertices with its triangle centres, triangle normals and
// angle-weighted vertex normals, read from the mesh text format:
//
//   header line (any text)
//   T, then T triangles "a b c" (vertex indices; the winding sets the normal)
//   V, then V vertices "x y z"
//   C, then C texture coordinates "u v" (read and dropped)
//   T2, then T2 texture triangles (indices into the texture coordinates; dropped)
//
// Numbers are separated by any whitespace, so LF and CR LF read alike; only the header
// is a whole line. A value type; reentrant.

#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace ov_ks_fsv2::kelp {

class TriMesh
{
public:
  struct Triangle
  {
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t c = 0;
    bool operator==(const Triangle&) const = default;
  };

  TriMesh() = default;

  /// Replaces the triangles and rebuilds the index list; normals are not updated.
  void setTriangles(const std::vector<Triangle>& triangles);
  /// Replaces the vertices; normals are not updated.
  void setVertices(const std::vector<ov::vector::dVector3>& vertices);

  /// Recomputes the triangle centres and unit normals ((B − A) × (C − B), normalised) and
  /// the vertex normals: the normalised sum of the adjacent triangle normals, each weighted
  /// by the triangle's angle at the vertex; the zero vector for a vertex that no triangle
  /// uses or whose weighted normals cancel.
  /// - requires: "!_triangles.empty()"; every index below the vertex count; no degenerate
  ///   triangle (the vector's "this_length != 0") and no zero-length edge.
  void updateTriangleAndVertexNormals();

  /// Moves every vertex by `e` (rotation, then translation), then updates the normals.
  void transform(const ov::projgeom::Euclidean3D<double>& e);

  const std::vector<Triangle>& triangles() const noexcept { return _triangles; }
  const std::vector<std::uint32_t>& indices() const noexcept { return _indices; }
  const std::vector<ov::vector::dVector3>& vertices() const noexcept { return _vertices; }
  const std::vector<ov::vector::dVector3>& vertexNormals() const noexcept { return _vertexNormals; }
  const std::vector<ov::vector::dVector3>& triangleCentres() const noexcept
  {
    return _triangleCentres;
  }
  const std::vector<ov::vector::dVector3>& triangleNormals() const noexcept
  {
    return _triangleNormals;
  }

protected:
  std::vector<Triangle> _triangles;
  std::vector<std::uint32_t> _indices;
  std::vector<ov::vector::dVector3> _vertices;
  std::vector<ov::vector::dVector3> _vertexNormals;
  std::vector<ov::vector::dVector3> _triangleCentres;
  std::vector<ov::vector::dVector3> _triangleNormals;
};

/// Reads a triangle mesh text into `mesh` and updates its normals.
/// - throws LoadException "Cannot parse input file" when a field does not parse, a count
///   is negative or more than the rest of the text can hold, a triangle index is not below
///   V or a texture triangle index not below C; the mesh must not be used then. A text with
///   no triangles fails the precondition "!_triangles.empty()".
std::istream& operator>>(std::istream& in, TriMesh& mesh);

} // namespace ov_ks_fsv2::kelp
