// Feeds arbitrary text to the triangle and PCA mesh readers. Any input must end in a
// mesh or a library exception: never a crash, an overrun, or a mesh larger than the
// text can carry.
//
// Input: bit 0 of byte 0 picks the PCA mesh reader; the rest is the text.

#include "posekit/facefeatures/PCAMesh.h"
#include "posekit/facefeatures/TriMesh.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/foundation/InternalException.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

void checkSize(const ov_ks_fsv2::kelp::TriMesh& mesh, std::size_t input_size)
{
  // A number takes at least one character and a separator.
  if (mesh.triangles().size() * 6 > input_size + 1 || mesh.vertices().size() * 6 > input_size + 1)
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
  const bool pca = (data[0] & 1) != 0;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  if (pca) {
    ov_ks_fsv2::kelp::PCAMesh mesh;
    try {
      in >> mesh;
      for (const auto& mode : mesh.modes())
        if (mode.size() != mesh.vertices().size())
          std::abort();
    } catch (const ov::exception::InternalException&) {
    }
    checkSize(mesh, size);
    if (mesh.modes().size() * mesh.vertices().size() * 6 > size + 1)
      std::abort();
  } else {
    ov_ks_fsv2::kelp::TriMesh mesh;
    try {
      in >> mesh;
    } catch (const ov::exception::InternalException&) {
    }
    checkSize(mesh, size);
  }
  return 0;
}
