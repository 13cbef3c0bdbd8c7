/*
 * Parses a mesh from text in one of two forms, told apart by a mark in the first line. Each block
 * is a count followed by its elements, and the count is checked against the text left before the
 * list is read. Blocks go into the mesh as they are read, so a failure part-way leaves it partly
 * filled. The stream's own number format applies: a caller that needs the classic one holds a
 * ClassicTextFormat around the call.
 */
#include "posekit/rendering/detail/MeshText.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/Saveable.h"
#include "posekit/foundation/TextStreamCapacity.h"
#include "posekit/rendering/TriMesh.h"
#include "posekit/rendering/detail/CheckedIndex.h"

#include <stdexcept>
#include <string>

namespace RenderPack::detail {

void throwInvalidSubscript()
{
  throw std::out_of_range("invalid vector<T> subscript");
}

// Each initialiser sets the new value and keeps the old one that the call returns; the flags are
// saved before the body replaces them all.
ClassicTextFormat::ClassicTextFormat(std::ios_base& stream)
    : _stream(stream), _locale(stream.imbue(std::locale::classic())), _flags(stream.flags()),
      _precision(stream.precision(15))
{
  stream.flags(std::ios_base::dec | std::ios_base::skipws);
}

// The stream must outlive this object, which writes the saved settings back to it.
ClassicTextFormat::~ClassicTextFormat()
{
  _stream.flags(_flags);
  _stream.precision(_precision);
  _stream.imbue(_locale);
}

void requireParsed(std::istream& in, const char* function)
{
  // End of file alone is no failure: a number that ends the text sets only that bit.
  if (in.fail())
    throwLoadSaveError("Couldn't parse input file", __LINE__, function);
}

std::int32_t readCount(std::istream& in, int numbers, const char* function)
{
  std::int32_t count = -1;
  in >> count;
  requireParsed(in, function);
  if (count < 0)
    throwLoadSaveError("Couldn't parse input file", __LINE__, function);
  // Multiplied in 64 bits: 1,000,000,000 elements of 3 values exceed the 32-bit range.
  requireRoom(in, std::int64_t{count} * numbers, function);
  return count;
}

void requireRoom(std::istream& in, std::int64_t values, const char* function)
{
  if (values <= 0 || in.eof())
    return;
  const std::int64_t left = ov::io::detail::remainingChars(in);
  // Each value takes a character and a separator; the last of the text needs none.
  if (left >= 0 && values > (left + 1) / 2)
    throwLoadSaveError("End of file while reading container elements", __LINE__, function);
}

namespace {

const char* const kReader = "RenderPack::operator >>";

// Real is the type the text is parsed as; the older form reads doubles and narrows them to float.
template <class Real> void readTriple(std::istream& in, ov::vector::fVector3& v)
{
  Real x = 0, y = 0, z = 0;
  in >> x >> y >> z;
  v = ov::vector::fVector3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

// The index count is of single numbers, while the other two count triples: 4 vertices stand for 12
// values.
void readCurrentForm(std::istream& in, TriMesh& mesh)
{
  std::vector<std::uint32_t> indices;
  readList(in, readCount(in, 1, kReader), indices,
           [](std::istream& s, std::uint32_t& index) { s >> index; }, kReader);
  mesh.setIndices(indices);

  std::vector<ov::vector::fVector3> vertices;
  readList(in, readCount(in, 3, kReader), vertices, readTriple<float>, kReader);
  mesh.setVertices(vertices);

  std::vector<ov::vector::fVector3> texcoords;
  readList(in, readCount(in, 3, kReader), texcoords, readTriple<float>, kReader);
  mesh.setTexcoords(texcoords);
}

// Indices are read as signed, so -1 becomes 4294967295 and a number above 2147483647 fails the
// stream.
void readTriangle(std::istream& in, Triangle& t)
{
  std::int32_t a = 0, b = 0, c = 0;
  in >> a >> b >> c;
  t = Triangle(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
               static_cast<std::uint32_t>(c));
}

void readOlderForm(std::istream& in, TriMesh& mesh)
{
  std::vector<Triangle> triangles;
  readList(in, readCount(in, 3, kReader), triangles, readTriangle, kReader);
  mesh.setTriangles(triangles);

  std::vector<ov::vector::fVector3> vertices;
  readList(in, readCount(in, 3, kReader), vertices, readTriple<double>, kReader);
  mesh.setVertices(vertices);

  // Texture points and texture triangles of the older form: read and dropped, one
  // element at a time.
  const std::int32_t points = readCount(in, 2, kReader);
  for (std::int32_t i = 0; i < points; ++i) {
    // A fresh vector each time keeps memory flat whatever the count says.
    std::vector<ov::vector::dVector2> point;
    readList(in, 1, point, [](std::istream& s, ov::vector::dVector2& p) { s >> p.x() >> p.y(); },
             kReader);
  }
  const std::int32_t texture_triangles = readCount(in, 3, kReader);
  for (std::int32_t i = 0; i < texture_triangles; ++i) {
    std::vector<Triangle> triangle;
    readList(in, 1, triangle, readTriangle, kReader);
  }
}

} // namespace

bool readMeshText(std::istream& in, TriMesh& mesh)
{
  std::string first;
  // The whole line is consumed in both forms, so the first count must start on the next one. Empty
  // input fails here.
  std::getline(in, first);
  requireParsed(in, kReader);
  const bool current = first.find("V002") != std::string::npos;
  if (current)
    readCurrentForm(in, mesh);
  else
    readOlderForm(in, mesh);
  // Needs both triangles and vertices, so it follows the reading.
  mesh.updateTriangleAndVertexNormals();
  requireParsed(in, kReader);
  return current;
}

} // namespace RenderPack::detail
