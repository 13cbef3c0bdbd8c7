// Feeds arbitrary bytes to pk-meshgen's OBJ reader (tools/pk-meshgen). Any input must end
// in a mesh or a std::runtime_error: never a crash, an overrun or more entries than the
// reader's limit. What it reads holds only triangles of three distinct vertices with
// indices in range and finite values.

#include "CanonicalMesh.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  using namespace posekit::meshgen;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  ObjMesh mesh;
  try {
    mesh = readObj(in, "fuzz.obj");
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (mesh.vertices.size() > kObjLimit || mesh.texture_coordinates.size() > kObjLimit ||
      mesh.triangles.size() > kObjLimit || mesh.triangles.size() != mesh.texture_triangles.size())
    std::abort();
  for (const dVector3& v : mesh.vertices)
    if (!std::isfinite(v.x()) || !std::isfinite(v.y()) || !std::isfinite(v.z()))
      std::abort();
  for (std::size_t i = 0; i < mesh.triangles.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      const int v = mesh.triangles[i][k], t = mesh.texture_triangles[i][k];
      if (v < 0 || static_cast<std::size_t>(v) >= mesh.vertices.size() || t < 0 ||
          static_cast<std::size_t>(t) >= mesh.texture_coordinates.size() ||
          v == mesh.triangles[i][(k + 1) % 3])
        std::abort();
    }
  return 0;
}
