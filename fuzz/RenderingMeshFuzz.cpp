// Feeds arbitrary bytes to the rendering layer's readers: the triangle mesh text, the
// textured PCA mesh text and the 2D linear shape model stream. Any input must end in
// a mesh or model, a library error or a stream status: never a crash, an overrun, or a
// mesh or model larger than the input can carry.
//
// Input: byte 0 picks the reader (0 mesh, 1 PCA mesh, 2 shape model, 3 shape model on
// a device that cannot tell its size); the rest is the text or stream.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/tests/SequentialReadDevice.h"
#include "posekit/rendering/LinearShapeModel.h"
#include "posekit/rendering/TexturedPCAMesh.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

/// A mesh that read: consistent, and no larger than its text (a value takes a
/// character and a separator).
void checkMesh(const RenderPack::TriMesh& mesh, std::size_t input_size)
{
  const std::size_t most = input_size / 2 + 1;
  if (mesh.vertices().size() > most || mesh.indices().size() > most)
    std::abort();
  if (mesh.indices().size() != 3 * mesh.triangles().size())
    std::abort();
  if (mesh.normals().size() != mesh.vertices().size())
    std::abort();
  for (std::uint32_t id : mesh.indices())
    if (id >= mesh.vertices().size())
      std::abort();
}

template <class Mesh> void readMesh(const std::string& text)
{
  std::istringstream in(text);
  Mesh mesh;
  try {
    in >> mesh;
  } catch (const Debug::FatalProgramError&) {
    return;
  } catch (const ov::exception::InternalException&) {
    return;
  } catch (const std::out_of_range&) {
    return;
  }
  checkMesh(mesh, text.size());
  if constexpr (std::is_same_v<Mesh, RenderPack::TexturedPCAMesh>) {
    for (const auto& component : mesh.components())
      if (component.size() != mesh.vertices().size())
        std::abort();
    if (mesh.components().size() * mesh.vertices().size() > text.size() / 2 + 1)
      std::abort();
  }
}

void readModel(QIODevice& device, std::size_t input_size)
{
  QDataStream stream(&device);
  HeadModelPack::LinearShapeModel<ov::vector::dVector2> model;
  stream >> model;
  // Errors go to the status only. At most one chunk of elements for a device that
  // cannot tell its size; otherwise no more than the bytes hold.
  const std::size_t most = device.isSequential() ? 65536 : input_size / 4 + 1;
  if (model.mean().size() > most || model.bases().size() > most ||
      model.modeValues().size() > most)
    std::abort();
  if (stream.status() == QDataStream::Ok) {
    std::size_t points = model.mean().size();
    for (const auto& basis : model.bases())
      points += basis.size();
    if (points * 16 > input_size)
      std::abort();
  }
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
  const int reader = data[0] & 3;
  const char* rest = reinterpret_cast<const char*>(data + 1);
  if (reader == 0) {
    readMesh<RenderPack::TriMesh>(std::string(rest, size - 1));
  } else if (reader == 1) {
    readMesh<RenderPack::TexturedPCAMesh>(std::string(rest, size - 1));
  } else {
    const QByteArray bytes(rest, static_cast<int>(size - 1));
    if (reader == 3) {
      ov::test::SequentialReadDevice device(bytes);
      readModel(device, bytes.size());
    } else {
      QBuffer buffer;
      buffer.setData(bytes);
      buffer.open(QIODevice::ReadOnly);
      readModel(buffer, static_cast<std::size_t>(bytes.size()));
    }
  }
  return 0;
}
