#pragma once
// Head mesh files for the tests, written field by field in the data-stream and text forms
// by a writer of their own (so the readers are not checked against themselves), and the
// small symmetric mesh most tests start from.

#include "posekit/headmodel/SymmetricMesh.h"
#include "posekit/numerics/Vector.h"

#include <QtCore/QByteArray>
#include <QtCore/QBuffer>
#include <QtCore/QDataStream>

#include <array>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace mesh_test {

using ov::vector::dVector3;

/// Every field of a file, as written; counts are taken from the lists unless set.
struct MeshFile
{
  std::vector<dVector3> vertices;
  std::vector<std::array<std::int64_t, 3>> triangles;
  std::vector<std::int64_t> references;
  std::vector<dVector3> controls;
  std::vector<std::vector<std::pair<std::int64_t, double>>> weights;
  std::vector<std::int64_t> plane;
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  bool interpolation = true;
  bool symmetry = true;
  // Counts written in place of the lists' sizes, when not -1.
  std::int64_t vertexCount = -1, triangleCount = -1, referenceCount = -1, controlCount = -1,
               meshVertexCount = -1, planeCount = -1, pairCount = -1;
};

inline std::int64_t countOf(std::int64_t given, std::size_t size)
{
  return given >= 0 ? given : static_cast<std::int64_t>(size);
}

/// A diamond of five vertices and four triangles over x = 0: vertices 0 and 1 at x = -1
/// and 1 (a mirror pair of control points), 2, 3 and 4 on the plane (plane control
/// points); every vertex is its own control point.
inline MeshFile diamond()
{
  MeshFile m;
  m.vertices = {{-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
  m.triangles = {{0, 4, 2}, {4, 1, 2}, {0, 3, 4}, {4, 3, 1}};
  m.references = {0, 1, 2};
  m.controls = m.vertices;
  for (std::int64_t i = 0; i < 5; ++i)
    m.weights.push_back({{i, 1.0}});
  m.plane = {2, 3, 4};
  m.pairs = {{0, 1}};
  return m;
}

/// A value written as the form's integer: quint32 in the data stream.
class Writer
{
public:
  virtual ~Writer() = default;
  virtual void integer(std::int64_t v) = 0;
  virtual void real(double v) = 0;
  void point(const dVector3& p)
  {
    real(p.x());
    real(p.y());
    real(p.z());
  }
};

inline void writeSections(Writer& w, const MeshFile& m)
{
  w.integer(countOf(m.vertexCount, m.vertices.size()));
  for (const dVector3& v : m.vertices)
    w.point(v);
  w.integer(countOf(m.triangleCount, m.triangles.size()));
  for (const auto& t : m.triangles)
    for (std::int64_t i : t)
      w.integer(i);
  w.integer(countOf(m.referenceCount, m.references.size()));
  for (std::int64_t r : m.references)
    w.integer(r);
  if (!m.interpolation)
    return;
  w.integer(countOf(m.controlCount, m.controls.size()));
  for (const dVector3& c : m.controls)
    w.point(c);
  w.integer(countOf(m.meshVertexCount, m.weights.size()));
  for (const auto& list : m.weights) {
    w.integer(static_cast<std::int64_t>(list.size()));
    for (const auto& [c, weight] : list) {
      w.integer(c);
      w.real(weight);
    }
  }
  if (!m.symmetry)
    return;
  w.integer(countOf(m.planeCount, m.plane.size()));
  for (std::int64_t c : m.plane)
    w.integer(c);
  w.integer(countOf(m.pairCount, m.pairs.size()));
  for (const auto& [a, b] : m.pairs) {
    w.integer(a);
    w.integer(b);
  }
}

/// The data-stream form.
inline QByteArray dataStreamFile(const MeshFile& m)
{
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QDataStream out(&buffer);
  out.writeRawData("QBINV01.", 8);
  struct DS : Writer
  {
    QDataStream& out;
    explicit DS(QDataStream& o) : out(o) {}
    void integer(std::int64_t v) override { out << static_cast<quint32>(v); }
    void real(double v) override { out << v; }
  } w(out);
  writeSections(w, m);
  return bytes;
}

/// The text form, one number a line, 17 significant digits.
inline std::string textFile(const MeshFile& m)
{
  std::ostringstream out;
  out.precision(17);
  out << "ASC.V01.\n";
  struct Text : Writer
  {
    std::ostringstream& out;
    explicit Text(std::ostringstream& o) : out(o) {}
    void integer(std::int64_t v) override { out << v << '\n'; }
    void real(double v) override { out << v << '\n'; }
  } w(out);
  writeSections(w, m);
  return out.str();
}

/// The raw binary form: int32 and double, little-endian (the test machine's order).
inline std::string binaryFile(const MeshFile& m)
{
  std::string s = "BIN.V01.";
  struct Bin : Writer
  {
    std::string& s;
    explicit Bin(std::string& o) : s(o) {}
    void integer(std::int64_t v) override
    {
      const auto i = static_cast<std::int32_t>(v);
      s.append(reinterpret_cast<const char*>(&i), 4);
    }
    void real(double v) override { s.append(reinterpret_cast<const char*>(&v), 8); }
  } w(s);
  writeSections(w, m);
  return s;
}

/// A mesh read from the text form of m.
template <class Mesh> Mesh& readInto(Mesh& mesh, const MeshFile& m)
{
  std::istringstream in(textFile(m));
  mesh.read(in, FaceMeshPack::dTriangle3Mesh::TextFormat);
  return mesh;
}

/// The message of the std::exception the call throws, or "" when it throws none.
template <class E, class F> std::string messageOf(F&& call)
{
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  return {};
}

} // namespace mesh_test
