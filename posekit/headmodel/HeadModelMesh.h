#pragma once
// RenderPack::HeadModelMesh: the deformable generic head of the head tracker. A face mesh
// and a head mesh follow the face and head shape models (TexturedPCAMesh); a map from
// face landmark ids to weighted face vertices gives the head-frame position of every
// landmark; the reference points are those of the core landmarks 0 to 7; and two derived
// meshes close the face: the face stitched to a ring of head vertices, and the face region
// framed by a flat rectangle. Drawing it draws the face mesh, then the head mesh (the
// proxy's target).
//
// The shape models and tables are process-wide model data, made once by the first
// construction from one provider (std::call_once: a failed first making propagates out
// of that constructor and the next construction tries again) and read-only afterwards.
// The shipped provider deciphers the models embedded in the library; tests install their
// own before the first construction.
//
// A head model mesh has no lock of its own: its owner serialises changes and reads.

#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"
#include "posekit/rendering/LinearShapeModel.h"
#include "posekit/rendering/Proxy.h"
#include "posekit/rendering/TexturedPCAMesh.h"
#include "posekit/rendering/TriMesh.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace RenderPack {

/// The model data of every head model mesh.
struct HeadModelMeshData
{
  TexturedPCAMesh faceShapeModel;
  TexturedPCAMesh headShapeModel;
  /// Face landmark id → weighted vertices of the face shape model (38 ids).
  std::map<std::int32_t, TexturedPCAMesh::WeightedVertices> vertexMap;
  /// 17 head mesh vertices appended to the face's for the stitched mesh.
  std::vector<std::uint32_t> stitchVertexIds;
  /// 36 triangles over the stitched vertex list.
  std::vector<Triangle> stitchTriangles;
  /// 24 vertices of the stitched list round the face.
  std::vector<std::uint32_t> frameVertexIds;
  /// 50 triangles over the face frame mesh's 50 vertices.
  std::vector<Triangle> frameTriangles;
  /// 44 face vertices that never become tracking features.
  std::vector<std::uint32_t> trackingVertexIds;
  /// 65 face vertices whose normals are tested against the view.
  std::vector<std::uint32_t> candidateVertexIds;
};

using HeadModelMeshDataProvider = std::function<HeadModelMeshData()>;

/// Makes the process's model data come from provider; has an effect only before the first
/// construction of a head model mesh (or after a failed one).
void setHeadModelMeshDataProvider(HeadModelMeshDataProvider provider);

/// The shipped models, deciphered from the entries "faceshapemodel.bin" and
/// "headshapemodel.bin" of the library's embedded table, with the shipped tables.
/// - throws: the decipher routine's and the model reader's errors.
HeadModelMeshData shippedHeadModelMeshData();

class HeadModelMesh : public Proxy<TriMesh>
{
public:
  /// The mean shapes of both models, re-centred so that the adjustment transform of the
  /// reference points is the identity.
  /// - throws: a failure of the first making of the model data.
  HeadModelMesh();
  ~HeadModelMesh() override;

  void setModified(bool m) override;
  /// The face mesh, then the head mesh, when the appearance is visible.
  void render(Renderer& renderer) override;
  /// Registers (unregisters) the face mesh and the head mesh, not the head model mesh.
  void addRenderer(Renderer* renderer) override;
  void removeRenderer(Renderer* renderer) override;

  /// The head-frame position of a landmark on the face mesh: the double sum of the
  /// single-precision products of each narrowed weight and its vertex.
  /// - an id the map lacks: logs "Cannot find <id> in vertex map", then
  ///   Debug::FatalProgramError "Fatal Error", "Cannot find vertex in map: ", details the id;
  /// - an empty entry: "Condition failure: !j->second.empty()";
  /// - a vertex id past the face mesh: std::out_of_range "invalid vector<T> subscript".
  ov::vector::dVector3 hLandmark(std::int32_t id) const;
  std::vector<ov::vector::dVector3> hLandmarks(const std::vector<std::int32_t>& ids) const;
  const std::vector<ov::vector::dVector3>& referencePoints() const noexcept
  {
    return _referencePoints;
  }
  /// - throws std::out_of_range "invalid vector<T> subscript" past the count.
  const ov::vector::dVector3& referencePoint(std::size_t index) const;
  /// The shape model of the landmarks under the first num_components components.
  /// - an id the map lacks fails as in hLandmark; then TexturedPCAMesh's failures.
  HeadModelPack::LinearShapeModel<ov::vector::dVector3>
  referencePointPCAModel(unsigned num_components, const std::vector<std::int32_t>& ids) const;

  /// Deforms both meshes to the coefficients' shape.
  void setShape(const std::vector<double>& coefficients);
  /// Moves both shape models and both meshes by a rigid transform.
  void transform(const ov::projgeom::dEuclidean3D& pose);

  const std::shared_ptr<TriMesh>& faceMesh() const noexcept { return _faceMesh; }
  const std::shared_ptr<TriMesh>& stitchedMesh() const noexcept { return _stitchedMesh; }
  const std::shared_ptr<TriMesh>& faceFrameMesh() const noexcept { return _faceFrameMesh; }
  const TexturedPCAMesh& facePCAMesh() const noexcept { return *_facePCAMesh; }
  const TexturedPCAMesh& headPCAMesh() const noexcept { return *_headPCAMesh; }

  /// The process-wide lists. - requires: a constructed head model mesh.
  static const std::vector<std::uint32_t>& trackingVertexIds();
  static const std::vector<std::uint32_t>& candidateVertexIds();

private:
  void updateReferencePoints();
  void buildDerivedMeshes();

  std::shared_ptr<TexturedPCAMesh> _facePCAMesh;
  std::shared_ptr<TexturedPCAMesh> _headPCAMesh;
  std::shared_ptr<TriMesh> _faceMesh;
  std::shared_ptr<TriMesh> _stitchedMesh;
  std::shared_ptr<TriMesh> _faceFrameMesh;
  std::vector<ov::vector::dVector3> _referencePoints;
};

} // namespace RenderPack
