/*
 * Turns a mesh file's counts and indices into a connected triangle mesh with one winding, and
 * answers geometric queries on it. Reading goes through readBase, which checks the index lists,
 * then makes the triangle records, orients them and lists the edges; writeBase sends the same
 * sections in the same order. Two flags tell whether the triangle records and vertex normals match
 * the vertices: moving a vertex clears both, and queries recompute what they need. The neighbour
 * maps and edges depend on indices alone, so they outlast such moves.
 */
#include "posekit/headmodel/Triangle3Mesh.h"

#include "posekit/headmodel/MeshErrorFunctions.h"
#include "posekit/headmodel/detail/MeshFields.h"
#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/SingularValueUtilities.h"

#include <QtCore/QDataStream>

#include <algorithm>
#include <cstring>
#include <istream>
#include <iterator>
#include <ostream>

namespace FaceMeshPack {

using detail::at;
using detail::kMaxCount;

namespace {

[[noreturn]] void malformedMesh() { throw MeshError("dTriangle3Mesh::computeNeighbourMaps() - malformed mesh"); }

/// The edge number of the two local vertices x and y: {0, 1} edge 0, {1, 2} edge 1, {0, 2} edge 2.
unsigned edgeOf(unsigned x, unsigned y)
{
  // Two different numbers out of 0, 1 and 2 add up to 1, 3 or 2, so the sum names the edge
  // whichever of x and y comes first. Equal arguments are not detected.
  switch (x + y) {
  case 1:
    return 0;
  case 3:
    return 1;
  default:
    return 2;
  }
}

} // namespace

dTriangle3Mesh::dTriangle3Mesh() = default;

dTriangle3Mesh::dTriangle3Mesh(const dTriangle3Mesh& other)
    : _vertices(other._vertices), _vertexTriangles(other._vertexTriangles),
      _triangleNeighbours(other._triangleNeighbours), _referenceVertices(other._referenceVertices),
      _vertexNormals(other._vertexNormals), _trianglesValid(true),
      _vertexNormalsValid(other._vertexNormalsValid), _edges(other._edges)
{
  // A copied record would go on referring to the other mesh's vertices, so the records are made
  // anew. They match the vertices even when the other mesh's records were out of date.
  _triangles.reserve(other._triangles.size());
  for (const geomLib::dTriangle3& t : other._triangles)
    _triangles.emplace_back(_vertices, t.index(0), t.index(1), t.index(2));
}

dTriangle3Mesh::~dTriangle3Mesh() = default;

std::unique_ptr<dTriangle3Mesh> dTriangle3Mesh::clone() const { return std::make_unique<dTriangle3Mesh>(*this); }

void dTriangle3Mesh::checkRank(const dMatrix3x3& M, const char* message)
{
  if (LinalgPack::rank(M, 1e-8) != 3)
    throw MeshError(message);
}

dTriangle3Mesh::dVector3 dTriangle3Mesh::apply(const dMatrix3x3& M, const dVector3& v, const dVector3& t)
{
  return M * v + t;
}

void dTriangle3Mesh::transform(const dMatrix3x3& M, const dVector3& t)
{
  checkRank(M, "dTriangle3Mesh::transform() - singular matrix");
  for (dVector3& v : _vertices)
    v = apply(M, v, t);
  _trianglesValid = false;
  _vertexNormalsValid = false;
}

void dTriangle3Mesh::load(QDataStream& in)
{
  char header[8];
  if (in.readRawData(header, 8) != 8 || std::memcmp(header, "QBINV01.", 8) != 0)
    throw MeshError("Unrecognised header");
  readBase(*detail::dataStreamReader(in));
}

std::istream& dTriangle3Mesh::read(std::istream& in, int format)
{
  readHeader(in);
  // The reader is a temporary that lives until readBase returns; in the text form its end also
  // puts the stream's locale back. The format argument alone picks the reader.
  readBase(*detail::streamReader(in, format, "dTriangle3Mesh::operator>>() - malformed file"));
  return in;
}

void dTriangle3Mesh::save(QDataStream& out) const
{
  out.writeRawData("QBINV01.", 8);
  writeBase(*detail::dataStreamWriter(out));
}

std::ostream& dTriangle3Mesh::write(std::ostream& out, int format) const
{
  if (format == BinaryFormat)
    out.write("BIN.V01.", 8);
  else
    out << "ASC.V01.\n";
  writeBase(*detail::streamWriter(out, format));
  return out;
}

int dTriangle3Mesh::readHeader(std::istream& in)
{
  char header[8];
  in.read(header, 8);
  if (!in || in.gcount() != 8)
    throw MeshError("dTriangle3Mesh::readHeader() - header missing");
  if (std::memcmp(header, "ASC.V01.", 8) == 0)
    return 1;
  if (std::memcmp(header, "BIN.V01.", 8) == 0)
    return 2;
  throw MeshError("dTriangle3Mesh::checkFileFormat() - unrecognised header");
}

void dTriangle3Mesh::readBase(detail::FieldReader& in)
{
  const char* const vertexCount = "Invalid vertex count read from file";
  // A vertex takes three 8-byte reals, hence 24: where the bytes left are known, a count of 1000
  // is refused with fewer than 24000 of them.
  const std::int64_t V = in.count(1, kMaxCount, 24, vertexCount);
  _vertices.clear();
  for (std::int64_t i = 0; i < V; ++i)
    _vertices.push_back(in.point(vertexCount));

  const std::int64_t T = in.count(1, kMaxCount, 12, "Invalid index count read from file");
  std::vector<IndexTriple> triangles;
  for (std::int64_t j = 0; j < T; ++j) {
    IndexTriple t{};
    for (std::uint32_t& k : t)
      k = static_cast<std::uint32_t>(in.index(V, "Invalid index read from file"));
    triangles.push_back(t);
  }

  const std::int64_t R = in.count(1, kMaxCount, 4, "Invalid ref vertex count read from file");
  // Marks the vertices already listed, so the list 5, 9, 5 fails at its third entry.
  std::vector<bool> isReference(static_cast<std::size_t>(V), false);
  _referenceVertices.clear();
  for (std::int64_t r = 0; r < R; ++r) {
    const auto i = static_cast<std::size_t>(in.index(V, "Invalid ref vertex read from file"));
    if (isReference[i])
      in.fail("Ref indices don't match ref vertices in file");
    isReference[i] = true;
    _referenceVertices.push_back(static_cast<int>(i));
  }

  // The indices are checked before any triangle record is made, so a triangle that uses a
  // vertex twice is a malformed mesh rather than a degenerate triangle.
  computeNeighbourMaps(triangles);
  buildTriangles(triangles);
  // Set before orientTriangles, whose call of updateTriangles would otherwise recompute records
  // that were just made.
  _trianglesValid = true;
  _vertexNormalsValid = false;
  orientTriangles();
  computeEdges();
}

void dTriangle3Mesh::writeBase(detail::FieldWriter& out) const
{
  // The order of sections and fields must stay that of readBase. Separators go through text(),
  // which writes nothing in the data forms, so one routine serves all three.
  out.integer(static_cast<std::int64_t>(_vertices.size()));
  out.text("\n\n");
  for (const dVector3& v : _vertices)
    out.point(v, "\n");
  out.text("\n");
  out.integer(static_cast<std::int64_t>(_triangles.size()));
  out.text("\n\n");
  for (const geomLib::dTriangle3& t : _triangles) {
    out.integer(t.index(0));
    out.text(" ");
    out.integer(t.index(1));
    out.text(" ");
    out.integer(t.index(2));
    out.text("\n");
  }
  out.text("\n");
  out.integer(static_cast<std::int64_t>(_referenceVertices.size()));
  out.text("\n\n");
  for (int r : _referenceVertices) {
    out.integer(r);
    out.text(" ");
  }
  out.text("\n");
}

std::unique_ptr<MeshErrorFunctionBase>
dTriangle3Mesh::createErrorFunction(const std::vector<dVector3>& points, const std::vector<int>& pointTriangles,
                                    double regularisationWeight, double huberThreshold)
{
  return std::make_unique<dTriangle3MeshErrorFunction>(*this, points, pointTriangles, regularisationWeight,
                                                       huberThreshold);
}

const dTriangle3Mesh::dVector3& dTriangle3Mesh::vertex(std::size_t i) const { return at(_vertices, i); }

dTriangle3Mesh::dVector3& dTriangle3Mesh::vertex(std::size_t i)
{
  dVector3& v = at(_vertices, i);
  // The flags are cleared when the reference is handed out, not when it is written to. A write
  // through a kept reference after a later query goes unnoticed, so fetch it anew for each change.
  _trianglesValid = false;
  _vertexNormalsValid = false;
  return v;
}

void dTriangle3Mesh::setVertex(std::size_t i, double x, double y, double z)
{
  at(_vertices, i) = dVector3(x, y, z);
  _trianglesValid = false;
  _vertexNormalsValid = false;
}

const geomLib::dTriangle3& dTriangle3Mesh::triangle(std::size_t i)
{
  updateTriangles();
  return at(_triangles, i);
}

const std::vector<dTriangle3Mesh::dVector3>& dTriangle3Mesh::vertexNormals()
{
  computeVertexNormals();
  return _vertexNormals;
}

void dTriangle3Mesh::updateTriangles()
{
  if (_trianglesValid)
    return;
  for (geomLib::dTriangle3& t : _triangles)
    t.update();
  _trianglesValid = true;
}

int dTriangle3Mesh::closestTriangle(const dVector3& p, dVector3& offset)
{
  updateTriangles();
  int best = -1;
  double bestSquared = 0;
  for (std::size_t i = 0; i < _triangles.size(); ++i) {
    const dVector3 d = _triangles[i].offsetFromTriangle(p);
    const double squared = d.squaredLength();
    // The test for best < 0 takes the first triangle, so bestSquared needs no large starting
    // value. Squared distances 4, 1, 1 give index 1.
    if (best < 0 || squared < bestSquared) {
      best = static_cast<int>(i);
      bestSquared = squared;
      offset = d;
    }
  }
  return best;
}

dTriangle3Mesh::dVector3 dTriangle3Mesh::normalAt(const dVector3& p)
{
  dVector3 offset;
  const int i = closestTriangle(p, offset);
  if (i < 0)
    detail::throwInvalidSubscript();
  const geomLib::dTriangle3& t = _triangles[static_cast<std::size_t>(i)];
  double b[3];
  // p - offset is the surface point nearest to p, so b holds the weights of that point and not of
  // p itself.
  t.barycentricCoordinates(p - offset, b);
  computeVertexNormals();
  dVector3 n = b[0] * _vertexNormals[t.index(0)] + b[1] * _vertexNormals[t.index(1)] +
               b[2] * _vertexNormals[t.index(2)];
  // Mixing unit vectors shortens them: half of (1, 0, 0) plus half of (0, 1, 0) has length about
  // 0.71, so the sum is scaled back to length 1.
  return n / n.length();
}

void dTriangle3Mesh::computeNeighbourMaps()
{
  std::vector<IndexTriple> triangles;
  triangles.reserve(_triangles.size());
  for (const geomLib::dTriangle3& t : _triangles)
    triangles.push_back({t.index(0), t.index(1), t.index(2)});
  computeNeighbourMaps(triangles);
}

void dTriangle3Mesh::computeNeighbourMaps(const std::vector<IndexTriple>& triangles)
{
  _vertexTriangles.assign(_vertices.size(), {});
  // insert reports false when triangle j is already in the set, which means that j names the
  // vertex twice, as in {4, 7, 4}. at() checks the indices here, so the second pass can use plain
  // subscripts.
  for (std::size_t j = 0; j < triangles.size(); ++j)
    for (std::uint32_t v : triangles[j])
      if (!at(_vertexTriangles, v).insert(static_cast<int>(j)).second)
        malformedMesh();
  // A vertex in no triangle would leave computeVertexNormals with a zero sum and so no direction.
  for (const std::set<int>& s : _vertexTriangles)
    if (s.empty())
      malformedMesh();

  _triangleNeighbours.assign(triangles.size(), {});
  std::vector<int> common;
  for (std::size_t j = 0; j < triangles.size(); ++j)
    for (unsigned k = 0; k < 3; ++k) {
      const std::set<int>& a = _vertexTriangles[triangles[j][k]];
      const std::set<int>& b = _vertexTriangles[triangles[j][(k + 1) % 3]];
      common.clear();
      // Both sets iterate in ascending order, as set_intersection requires. The result holds the
      // triangles on this edge, j among them: one at a border, two inside. For {0, 1, 2} and {2,
      // 1, 3}, edge 1-2 gives 0 and 1, which become neighbours.
      std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
      if (common.size() == 2)
        _triangleNeighbours[j].insert(common[0] == static_cast<int>(j) ? common[1] : common[0]);
      else if (common.size() != 1)
        malformedMesh();
    }
}

void dTriangle3Mesh::buildTriangles(const std::vector<IndexTriple>& triangles)
{
  _triangles.clear();
  _triangles.reserve(triangles.size());
  try {
    for (const IndexTriple& t : triangles)
      _triangles.emplace_back(_vertices, t[0], t[1], t[2]);
  } catch (const geomLib::dTriangle3Error& e) {
    throw MeshError(e.what());
  }
}

void dTriangle3Mesh::orientTriangles()
{
  if (_triangles.empty())
    return;
  updateTriangles();
  // Depth first from triangle 0, as a recursion would visit, without its depth: each frame
  // is a triangle and the next of its neighbours to look at.
  struct Frame
  {
    std::size_t triangle;
    std::set<int>::const_iterator next;
  };
  std::vector<bool> visited(_triangles.size(), false);
  std::vector<Frame> stack;
  visited[0] = true;
  stack.push_back({0, _triangleNeighbours.at(0).begin()});
  while (!stack.empty()) {
    // top refers into the stack, and the push_back at the end of the loop may move the frames.
    // Nothing may use top after that, so next is advanced before the push.
    Frame& top = stack.back();
    if (top.next == _triangleNeighbours[top.triangle].end()) {
      stack.pop_back();
      continue;
    }
    const auto n = static_cast<std::size_t>(*top.next++);
    if (visited[n])
      continue;
    // Marked as soon as it is reached, so a triangle is oriented once and not turned back later.
    // With 0, 1 and 2 all neighbours of each other, 1 is set against 0 and 2 against 1.
    visited[n] = true;
    orientAgainst(n, top.triangle);
    stack.push_back({n, _triangleNeighbours[n].begin()});
  }
}

void dTriangle3Mesh::orientAgainst(std::size_t b, std::size_t a)
{
  const geomLib::dTriangle3& A = _triangles[a];
  geomLib::dTriangle3& B = _triangles[b];
  unsigned ia[2] = {0, 0}, jb[2] = {0, 0};
  int found = 0;
  // Finds the local positions of the two shared vertices. For A = (0, 1, 2) and B = (1, 2, 3), ia
  // becomes {1, 2} and jb {0, 1}, so B's edge 0 is set against A's edge 1.
  for (unsigned i = 0; i < 3 && found < 2; ++i)
    for (unsigned j = 0; j < 3 && found < 2; ++j)
      if (A.index(i) == B.index(j)) {
        ia[found] = i;
        jb[found] = j;
        ++found;
      }
  if (found < 2)
    return;
  B.orientEdgeAgainst(edgeOf(jb[0], jb[1]), A.edgeDirection(edgeOf(ia[0], ia[1])));
}

void dTriangle3Mesh::computeEdges()
{
  std::set<std::pair<int, int>> edges;
  for (const geomLib::dTriangle3& t : _triangles)
    for (unsigned k = 0; k < 3; ++k) {
      const int a = static_cast<int>(t.index(k));
      const int b = static_cast<int>(t.index((k + 1) % 3));
      // The smaller index goes first, so 3-7 and 7-3 from two triangles become one entry. The set
      // also leaves the list sorted.
      edges.insert({std::min(a, b), std::max(a, b)});
    }
  _edges.assign(edges.begin(), edges.end());
}

void dTriangle3Mesh::computeVertexNormals()
{
  if (_vertexNormalsValid)
    return;
  updateTriangles();
  _vertexNormals.assign(_vertices.size(), dVector3());
  for (std::size_t v = 0; v < _vertices.size() && v < _vertexTriangles.size(); ++v) {
    dVector3 sum;
    // Scaling to length 1 makes a division by the total area needless: areas 3 and 1 with normals
    // (1, 0, 0) and (0, 1, 0) add up to (3, 1, 0), which becomes about (0.95, 0.32, 0). The
    // triangles need one winding first, or opposed normals would cancel.
    for (int j : _vertexTriangles[v])
      sum += _triangles[static_cast<std::size_t>(j)].area() * _triangles[static_cast<std::size_t>(j)].normal();
    _vertexNormals[v] = sum / sum.length();
  }
  _vertexNormalsValid = true;
}

} // namespace FaceMeshPack
