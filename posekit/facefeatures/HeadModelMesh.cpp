/*
 * Keeps a face model, a head model and a current face mesh in one common frame, together with the
 * positions of the core landmarks on that mesh. The shape models are read from embedded resources
 * once per process, and each object copies them in reset. Landmarks are weighted sums of mesh
 * vertices, so each change of the mesh ends with updateLandmarks. The const queries either read
 * the current mesh or evaluate the face model without touching it.
 */
#include "posekit/facefeatures/HeadModelMesh.h"

#include "posekit/facefeatures/FaceModelTables.h"
#include "posekit/facefeatures/FaceModelUtils.h"

#include "posekit/facefeatures/PCAMesh.h"
#include "posekit/facefeatures/TriMesh.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/EmbeddedResourceRoot.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/foundation/String.h"

#include <QtCore/QFile>

#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

// The tree of the two shape models, made by the resource compiler.
int qInitResources_facefeatures_meshes();
// Both functions are declared outside the namespaces because the resource compiler defines them at
// global scope; a declaration inside would name a different function and fail to link.
int qCleanupResources_facefeatures_meshes();

namespace ov_ks_fsv2::kelp {

const ov::io::EmbeddedResourceRoot& shapeModelResourceRoot()
{
  // The local static is constructed at the first call, and C++ makes that safe when several
  // threads arrive together.
  static const ov::io::EmbeddedResourceRoot root("/facesearcherv2",
                                                 &qInitResources_facefeatures_meshes,
                                                 &qCleanupResources_facefeatures_meshes);
  return root;
}

namespace {

using ov::vector::dVector3;
using ov_ks_fsv2::facemodel::WeightedVertexList;

const char* const kFaceShapeModel = "faceshapemodel";
const char* const kHeadShapeModel = "headshapemodel";

// This order is also the order of _hLandmarks and of the points given to the adjustment transform.
const std::vector<std::int32_t> kCoreLandmarkIds{0, 1, 2, 3, 4, 5, 6, 7};

// The caller passes its own source location, so the exception points to the place that asked for
// the id.
const WeightedVertexList& verticesOf(std::int32_t id, const ov::exception::SourceLocation& location)
{
  const auto& map = ov_ks_fsv2::facemodel::landmarkVertexMap();
  const auto j = map.find(id);
  if (j == map.end())
    throw HeadModelMesh::Exception(
        ov::string::String("Cannot find " + std::to_string(id) + " in vertex map"), location);
  OV_CHECKCONDITION(!j->second.empty());
  return j->second;
}

// The weights are used as they are, without dividing by their sum. Two vertices at weight 0.5 each
// give their midpoint.
dVector3 positionOn(const std::vector<dVector3>& vertices, const WeightedVertexList& list)
{
  dVector3 p;
  for (const auto& [v, w] : list) {
    // The cast turns a negative index into a huge one, so this single comparison rejects both ends
    // of the range.
    OV_CHECKCONDITION(static_cast<std::size_t>(v) < vertices.size());
    p += w * vertices[static_cast<std::size_t>(v)];
  }
  return p;
}

struct InitializedData
{
  PCAMesh face_shape_model;
  PCAMesh head_shape_model;
  std::vector<dVector3> model_landmarks;

