#pragma once
// HeadModel::HeadModelDataUtils: the generic head mesh of the library, loaded once per
// process from the embedded resource ":/resource_zezarededuzuzi_headmesh_default/
// default_mesh" (.msh and .rgn), and person-specific copies of it fitted to six head
// reference points (eye corners, then mouth corners, head coordinates).
//
// Thread-safe: the first load runs under a mutex, so threads that ask at once share one
// load, and a failed load is tried again on the next call. The cached mesh never changes
// after its load; callers work on their own copies.

#include "posekit/numerics/Vector.h"

#include <cstddef>
#include <vector>

namespace FaceMeshPack {
class HeadMesh;
}

namespace ov::io {
class EmbeddedResourceRoot;
}

namespace HeadModel {

/// The tree of the default mesh, "/resource_zezarededuzuzi_headmesh_default":
/// "default_mesh.msh" and its regions "default_mesh.rgn".
const ov::io::EmbeddedResourceRoot& defaultHeadMeshResourceRoot();

class HeadModelDataUtils
{
public:
  /// The number of head reference points used for fitting.
  static constexpr std::size_t NUM_REF_POINTS = 6;

  /// The cached generic head mesh, valid for the rest of the process.
  /// - throws ov::exception::detail::Exception<HeadModelDataUtils> for a mesh error, or the
  ///   load error of HeadMesh::load.
  static const FaceMeshPack::HeadMesh& loadMesh();

  /// `mesh` becomes a copy of the generic mesh fitted to the first six points.
  /// - throws the precondition error "h_reference_points.size() >= NUM_REF_POINTS" (the
  ///   copy then unfitted), Exception<HeadModelDataUtils> with the fitting error's message,
  ///   or the errors of loadMesh.
  static void loadAndFitMeshToReferencePoints(const std::vector<ov::vector::dVector3>& h_reference_points,
                                              FaceMeshPack::HeadMesh& mesh);
};

} // namespace HeadModel
