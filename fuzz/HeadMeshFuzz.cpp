// Feeds arbitrary bytes to the head mesh readers: the data-stream form (a QDataStream over
// the bytes), the raw binary and text forms (a std::istringstream) and the region reader.
// Any input must end in a mesh or a mesh or load error: never a crash, an overrun, or a
// mesh larger than the input can carry.
//
// Input: byte 0 modulo 4 picks the reader (0 data stream, 1 raw binary, 2 text,
// 3 regions); the rest is the file.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/Saveable.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headmodel/HeadMesh.h"
#include "posekit/headmodel/MeshError.h"
#include "posekit/headmodel/SymmetricMesh.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <QtCore/QTextStream>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

// The smallest bytes of one item in each form: binary fields, or a digit and a separator.
void checkSize(const FaceMeshPack::SymmetricMesh& mesh, std::size_t size, std::size_t vertexBytes,
               std::size_t indexBytes)
{
  if (mesh.numberOfVertices() * vertexBytes > size || mesh.numberOfTriangles() * 3 * indexBytes > size + 1 ||
      mesh.numberOfControlPoints() * vertexBytes > size)
    std::abort();
  std::size_t entries = 0;
  for (const auto& list : mesh.neighbours())
    entries += list.size();
  if (entries * 2 * indexBytes > size + 1)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  ov::initializeFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1)
    return 0;
  const int reader = data[0] % 4;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const std::size_t n = size - 1;
  if (reader == 3) {
    QString text = QString::fromLatin1(bytes, static_cast<int>(n));
    QTextStream in(&text);
    std::map<std::string, std::vector<int>> regions;
    try {
      FaceMeshPack::operator>>(in, regions);
    } catch (const Debug::Error<IO::AbstractSaveable>&) {
    }
    std::size_t entries = regions.size();
    for (const auto& [name, list] : regions)
      entries += list.size();
    if (entries * 2 > n + 1)
      std::abort();
    return 0;
  }
  FaceMeshPack::SymmetricMesh mesh;
  try {
    if (reader == 0) {
      const QByteArray array = QByteArray::fromRawData(bytes, static_cast<int>(n));
      QDataStream in(array);
      mesh.load(in);
    } else {
      std::istringstream in(std::string(bytes, n));
      mesh.read(in, reader == 1 ? FaceMeshPack::dTriangle3Mesh::BinaryFormat
                                : FaceMeshPack::dTriangle3Mesh::TextFormat);
    }
  } catch (const FaceMeshPack::MeshError&) {
  }
  if (reader == 2)
    checkSize(mesh, n, 6, 2);
  else
    checkSize(mesh, n, 24, 4);
  return 0;
}