  void initializeOnce()
  {
    const ov::io::EmbeddedResourceRoot& root = shapeModelResourceRoot();
    const auto read = [&root](const char* name) {
      return detail::readShapeModelResource(
          root.filePath(QLatin1String(name)).toStdString().c_str());
    };
    face_shape_model = read(kFaceShapeModel);
    head_shape_model = read(kHeadShapeModel);
    // A run that threw midway may have left some landmarks behind, and the repeated run must not
    // append to them.
    model_landmarks.clear();
    for (std::int32_t id : kCoreLandmarkIds)
      model_landmarks.push_back(
          positionOn(face_shape_model.vertices(), verticesOf(id, OV_SOURCE_LOCATION())));
  }
};

/// Built at the first reset; std::call_once runs it again after a first run that threw.
const InitializedData& initializedData()
{
  static InitializedData data;
  static std::once_flag once;
  std::call_once(once, [] { data.initializeOnce(); });
  return data;
}

} // namespace

namespace detail {

PCAMesh readShapeModelResource(const char* path)
{
  QFile file(QString::fromLatin1(path));
  if (!file.exists() || !file.open(QIODevice::ReadOnly))
    throw ov::exception::LoadException(
        ov::string::String(std::string(path) + " does not exists"),
        ov::exception::SourceLocation(__LINE__, ov::string::String(__FILE__),
                                      ov::string::String("InitializedData::initializeOnce")));
  const QByteArray bytes = file.readAll();
  // The byte count is passed explicitly, so zero bytes in the data do not cut the string short.
  std::istringstream in(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  PCAMesh mesh;
  in >> mesh;
  return mesh;
}

} // namespace detail

HeadModelMesh::HeadModelMesh()
    : _faceModel(std::make_shared<PCAMesh>()), _headModel(std::make_shared<PCAMesh>()),
      _mesh(std::make_shared<TriMesh>())
{
  reset();
}

HeadModelMesh::~HeadModelMesh() = default;

// Returns to the undeformed, adjusted shape. The contents are assigned into the existing objects,
// so holders of the shared pointers see the new state rather than keep an old one.
void HeadModelMesh::reset()
{
  const InitializedData& data = initializedData();
  *_faceModel = data.face_shape_model;
  *_headModel = data.head_shape_model;
  _mesh->setTriangles(_faceModel->triangles());
  _mesh->setVertices(_faceModel->vertices());
  _mesh->updateTriangleAndVertexNormals();
  // These are the landmarks before adjustment, needed as input for T; updateLandmarks replaces
  // them at the end.
  _hLandmarks = data.model_landmarks;
  ov::projgeom::Euclidean3D<double> T;
  facemodel::facemodelutils::computeReferencePointsAdjustmentTransform(_hLandmarks, T);
  // All three take the same T. If one were left out, a mesh computed later from the face model
  // would sit in another frame than the rest.
  _faceModel->transform(T);
  _headModel->transform(T);
  _mesh->transform(T);
  updateLandmarks();
}

// The weights act on _faceModel and the result goes to _mesh, so the head model keeps its shape.
// The adjustment of reset is not computed anew for the deformed landmarks, unlike in
// adjustedShapeLandmarks.
void HeadModelMesh::setShape(const std::vector<double>& weights)
{
  _faceModel->computeMesh(weights, *_mesh);
  updateLandmarks();
}

// Successive calls accumulate, because each one moves the already moved models; reset starts over.
// Moving _faceModel as well keeps a later setShape in the new frame.
void HeadModelMesh::transform(const ov::projgeom::Euclidean3D<double>& c_Rt_h)
{
  _faceModel->transform(c_Rt_h);
  _headModel->transform(c_Rt_h);
  _mesh->transform(c_Rt_h);
  updateLandmarks();
}

void HeadModelMesh::updateLandmarks()
{
  _hLandmarks = hLandmarks(kCoreLandmarkIds);
}

// Results follow the order of ids, repeated ids included, and an id without vertices in the map
// throws.
std::vector<dVector3> HeadModelMesh::hLandmarks(const std::vector<std::int32_t>& ids) const
{
  std::vector<dVector3> points;
  points.reserve(ids.size());
  for (std::int32_t id : ids)
    points.push_back(positionOn(_mesh->vertices(), verticesOf(id, OV_SOURCE_LOCATION())));
  return points;
}

// Computes the landmarks of a deformed shape after its own adjustment, leaving the object
// unchanged. Only the vertices that the landmarks refer to are deformed, not the whole mesh.
std::vector<dVector3> HeadModelMesh::adjustedShapeLandmarks(const std::vector<double>& weights,
                                                            const std::vector<std::int32_t>& ids) const
{
  const PCAMesh& model = *_faceModel;
  // Fewer weights than modes are allowed; the remaining modes then contribute nothing.
  OV_PRECONDITION(weights.size() <= model.modes().size());
  // The deformed vertices, each summed as PCAMesh::computeMesh sums it, on first use.
  std::map<std::int32_t, dVector3> deformed;
  const auto vertex = [&](std::int32_t v) -> const dVector3& {
    OV_CHECKCONDITION(v >= 0 && static_cast<std::size_t>(v) < model.vertices().size());
    const auto i = static_cast<std::size_t>(v);
    // A new entry starts as the base vertex and gets the modes added once: weights {2, -1} give v
    // + 2 * mode 0 - mode 1. A vertex met again is returned as stored, so its modes are not added
    // twice. References into a std::map stay valid when more entries are inserted.
    auto [at, added] = deformed.try_emplace(v, model.vertices()[i]);
    if (added)
      for (std::size_t j = 0; j < weights.size(); ++j)
        at->second += weights[j] * model.modes()[j][i];
    return at->second;
  };
  // The adjustment depends on all core landmarks, so they are computed whichever ids were
  // requested.
  std::vector<dVector3> core;
  core.reserve(kCoreLandmarkIds.size());
  for (std::int32_t id : kCoreLandmarkIds) {
    dVector3 p;
    for (const auto& [v, w] : verticesOf(id, OV_SOURCE_LOCATION()))
      p += w * vertex(v);
    core.push_back(p);
  }
  ov::projgeom::Euclidean3D<double> adjustment;
  facemodel::facemodelutils::computeReferencePointsAdjustmentTransform(core, adjustment);
  std::vector<dVector3> points;
  points.reserve(ids.size());
  for (std::int32_t id : ids) {
    dVector3 p;
    // Each vertex is adjusted before weighting, as if the whole mesh had been moved. Adjusting the
    // finished sum would differ whenever the weights do not add up to 1.
    for (const auto& [v, w] : verticesOf(id, OV_SOURCE_LOCATION()))
      p += w * adjustment.transformPoint(vertex(v));
    points.push_back(p);
  }
  return points;
}

// The model is built from _faceModel, not from the current _mesh, and its points follow the order
// of ids.
LinearShapeModel3D HeadModelMesh::referencePointPCAModel(int numBases,
                                                         const std::vector<std::int32_t>& ids) const
{
  std::vector<PCAMesh::WeightedVertices> lists;
  lists.reserve(ids.size());
  for (std::int32_t id : ids) {
    lists.push_back(verticesOf(id, OV_SOURCE_LOCATION()));
  }
  return _faceModel->referencePointPCAModel(numBases, lists);
}

} // namespace ov_ks_fsv2::kelp
