#pragma once
// FaceMeshPack::dTriangle3Mesh: the triangle mesh under the generic face and head meshes.
// It holds vertices, triangles and the reference vertices that fitting to facial
// landmarks uses, and derives from them the per-vertex and per-triangle neighbour maps,
// one consistent winding, the edge list and smooth vertex normals. Its virtual operations
// read and write the head mesh file's sections, copy and transform the mesh and make the
// least-squares error functions of fitting.
//
// Not thread-safe, not even for queries: the triangle records and vertex normals are
// recomputed lazily after vertices change, so a mesh belongs to one thread at a time.
// The triangle records refer to this mesh's own vertex list; a mesh is therefore never
// moved or assigned, only copied by construction or clone().

#include "posekit/headmodel/MeshError.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Triangle3.h"
#include "posekit/numerics/Vector.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class QDataStream;

namespace FaceMeshPack {

class MeshErrorFunctionBase;

namespace detail {
class FieldReader;
class FieldWriter;
} // namespace detail

class dTriangle3Mesh
{
public:
  using dVector3 = ov::vector::dVector3;
  using dMatrix3x3 = ov::matrix::dMatrix3x3;
  using IndexTriple = std::array<std::uint32_t, 3>;

  /// The format argument of read and write: 2 is the raw binary form, any other value
  /// the text form.
  static constexpr int TextFormat = 1;
  static constexpr int BinaryFormat = 2;

  /// Empty, with no valid triangle records or normals.
  dTriangle3Mesh();
  /// Copies everything; the copy's triangle records refer to its own vertices.
  dTriangle3Mesh(const dTriangle3Mesh& other);
  dTriangle3Mesh& operator=(const dTriangle3Mesh&) = delete;
  virtual ~dTriangle3Mesh();

  virtual std::unique_ptr<dTriangle3Mesh> clone() const;
  /// x -> M x + t for every vertex.
  /// - throws MeshError "dTriangle3Mesh::transform() - singular matrix" when M has rank
  ///   below 3 (singular values above 1e-8 times the largest); nothing changes then.
  virtual void transform(const dMatrix3x3& M, const dVector3& t);
  /// Reads the header and the base section in the data-stream form.
  /// - throws MeshError with the field's message (see the head mesh file's tables).
  virtual void load(QDataStream& in);
  /// Reads the header and the base section in the raw binary (format 2) or text form.
  /// - throws MeshError "dTriangle3Mesh::readHeader() - header missing",
  ///   "dTriangle3Mesh::checkFileFormat() - unrecognised header",
  ///   "dTriangle3Mesh::operator>>() - malformed file", or the structural errors.
  virtual std::istream& read(std::istream& in, int format);
  virtual void save(QDataStream& out) const;
  virtual std::ostream& write(std::ostream& out, int format) const;
  /// A new error function fitting this mesh's vertices to `points`, point i belonging to
  /// triangle pointTriangles[i]. The caller owns it and keeps this mesh and both lists
  /// alive while it is used.
  virtual std::unique_ptr<MeshErrorFunctionBase>
  createErrorFunction(const std::vector<dVector3>& points, const std::vector<int>& pointTriangles,
                      double regularisationWeight, double huberThreshold);

  /// Reads the 8-byte header of the stream forms: 1 for "ASC.V01.", 2 for "BIN.V01.".
  static int readHeader(std::istream& in);

  std::size_t numberOfVertices() const noexcept { return _vertices.size(); }
  std::size_t numberOfTriangles() const noexcept { return _triangles.size(); }
  /// - throws std::out_of_range "invalid vector<T> subscript" for a bad index (so do all
  ///   indexed accessors).
  const dVector3& vertex(std::size_t i) const;
  /// Writable access; marks the triangle records and normals out of date.
  dVector3& vertex(std::size_t i);
  const std::vector<dVector3>& vertices() const noexcept { return _vertices; }
  void setVertex(std::size_t i, double x, double y, double z);
  /// The record of triangle i, brought up to date first.
  const geomLib::dTriangle3& triangle(std::size_t i);
  const std::vector<int>& referenceVertices() const noexcept { return _referenceVertices; }
  const std::vector<std::set<int>>& vertexTriangles() const noexcept { return _vertexTriangles; }
  const std::vector<std::set<int>>& triangleNeighbours() const noexcept { return _triangleNeighbours; }
  const std::vector<std::pair<int, int>>& edges() const noexcept { return _edges; }
  bool trianglesValid() const noexcept { return _trianglesValid; }
  bool vertexNormalsValid() const noexcept { return _vertexNormalsValid; }
  /// Brought up to date first.
  const std::vector<dVector3>& vertexNormals();

  /// Recomputes the triangle records when the vertices moved since the last time.
  void updateTriangles();
  /// The triangle nearest to p (ties to the lower index) with the offset from its nearest
  /// point to p; -1, offset untouched, for a mesh without triangles.
  int closestTriangle(const dVector3& p, dVector3& offset);
  /// The unit normal interpolated from the vertex normals at the surface point nearest p.
  /// - throws std::out_of_range for a mesh without triangles.
  dVector3 normalAt(const dVector3& p);

  /// Neighbour maps from the triangles' indices.
  /// - throws MeshError "dTriangle3Mesh::computeNeighbourMaps() - malformed mesh" for a
  ///   triangle using a vertex twice, a vertex in no triangle, or an edge of three or more
  ///   triangles.
  void computeNeighbourMaps();
  /// Rewinds the triangles connected to triangle 0 to run every shared edge in opposite
  /// directions; depth first, neighbours in ascending order, on an explicit stack.
  void orientTriangles();
  void computeEdges();
  /// Area-weighted mean of the triangles' unit normals at every vertex.
  void computeVertexNormals();

protected:
  /// The base section (after the header) and the derivations that follow it.
  void readBase(detail::FieldReader& in);
  void writeBase(detail::FieldWriter& out) const;
  /// The rank test of the transforms. - throws MeshError(message).
  static void checkRank(const dMatrix3x3& M, const char* message);
  /// M v + t.
  static dVector3 apply(const dMatrix3x3& M, const dVector3& v, const dVector3& t);

private:
  void computeNeighbourMaps(const std::vector<IndexTriple>& triangles);
  void buildTriangles(const std::vector<IndexTriple>& triangles);
  void orientAgainst(std::size_t b, std::size_t a);

  std::vector<dVector3> _vertices;
  std::vector<std::set<int>> _vertexTriangles;
  std::vector<std::set<int>> _triangleNeighbours;
  std::vector<int> _referenceVertices;
  std::vector<geomLib::dTriangle3> _triangles;
  std::vector<dVector3> _vertexNormals;
  bool _trianglesValid = false;
  bool _vertexNormalsValid = false;
  std::vector<std::pair<int, int>> _edges;
};

} // namespace FaceMeshPack
