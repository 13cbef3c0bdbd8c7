/*
 * Keeps a face mesh and a head mesh in step as their shape and pose change, and derives two
 * further meshes from them. The shape models, index lists and landmark weights come from a
 * provider that is run once and shared by all objects. Each object copies the models, then moves
 * itself into the normalised head frame. setShape and transform follow one order: update both base
 * meshes, recompute the reference points from the face, then rebuild the stitched mesh and the
 * face frame mesh.
 */
#include "posekit/headmodel/HeadModelMesh.h"

#include "posekit/diagnostics/DESCrypt.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/facefeatures/FaceModelTables.h"
#include "posekit/headmodel/FaceModelUtils.h"
#include "posekit/headmodel/NormalisedHeadModelRenderer.h"
#include "posekit/headmodel/detail/EmbeddedModels.h"
#include "posekit/outputdata/FaceLandmarkIds.h"

#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

namespace RenderPack {

namespace {

using ov::vector::dVector3;
using ov::vector::fVector3;

[[noreturn]] void throwInvalidSubscript()
{
  throw std::out_of_range("invalid vector<T> subscript");
}

// The provider's data together with the core landmarks of the face model in its original
// coordinates, before any shape or pose is applied.
struct InitializedData
{
  HeadModelMeshData data;
  std::vector<dVector3> initialHLandmarks;
};

std::mutex& providerMutex()
{
  static std::mutex mutex;
  return mutex;
}

HeadModelMeshDataProvider& provider()
{
  static HeadModelMeshDataProvider p = shippedHeadModelMeshData;
  return p;
}

std::once_flag& initializedFlag()
{
  static std::once_flag flag;
  return flag;
}

// Needs no lock of its own: it is written inside call_once, which orders that write before the
// reads in data().
InitializedData*& initializedData()
{
  static InitializedData* data = nullptr;
  return data;
}

// Logs the missing id and then throws with the same location, which names the calling function but
// carries the line of this helper.
[[noreturn]] void failMissingId(std::int32_t id, const char* function)
{
  const Debug::CodeLocation location(__LINE__, "headmodelmesh", function);
  Debug::logMessage("Cannot find " + std::to_string(id) + " in vertex map", location);
  throw Debug::FatalProgramError("Fatal Error", "Cannot find vertex in map: ", std::to_string(id),
                                 location);
}

// The weighted sum of an entry's vertices: each product in single precision, the sum in
// double.
dVector3 weightedSum(const std::map<std::int32_t, TexturedPCAMesh::WeightedVertices>& map,
                     std::int32_t id, const std::vector<fVector3>& vertices, const char* function)
{
  const auto j = map.find(id);
  if (j == map.end())
    failMissingId(id, function);
  // An empty entry would otherwise sum to the origin and pass for a real landmark.
  DEBUG_CONDITION(!j->second.empty());
  dVector3 sum(0.0, 0.0, 0.0);
  for (const auto& [vertex, weight] : j->second) {
    if (vertex >= vertices.size())
      throwInvalidSubscript();
    // The weights are used as they are, with no division by their total: 0.25 and 0.75 on x values
    // 0.04 and 0.08 give 0.01 + 0.06 = 0.07. Widening before the product would change the last
    // digits of the results.
    const float w = static_cast<float>(weight);
    const fVector3& v = vertices[vertex];
    sum[0] += static_cast<double>(w * v.x());
    sum[1] += static_cast<double>(w * v.y());
    sum[2] += static_cast<double>(w * v.z());
  }
  return sum;
}

// Runs under call_once. The provider is copied under its mutex but called after the lock is
// released, so a long load does not block the setter, and a provider may call the setter without
// deadlock.
void initialize()
{
  HeadModelMeshDataProvider source;
  {
    const std::lock_guard<std::mutex> lock(providerMutex());
    source = provider();
  }
  // Built aside and published in the last step: if the provider or a landmark lookup throws, the
  // unique_ptr frees the partial data and the shared pointer stays null.
  auto made = std::make_unique<InitializedData>();
  made->data = source();
  for (const std::int32_t id : ov::eod::landmarkIdsCore())
    made->initialHLandmarks.push_back(
        weightedSum(made->data.vertexMap, id, made->data.faceShapeModel.vertices(),
                    "`anonymous-namespace'::InitializedData::calcOriginalHLandmarks"));
  initializedData() = made.release(); // kept to process exit
}

const InitializedData& data()
{
  // An exception from initialize leaves the flag unset, so the next caller tries again; after a
  // success the provider is not consulted any more.
  std::call_once(initializedFlag(), initialize);
  return *initializedData();
}

void setMeshFrom(const TriMesh& source, TriMesh& mesh)
{
  mesh.setVertices(source.vertices());
  mesh.setTriangles(source.triangles());
  // Comes last because normals depend on both the vertices and the triangles.
  mesh.updateTriangleAndVertexNormals();
}

// Rounds a pose to single precision. The quaternion is normalised again because rounding its
// components disturbs the unit length, and its sign is chosen so that w is not negative. Both
// signs mean the same rotation: (−0.5, 0.5, 0.5, 0.5) becomes (0.5, −0.5, −0.5, −0.5).
ov::projgeom::fEuclidean3D narrowed(const ov::projgeom::dEuclidean3D& pose)
{
  const auto& q = pose.rotation();
  ov::projgeom::RotationQuaternion<float> r(static_cast<float>(q.w()), static_cast<float>(q.x()),
                                            static_cast<float>(q.y()), static_cast<float>(q.z()),
                                            ov::projgeom::normalizeComponents);
  if (r.w() < 0)
    r = ov::projgeom::RotationQuaternion<float>(-r.w(), -r.x(), -r.y(), -r.z(),
                                                ov::projgeom::normalizeComponents);
  const dVector3& t = pose.translation();
  return ov::projgeom::fEuclidean3D(
      r, fVector3(static_cast<float>(t.x()), static_cast<float>(t.y()), static_cast<float>(t.z())));
}

template <std::size_t N> std::vector<std::uint32_t> idsOf(const std::array<std::uint32_t, N>& a)
{
  return std::vector<std::uint32_t>(a.begin(), a.end());
}

template <std::size_t N>
std::vector<Triangle> trianglesOf(const std::array<ov_ks_fsv2::facemodel::MeshTriangle, N>& a)
{
  std::vector<Triangle> t;
  for (const auto& x : a)
    t.emplace_back(x[0], x[1], x[2]);
  return t;
}

// Looks up an embedded model by name, deciphers it into a string in memory and parses that string
// with the model's stream operator.
TexturedPCAMesh decipheredModel(const char* name)
{
  const auto entry = MatrixTool::DESCrypt::lookup(name, detail::embed_vec);
  std::string text;
  MatrixTool::DESCrypt::decrypt(entry.first, entry.second, detail::kModelPassPhrase, text);
  std::istringstream in(text);
  TexturedPCAMesh model;
  in >> model;
  return model;
}

} // namespace

// Takes effect only if called before the shared data is first loaded, which the first
// HeadModelMesh or a call to one of the static id lists brings about.
void setHeadModelMeshDataProvider(HeadModelMeshDataProvider p)
{
  const std::lock_guard<std::mutex> lock(providerMutex());
  provider() = std::move(p);
}

// The default provider: two deciphered shape models, plus landmark weights and index lists copied
// from the face model tables.
HeadModelMeshData shippedHeadModelMeshData()
{
  namespace tables = ov_ks_fsv2::facemodel;
  HeadModelMeshData d;
  d.faceShapeModel = decipheredModel("faceshapemodel.bin");
  d.headShapeModel = decipheredModel("headshapemodel.bin");
  for (const auto& [id, vertices] : tables::landmarkVertexMap())
    d.vertexMap[id] = vertices;
  d.stitchVertexIds = idsOf(tables::headMeshCapSourceIds);
  d.stitchTriangles = trianglesOf(tables::headMeshCapTriangles);
  d.frameVertexIds = idsOf(tables::headMeshRimIds);
  d.frameTriangles = trianglesOf(tables::headMeshRimTriangles);
  d.trackingVertexIds = idsOf(tables::headMeshVertexSetA);
  d.candidateVertexIds = idsOf(tables::headMeshVertexSetB);
  return d;
}

// ---- HeadModelMesh ------------------------------------------------------------

HeadModelMesh::HeadModelMesh()
    : Proxy<TriMesh>(std::make_shared<TriMesh>()),
      _facePCAMesh(std::make_shared<TexturedPCAMesh>()),
      _headPCAMesh(std::make_shared<TexturedPCAMesh>()), _faceMesh(std::make_shared<TriMesh>()),
      _stitchedMesh(std::make_shared<TriMesh>()), _faceFrameMesh(std::make_shared<TriMesh>())
{
  // The first object built in the process triggers the load here and pays for it.
  const InitializedData& d = data();
  *_facePCAMesh = d.data.faceShapeModel;
  *_headPCAMesh = d.data.headShapeModel;
  setMeshFrom(*_facePCAMesh, *_faceMesh);
  setMeshFrom(*_headPCAMesh, *_object);
  // The face mesh still has the model's original coordinates, so the landmarks computed at load
  // time fit it without a new calculation.
  _referencePoints = d.initialHLandmarks;
  ov::projgeom::dEuclidean3D T;
  HeadModelPack::FaceModelUtils::computeReferencePointsAdjustmentTransform(_referencePoints, T);
  // Besides moving the models and meshes, this refreshes the reference points and gives the
  // stitched and frame meshes, empty until now, their first contents.
  transform(T);
}

HeadModelMesh::~HeadModelMesh() = default;

void HeadModelMesh::setModified(bool m)
{
  RenderObject::setModified(m);
  _faceMesh->setModified(m);
  _object->setModified(m);
}

// Draws the face and then the head (_object) as separate meshes; one visibility flag covers both.
// The stitched and frame meshes are not drawn here.
void HeadModelMesh::render(Renderer& renderer)
{
  if (!_appearance.visible)
    return;
  _faceMesh->render(renderer);
  _object->render(renderer);
}

void HeadModelMesh::addRenderer(Renderer* renderer)
{
  _faceMesh->addRenderer(renderer);
  _object->addRenderer(renderer);
}

void HeadModelMesh::removeRenderer(Renderer* renderer)
{
  _faceMesh->removeRenderer(renderer);
  _object->removeRenderer(renderer);
}

// Evaluated on the current face vertices, so the result follows the latest setShape and transform.
// An id without an entry in the vertex map is a fatal error.
ov::vector::dVector3 HeadModelMesh::hLandmark(std::int32_t id) const
{
  return weightedSum(data().data.vertexMap, id, _faceMesh->vertices(),
                     "RenderPack::HeadModelMesh::hLandmark");
}

std::vector<ov::vector::dVector3>
HeadModelMesh::hLandmarks(const std::vector<std::int32_t>& ids) const
{
  std::vector<dVector3> points;
  for (const std::int32_t id : ids)
    points.push_back(hLandmark(id));
  return points;
}

const ov::vector::dVector3& HeadModelMesh::referencePoint(std::size_t index) const
{
  if (index >= _referencePoints.size())
    throwInvalidSubscript();
  return _referencePoints[index];
}

HeadModelPack::LinearShapeModel<ov::vector::dVector3>
HeadModelMesh::referencePointPCAModel(unsigned num_components,
                                      const std::vector<std::int32_t>& ids) const
{
  const auto& map = data().data.vertexMap;
  // Entries keep the order of ids, repeats included, so a point of the result can be matched to
  // its id by position.
  std::vector<TexturedPCAMesh::WeightedVertices> entries;
  for (const std::int32_t id : ids) {
    const auto j = map.find(id);
    if (j == map.end())
      failMissingId(id, "RenderPack::HeadModelMesh::referencePointPCAModel");
    entries.push_back(j->second);
  }
  return _facePCAMesh->referencePointPCAModel(num_components, entries);
}

// The same coefficients drive both models, which keeps the face and the head consistent with each
// other. No pose is applied here, because transform has already moved the models themselves.
void HeadModelMesh::setShape(const std::vector<double>& coefficients)
{
  _facePCAMesh->computeShape(coefficients, *_faceMesh);
  _headPCAMesh->computeShape(coefficients, *_object);
  updateReferencePoints();
  buildDerivedMeshes();
}

// Moves the shape models as well as the meshes, so that a later setShape does not fall back to the
// old frame. The models take the pose in double precision, the meshes a copy narrowed to float.
void HeadModelMesh::transform(const ov::projgeom::dEuclidean3D& pose)
{
  _facePCAMesh->transform(pose);
  _headPCAMesh->transform(pose);
  const ov::projgeom::fEuclidean3D f = narrowed(pose);
  _faceMesh->transform(f);
  _object->transform(f);
  updateReferencePoints();
  buildDerivedMeshes();
}

// Loads the shared data if nothing has done so yet; the returned reference stays valid until the
// process ends.
const std::vector<std::uint32_t>& HeadModelMesh::trackingVertexIds()
{
  return data().data.trackingVertexIds;
}

const std::vector<std::uint32_t>& HeadModelMesh::candidateVertexIds()
{
  return data().data.candidateVertexIds;
}

// Reads the face mesh, so it has to run after every change to its vertices.
void HeadModelMesh::updateReferencePoints()
{
  _referencePoints = hLandmarks(ov::eod::landmarkIdsCore());
}

// Rebuilds both derived meshes from the current face and head vertices. The index lists are fixed
// tables, so the order in which vertices are appended here must match the numbering their
// triangles use.
void HeadModelMesh::buildDerivedMeshes()
{
  const HeadModelMeshData& d = data().data;
  std::vector<fVector3> V = _faceMesh->vertices();
  const std::vector<fVector3>& head = _object->vertices();
  // Face vertices keep their numbers and the chosen head vertices follow: with 100 face vertices,
  // the first listed head vertex becomes number 100. The face triangles therefore stay valid
  // unchanged, and the stitch triangles can refer to both parts.
  for (const std::uint32_t k : d.stitchVertexIds) {
    if (k >= head.size())
      throwInvalidSubscript();
    V.push_back(head[k]);
  }
  std::vector<Triangle> T = _faceMesh->triangles();
  T.insert(T.end(), d.stitchTriangles.begin(), d.stitchTriangles.end());
  _stitchedMesh->setVertices(V);
  _stitchedMesh->setTriangles(T);
  _stitchedMesh->updateTriangleAndVertexNormals();

  std::vector<fVector3> F;
  float z_sum = 0.0f;
  // These ids index the combined list V, so they may name appended head vertices as well as face
  // vertices.
  for (const std::uint32_t k : d.frameVertexIds) {
    if (k >= V.size())
      throwInvalidSubscript();
    F.push_back(V[k]);
    z_sum += V[k].z();
  }
  // The outer border lies flat at the mean depth of the inner vertices: z values 0.02, 0.04 and
  // 0.06 put it at 0.04. Without inner vertices it is 0, which avoids a division by zero.
  const float z = F.empty() ? 0.0f : z_sum / static_cast<float>(F.size());
  using R = RenderedHeadModelPack::NormalisedHeadModelRenderer;
  // The region edges are rounded to float first; the interpolation then runs in double and each
  // point is narrowed once more in add.
  const double left = static_cast<float>(R::regionLeft());
  const double right = static_cast<float>(R::regionRight());
  const double bottom = static_cast<float>(R::regionBottom());
  const double top = static_cast<float>(R::regionTop());
  auto add = [&](double x, double y) {
    F.emplace_back(static_cast<float>(x), static_cast<float>(y), z);
  };
  // Appends 26 border points in a closed loop, right top, left top, left bottom, right bottom and
  // back, without repeating the first corner. Horizontal edges are cut into 6 steps and vertical
  // ones into 7. With right = 0.12 and left = −0.12 the step is −0.04, so the inner top points lie
  // at 0.08, 0.04, 0, −0.04 and −0.08.
  add(right, top);
  for (int i = 1; i <= 5; ++i)
    add(right + i * (left - right) / 6, top);
  add(left, top);
  for (int i = 1; i <= 6; ++i)
    add(left, top + i * (bottom - top) / 7);
  add(left, bottom);
  for (int i = 1; i <= 5; ++i)
    add(left + i * (right - left) / 6, bottom);
  add(right, bottom);
  for (int i = 1; i <= 6; ++i)
    add(right, bottom + i * (top - bottom) / 7);
  _faceFrameMesh->setVertices(F);
  // The triangles come from a table and number the inner vertices first, then the border points in
  // the order added above; a change to the step counts or the order needs a new table.
  _faceFrameMesh->setTriangles(d.frameTriangles);
  _faceFrameMesh->updateTriangleAndVertexNormals();
}

} // namespace RenderPack
