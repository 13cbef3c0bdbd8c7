/*
 * Holds and edits a triangle mesh, derives its normals, and reads and writes its text form. The
 * triangles are kept twice, as Triangle entries and as a flat index list, and whatever changes one
 * changes the other to match. Work that can fail on a bad vertex id is checked or computed on
 * local data first and moved into the members afterwards. Attribute setters compare their size
 * with the current vertices, so vertices are set before normals, texture coordinates and colours.
 * Setters, moves and reading mark the mesh modified, which tells renderers that their uploaded
 * arrays are stale.
 */
#include "posekit/rendering/TriMesh.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/String.h"
#include "posekit/rendering/Renderer.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/detail/CheckedIndex.h"
#include "posekit/rendering/detail/MeshText.h"

#include <fstream>
#include <ostream>

namespace RenderPack {

namespace {

using ov::vector::dVector3;
using ov::vector::fVector3;
using ov::vector::fVector4;

// Collects the results of computeNormals outside the mesh, so that a caller replaces its members
// after the whole computation has succeeded.
struct Normals
{
  std::vector<fVector3> centres;
  std::vector<fVector3> triangle_normals;
  std::vector<fVector3> vertex_normals;
};

/// The two corners of t other than vertex k, in the triangle's order.
std::pair<std::uint32_t, std::uint32_t> otherCorners(const Triangle& t, std::uint32_t k)
{
  // The first matching corner decides: for the triangle (4, 7, 9) and k = 7 the result is (4, 9).
  // A k that is no corner of t ends in the fatal error below.
  if (t[0] == k)
    return {t[1], t[2]};
  if (t[1] == k)
    return {t[0], t[2]};
  if (t[2] == k)
    return {t[0], t[1]};
  throw Debug::FatalProgramError("Fatal Error", "Invalid ID!", DEBUG_CODE_LOCATION);
}

// Widens to double, so that the edge differences and angles at a vertex are computed in double
// precision from the stored floats.
dVector3 widened(const fVector3& v)
{
  return dVector3(double(v.x()), double(v.y()), double(v.z()));
}

/// The normals of the triangles over the vertices; changes nothing of the mesh.
Normals computeNormals(const std::vector<Triangle>& triangles, const std::vector<fVector3>& vertices)
{
  // Checks all ids up front, because the loops below index vertices and triangles_of without a
  // range check.
  for (const Triangle& t : triangles)
    for (unsigned corner = 0; corner < 3; ++corner)
      detail::at(vertices, t[corner]);

  Normals n;
  n.centres.resize(triangles.size());
  n.triangle_normals.resize(triangles.size());
  n.vertex_normals.assign(vertices.size(), fVector3());
  // The triangles of every vertex, ascending.
  std::vector<std::vector<std::uint32_t>> triangles_of(vertices.size());

  for (std::size_t i = 0; i < triangles.size(); ++i) {
    const Triangle& t = triangles[i];
    const fVector3& a = vertices[t[0]];
    const fVector3& b = vertices[t[1]];
    const fVector3& c = vertices[t[2]];
    n.centres[i] = (a + b + c) / 3.0f;
    // Equals (b − a) × (c − a), because the two second factors differ by b − a itself. For a = (0,
    // 0, 0), b = (1, 0, 0), c = (0, 1, 0) it is (1, 0, 0) × (−1, 1, 0) = (0, 0, 1):
    // counter-clockwise corners give a normal towards the viewer.
    fVector3 normal = ov::vector::ops::cross(fVector3(b - a), fVector3(c - b));
    normal.unify();
    n.triangle_normals[i] = normal;
    for (unsigned corner = 0; corner < 3; ++corner) {
      std::vector<std::uint32_t>& list = triangles_of[t[corner]];
      // A triangle that names a vertex twice is listed once for it. Comparing with the last entry
      // is enough, because i only grows.
      if (list.empty() || list.back() != i)
        list.push_back(static_cast<std::uint32_t>(i));
    }
  }

  for (std::size_t k = 0; k < vertices.size(); ++k) {
    fVector3 sum;
    const dVector3 vk = widened(vertices[k]);
    for (std::uint32_t ti : triangles_of[k]) {
      const auto [p, q] = otherCorners(triangles[ti], static_cast<std::uint32_t>(k));
      const dVector3 e1 = widened(vertices[p]) - vk;
      const dVector3 e2 = widened(vertices[q]) - vk;
      // Weighting by the angle makes the result independent of how a flat face is cut: a square
      // corner of 90° counts the same as one triangle or as two of 45° each.
      const double angle = e1.angle(e2);
      sum += n.triangle_normals[ti] * static_cast<float>(angle);
    }
    // The sum is zero for a vertex without triangles, or when the weighted normals cancel out. It
    // then stays zero, because a zero vector has no direction to normalise.
    if (sum.length() != 0)
      sum.unify();
    n.vertex_normals[k] = sum;
  }
  return n;
}

// Corner c of triangle i lands at 3 * i + c, the position splitSharedVertices relies on: (0, 1,
// 2), (2, 1, 3) become 0 1 2 2 1 3.
std::vector<std::uint32_t> flattened(const std::vector<Triangle>& triangles)
{
  std::vector<std::uint32_t> indices;
  indices.reserve(3 * triangles.size());
  for (const Triangle& t : triangles)
    indices.insert(indices.end(), {t[0], t[1], t[2]});
  return indices;
}

template <class From> std::vector<fVector3> narrowed(const std::vector<From>& values)
{
  std::vector<fVector3> out;
  out.reserve(values.size());
  for (const From& v : values) {
    // The component count is the vector's size over that of one component: 16 / 8 = 2 for two
    // doubles. The choice is made at compile time, so a two-component type needs no z().
    if constexpr (From::is_fixed && sizeof(v) / sizeof(v[0]) == 2)
      out.emplace_back(static_cast<float>(v.x()), static_cast<float>(v.y()), 0.0f);
    else
      out.emplace_back(static_cast<float>(v.x()), static_cast<float>(v.y()),
                       static_cast<float>(v.z()));
  }
  return out;
}

void writeTriple(std::ostream& out, const fVector3& v)
{
  out << v.x() << ' ' << v.y() << ' ' << v.z() << ' ';
}

} // namespace

TriMesh::TriMesh() = default;
TriMesh::TriMesh(const TriMesh& other) = default;
TriMesh& TriMesh::operator=(const TriMesh& other) = default;
TriMesh::~TriMesh() = default;

void TriMesh::render(Renderer& renderer)
{
  // Here *this is a TriMesh, so the renderer's overload for meshes is chosen at compile time.
  renderer.render(*this);
}

void TriMesh::clearTextures()
{
  _textures.clear();
}

void TriMesh::setTriangles(const std::vector<Triangle>& triangles)
{
  _indices = flattened(triangles);
  _triangles = triangles;
  setModified(true);
}

void TriMesh::setIndices(const std::vector<std::uint32_t>& indices)
{
  // With a multiple of three, i + 1 and i + 2 below stay inside the list.
  DEBUG_PRECONDITION(indices.size()%3==0);
  std::vector<Triangle> triangles;
  triangles.reserve(indices.size() / 3);
  for (std::size_t i = 0; i < indices.size(); i += 3)
    triangles.emplace_back(indices[i], indices[i + 1], indices[i + 2]);
  _indices = indices;
  _triangles = std::move(triangles);
  setModified(true);
}

void TriMesh::setColours(const std::vector<fVector4>& colours)
{
  // When both counts agree, the colours are taken per vertex: a tetrahedron has 4 triangles and 4
  // vertices, so 4 colours go to its vertices.
  OV_PRECONDITION(colours.size() == _triangles.size() || colours.size() == _vertices.size());
  // The per-triangle path checks the ids before anything changes, because splitSharedVertices and
  // the colour loop index without checks.
  if (colours.size() != _vertices.size()) {
    for (const Triangle& t : _triangles)
      for (unsigned corner = 0; corner < 3; ++corner)
        detail::at(_vertices, t[corner]);
  }
  // Unlike in the other setters, the mark comes before the change, so it stands even if an
  // allocation further down throws.
  setModified(true);
  if (colours.size() == _vertices.size()) {
    _colours = colours;
  } else {
    // After the split a vertex belongs to at most one triangle, so no colour written below
    // overwrites another triangle's. The vertex count may have grown, hence the new size in
    // assign.
    splitSharedVertices();
    _colours.assign(_vertices.size(), fVector4(0.0f, 0.0f, 0.0f, 0.0f));
    for (std::size_t i = 0; i < _triangles.size(); ++i)
      for (unsigned corner = 0; corner < 3; ++corner)
        _colours[_triangles[i][corner]] = colours[i];
  }
  if (_appearance.front_mode == Flat)
    _appearance.front_mode = Smooth;
  if (_appearance.back_mode == Flat)
    _appearance.back_mode = Smooth;
}

// Lets the first corner that uses a vertex keep it and gives each later corner an appended copy.
// With 4 vertices and the triangles (0, 1, 2), (2, 1, 3), the second becomes (4, 5, 3) and there
// are 6 vertices. Ids must already be known to be in range.
void TriMesh::splitSharedVertices()
{
  if (_vertices.empty() || _triangles.empty())
    return;
  const std::size_t count = _vertices.size();
  // Decided before the vertices grow: an attribute is copied along only if it had one entry per
  // original vertex.
  const bool split_texcoords = _texcoords.size() == count;
  const bool split_normals = _normals.size() == count;
  const bool split_colours = _colours.size() == count;
  std::vector<bool> seen(count, false);
  for (std::size_t i = 0; i < _triangles.size(); ++i) {
    for (unsigned corner = 0; corner < 3; ++corner) {
      const std::uint32_t id = _triangles[i][corner];
      if (!seen[id]) {
        seen[id] = true;
        continue;
      }
      const auto copy = static_cast<std::uint32_t>(_vertices.size());
      // Appending an element of the same vector is well defined, even when push_back reallocates.
      _vertices.push_back(_vertices[id]);
      if (split_texcoords)
        _texcoords.push_back(_texcoords[id]);
      if (split_normals)
        _normals.push_back(_normals[id]);
      if (split_colours)
        _colours.push_back(_colours[id]);
      _triangles[i][corner] = copy;
      // Keeps the flat list equal to the triangles without rebuilding it.
      _indices[3 * i + corner] = copy;
    }
  }
}

void TriMesh::setVertices(const std::vector<dVector3>& vertices)
{
  // The other per-vertex arrays keep their old length. If the count changes, fillMeshBuffers
  // leaves out those that no longer match.
  _vertices = narrowed(vertices);
  setModified(true);
}

void TriMesh::setVertices(const std::vector<fVector3>& vertices)
{
  _vertices = vertices;
  setModified(true);
}

void TriMesh::setNormals(const std::vector<dVector3>& normals)
{
  OV_PRECONDITION(normals.size() == _vertices.size());
  _normals = narrowed(normals);
  setModified(true);
}

void TriMesh::setNormals(const std::vector<fVector3>& normals)
{
  OV_PRECONDITION(normals.size() == _vertices.size());
  _normals = normals;
  setModified(true);
}

void TriMesh::setTexcoords(const std::vector<ov::vector::dVector2>& texcoords)
{
  OV_PRECONDITION(texcoords.size() == _vertices.size());
  _texcoords = narrowed(texcoords);
  setModified(true);
}

void TriMesh::setTexcoords(const std::vector<ov::vector::fVector2>& texcoords)
{
  OV_PRECONDITION(texcoords.size() == _vertices.size());
  _texcoords = narrowed(texcoords);
  setModified(true);
}

void TriMesh::setTexcoords(const std::vector<dVector3>& texcoords)
{
  OV_PRECONDITION(texcoords.size() == _vertices.size());
  _texcoords = narrowed(texcoords);
  setModified(true);
}

void TriMesh::setTexcoords(const std::vector<fVector3>& texcoords)
{
  OV_PRECONDITION(texcoords.size() == _vertices.size());
  _texcoords = texcoords;
  setModified(true);
}

void TriMesh::removeVertex(std::uint32_t id)
{
  // Centres and normals exist per triangle only once they have been computed; with another count
  // they are left alone.
  const bool with_centres = _triangle_centres.size() == _triangles.size();
  const bool with_normals = _triangle_normals.size() == _triangles.size();
  std::size_t kept = 0;
  // Compacts in place: kept never passes i, so no unread entry is overwritten. Removing id 3 from
  // (0, 1, 2), (2, 1, 3), (0, 2, 4) moves the third triangle to position 1 and ends with kept = 2.
  for (std::size_t i = 0; i < _triangles.size(); ++i) {
    const Triangle& t = _triangles[i];
    if (t[0] == id || t[1] == id || t[2] == id)
      continue;
    _triangles[kept] = t;
    if (with_centres)
      _triangle_centres[kept] = _triangle_centres[i];
    if (with_normals)
      _triangle_normals[kept] = _triangle_normals[i];
    ++kept;
  }
  _triangles.resize(kept);
  if (with_centres)
    _triangle_centres.resize(kept);
  if (with_normals)
    _triangle_normals.resize(kept);
  _indices = flattened(_triangles);
  setModified(true);
}

void TriMesh::updateTriangleAndVertexNormals()
{
  DEBUG_PRECONDITION(_triangles.size() > 0);
  // Computed into a local first, so a throw leaves the old values. The mesh is not marked modified
  // here.
  Normals n = computeNormals(_triangles, _vertices);
  _triangle_centres = std::move(n.centres);
  _triangle_normals = std::move(n.triangle_normals);
  _normals = std::move(n.vertex_normals);
}

// Applies move to a copy of the vertices and computes the normals from that copy. The members are
// replaced by vector moves at the end, so positions and normals change together or not at all.
template <class Move> void TriMesh::moveVertices(Move move)
{
  DEBUG_PRECONDITION(_triangles.size() > 0);
  std::vector<fVector3> moved;
  moved.reserve(_vertices.size());
  for (const fVector3& v : _vertices)
    moved.push_back(move(v));
  Normals n = computeNormals(_triangles, moved);
  _vertices = std::move(moved);
  _triangle_centres = std::move(n.centres);
  _triangle_normals = std::move(n.triangle_normals);
  _normals = std::move(n.vertex_normals);
  setModified(true);
}

void TriMesh::transform(const ov::projgeom::fSimilarity3D& similarity)
{
  moveVertices([&similarity](const fVector3& v) { return similarity.transformPoint(v); });
}

void TriMesh::transform(const ov::projgeom::fEuclidean3D& rigid)
{
  moveVertices([&rigid](const fVector3& v) { return rigid.transformPoint(v); });
}

void TriMesh::setTexture(std::uint8_t unit, const std::shared_ptr<ov::image::ImageBase>& image)
{
  if (!image) {
    _textures.erase(unit);
    return;
  }
  // An ImageTexture pointer converts to the Texture pointer, so this calls the overload below and
  // not itself.
  setTexture(unit, std::make_shared<ImageTexture>(image));
}

void TriMesh::setTexture(std::uint8_t unit, const std::shared_ptr<Texture>& texture)
{
  if (!texture)
    _textures.erase(unit);
  else
    _textures[unit] = texture;
}

// Swapping needs no allocation, and the old geometry is released with the read mesh. Colours and
// textures are not touched; without withTexcoords the mesh keeps its own texture coordinates.
void TriMesh::adoptReadGeometry(TriMesh& read, bool withTexcoords)
{
  _triangles.swap(read._triangles);
  _indices.swap(read._indices);
  _vertices.swap(read._vertices);
  _normals.swap(read._normals);
  _triangle_centres.swap(read._triangle_centres);
  _triangle_normals.swap(read._triangle_normals);
  if (withTexcoords)
    _texcoords.swap(read._texcoords);
  setModified(true);
}

// The stream operator is not virtual and *this is a TriMesh here, so a derived object loaded
// through this method gets the plain mesh reader.
void TriMesh::load(const ov::string::String& fileName)
{
  std::ifstream in(fileName.toStdString());
  if (!in)
    detail::throwLoadSaveError("Couldn't open input file", __LINE__, "RenderPack::TriMesh::load");
  in >> *this;
}

void TriMesh::save(const ov::string::String& fileName) const
{
  std::ofstream out(fileName.toStdString());
  if (!out)
    detail::throwLoadSaveError("Couldn't open output file", __LINE__, "RenderPack::TriMesh::save");
  out << *this;
  // Closing flushes the buffered text, so a failure of the last write shows in the test that
  // follows.
  out.close();
  if (!out)
    detail::throwLoadSaveError("Couldn't write output file", __LINE__, "RenderPack::TriMesh::save");
}

std::istream& operator>>(std::istream& in, TriMesh& mesh)
{
  // A named object, so it lives until the function returns; a temporary would be gone before the
  // first value is read.
  const detail::ClassicTextFormat format(in);
  // Reading goes into a separate mesh, so a throw partway leaves the target as it was.
  TriMesh read;
  const bool current = detail::readMeshText(in, read);
  mesh.adoptReadGeometry(read, current);
  return in;
}

std::ostream& operator<<(std::ostream& out, const TriMesh& mesh)
{
  const detail::ClassicTextFormat format(out);
  out << "TexturedMeshV002\n";
  // This is the number of indices, not of triangles: 6 for two triangles.
  out << mesh.indices().size() << '\n';
  // Ids are written as signed decimals, so 4294967295 appears as -1.
  for (const Triangle& t : mesh.triangles())
    out << static_cast<std::int32_t>(t[0]) << ' ' << static_cast<std::int32_t>(t[1]) << ' '
        << static_cast<std::int32_t>(t[2]) << ' ';
  out << '\n' << mesh.vertices().size() << '\n';
  for (const fVector3& v : mesh.vertices())
    writeTriple(out, v);
  out << '\n' << mesh.texcoords().size() << '\n';
  for (const fVector3& v : mesh.texcoords())
    writeTriple(out, v);
  out << '\n';
  return out;
}

} // namespace RenderPack
