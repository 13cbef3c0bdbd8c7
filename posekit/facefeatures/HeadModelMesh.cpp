#include "posekit/facefeatures/HeadModelMesh.h"

#include "posekit/facefeatures/FaceModelUtils.h"

#include "posekit/facefeatures/PCAMesh.h"
#include "posekit/facefeatures/TriMesh.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/foundation/String.h"

#include <QtCore/QFile>

#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

// The embedded meshes live in a static library: register them before the first read.
static void initFaceFeatureMeshResources()
{
  Q_INIT_RESOURCE(facefeatures_meshes);
}

namespace ov_ks_fsv2::kelp {

namespace {

using ov::vector::dVector3;
using VertexList = std::vector<std::pair<std::int32_t, double>>;

const char* const kFaceShapeModel = ":/facesearcherv2/faceshapemodel";
const char* const kHeadShapeModel = ":/facesearcherv2/headshapemodel";

const std::vector<std::int32_t> kCoreLandmarkIds{0, 1, 2, 3, 4, 5, 6, 7};

const std::map<std::int32_t, VertexList>& landmarkToVertexMap()
{
  static const std::map<std::int32_t, VertexList> map{
      {0, {{188, 0.9}, {190, 0.1}}},
      {1, {{181, 0.9}, {180, 0.1}}},
      {2, {{66, 0.9}, {6, 0.1}}},
      {3, {{60, 0.9}, {21, 0.1}}},
      {4, {{193, 0.9}, {194, 0.1}}},
      {5, {{15, 0.9}, {131, 0.1}}},
      {6, {{234, 0.8}, {227, 0.1}, {228, 0.1}}},
      {7, {{38, 0.8}, {40, 0.1}, {44, 0.1}}},
      {100, {{269, 0.45}, {235, 0.05}, {266, 0.45}, {265, 0.05}}},
      {101, {{73, 0.3}, {46, 0.7}}},
      {102, {{10, 0.45}, {47, 0.05}, {74, 0.45}, {72, 0.05}}},
      {103, {{79, 0.35}, {16, 0.65}}},
      {104, {{78, 1.0}}},
      {105, {{273, 0.35}, {196, 0.65}}},
      {200, {{193, 1.0}}},
      {201, {{279, 0.56}, {278, 0.14}, {267, 0.24}, {268, 0.06}}},
      {202, {{86, 0.8}, {101, 0.2}}},
      {203, {{71, 0.56}, {87, 0.14}, {14, 0.24}, {75, 0.06}}},
      {204, {{15, 1.0}}},
      {205, {{71, 0.56}, {87, 0.14}, {76, 0.225}, {77, 0.075}}},
      {206, {{86, 0.8}, {83, 0.2}}},
      {207, {{279, 0.56}, {278, 0.14}, {270, 0.225}, {274, 0.075}}},
      {300, {{243, 1.0}}},
      {301, {{247, 1.0}}},
      {302, {{289, 1.0}}},
      {400, {{2, 1.0}}},
      {401, {{128, 1.0}}},
      {402, {{23, 1.0}}},
      {500, {{166, 0.7}, {92, 0.3}}},
      {501, {{45, 1.0}}},
      {502, {{312, 1.0}}},
      {503, {{151, 1.0}}},
      {600, {{307, 1.0}}},
      {601, {{304, 0.5}, {300, 0.5}}},
      {602, {{256, 0.5}, {192, 0.5}}},
      {700, {{126, 1.0}}},
      {701, {{125, 0.5}, {124, 0.5}}},
      {702, {{11, 0.5}, {12, 0.5}}},
  };
  return map;
}

const VertexList& verticesOf(std::int32_t id, const ov::exception::SourceLocation& location)
{
  const auto j = landmarkToVertexMap().find(id);
  if (j == landmarkToVertexMap().end())
    throw HeadModelMesh::Exception(
        ov::string::String("Cannot find " + std::to_string(id) + " in vertex map"), location);
  OV_CHECKCONDITION(!j->second.empty());
  return j->second;
}

dVector3 positionOn(const std::vector<dVector3>& vertices, const VertexList& list)
{
  dVector3 p;
  for (const auto& [v, w] : list) {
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
    initFaceFeatureMeshResources();
    face_shape_model = detail::readShapeModelResource(kFaceShapeModel);
    head_shape_model = detail::readShapeModelResource(kHeadShapeModel);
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

void HeadModelMesh::reset()
{
  const InitializedData& data = initializedData();
  *_faceModel = data.face_shape_model;
  *_headModel = data.head_shape_model;
  _mesh->setTriangles(_faceModel->triangles());
  _mesh->setVertices(_faceModel->vertices());
  _mesh->updateTriangleAndVertexNormals();
  _hLandmarks = data.model_landmarks;
  ov::projgeom::Euclidean3D<double> T;
  facemodel::facemodelutils::computeReferencePointsAdjustmentTransform(_hLandmarks, T);
  _faceModel->transform(T);
  _headModel->transform(T);
  _mesh->transform(T);
  updateLandmarks();
}

void HeadModelMesh::setShape(const std::vector<double>& weights)
{
  _faceModel->computeMesh(weights, *_mesh);
  updateLandmarks();
}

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

std::vector<dVector3> HeadModelMesh::hLandmarks(const std::vector<std::int32_t>& ids) const
{
  std::vector<dVector3> points;
  points.reserve(ids.size());
  for (std::int32_t id : ids)
    points.push_back(positionOn(_mesh->vertices(), verticesOf(id, OV_SOURCE_LOCATION())));
  return points;
}

LinearShapeModel3D HeadModelMesh::referencePointPCAModel(int numBases,
                                                         const std::vector<std::int32_t>& ids) const
{
  std::vector<PCAMesh::WeightedVertices> lists;
  lists.reserve(ids.size());
  for (std::int32_t id : ids) {
    PCAMesh::WeightedVertices list;
    for (const auto& [v, w] : verticesOf(id, OV_SOURCE_LOCATION()))
      list.emplace_back(static_cast<std::uint32_t>(v), w);
    lists.push_back(std::move(list));
  }
  return _faceModel->referencePointPCAModel(numBases, lists);
}

} // namespace ov_ks_fsv2::kelp
