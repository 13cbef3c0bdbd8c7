#pragma once
// The deformable head model of the version-2 face search: the face and head shape models
// (PCA meshes carried as resources), moved into the face frame that the model's own eye
// and mouth landmarks define, deformed by shape weights and moved by rigid transforms.
// Landmarks are weighted sums of face model vertices through a fixed table.
//
// The two shape models are read once per process, at the first reset of any head model
// mesh; a failed first read is tried again at the next reset. A HeadModelMesh has no
// lock: each is used by one thread at a time.

#include "posekit/facefeatures/LinearShapeModel.h"
#include "posekit/foundation/TaggedException.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ov::io {
class EmbeddedResourceRoot;
}

namespace ov_ks_fsv2::kelp {

class PCAMesh;
class TriMesh;

/// The tree of the two shape models, "/facesearcherv2": "faceshapemodel" and
/// "headshapemodel".
const ov::io::EmbeddedResourceRoot& shapeModelResourceRoot();

class HeadModelMesh
{
public:
  using Exception = ov::exception::detail::Exception<HeadModelMesh>;

  /// Neutral after construction (see reset).
  /// - throws what reset throws.
  HeadModelMesh();
  ~HeadModelMesh();

  /// Back to the neutral face: the shape models as read, moved into the face frame.
  /// - throws LoadException "<resource path> does not exists" for a missing model resource
  ///   and the mesh reader's "Cannot parse input file".
  void reset();
  /// The current mesh := the face model deformed by `weights` (at most its mode count).
  void setShape(const std::vector<double>& weights);
  /// Moves both shape models and the current mesh by one rigid transform.
  void transform(const ov::projgeom::Euclidean3D<double>& c_Rt_h);
  /// The current landmarks 0 to 7 := their positions on the current mesh.
  void updateLandmarks();

  /// The positions of `ids` on the current mesh, in order.
  /// - throws Exception "Cannot find <id> in vertex map" for an id the table lacks.
  std::vector<ov::vector::dVector3> hLandmarks(const std::vector<std::int32_t>& ids) const;
  /// The positions of `ids` on the face model deformed by `weights` (none: the model as it
  /// is) and moved by the adjustment of its landmarks 0 to 7 (FaceModelUtils.h): what
  /// setShape (for weights), that adjustment's transform and hLandmarks(ids) give, to the
  /// bit, computing only the vertices the landmarks use. Nothing changes.
  /// - requires: "weights.size() <= modes"; throws as hLandmarks.
  std::vector<ov::vector::dVector3>
  adjustedShapeLandmarks(const std::vector<double>& weights,
                         const std::vector<std::int32_t>& ids) const;
  /// The landmark shape model of `ids` on the face model in its current frame.
  /// - throws Exception "Cannot find <id> in vertex map" for an id the table lacks.
  LinearShapeModel3D referencePointPCAModel(int numBases,
                                            const std::vector<std::int32_t>& ids) const;

  const std::vector<ov::vector::dVector3>& currentLandmarks() const noexcept { return _hLandmarks; }
  const TriMesh& mesh() const noexcept { return *_mesh; }
  const PCAMesh& faceModel() const noexcept { return *_faceModel; }
  const PCAMesh& headModel() const noexcept { return *_headModel; }

private:
  std::shared_ptr<PCAMesh> _faceModel;
  std::shared_ptr<PCAMesh> _headModel;
  std::shared_ptr<TriMesh> _mesh;
  std::vector<ov::vector::dVector3> _hLandmarks;
};

namespace detail {

/// Reads the PCA mesh of a resource path ("" + path + " does not exists" when it is missing).
PCAMesh readShapeModelResource(const char* path);

} // namespace detail

} // namespace ov_ks_fsv2::kelp
