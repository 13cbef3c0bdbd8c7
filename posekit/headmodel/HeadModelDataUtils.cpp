#include "posekit/headmodel/HeadModelDataUtils.h"

#include "posekit/diagnostics/PlatformInfo.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/foundation/TaggedException.h"
#include "posekit/headmodel/HeadMesh.h"
#include "posekit/headmodel/MeshError.h"
#include "posekit/headmodel/detail/DefaultHeadMeshResource.h"

#include <atomic>
#include <mutex>

// The resource lives in a static library: register it before the first read.
static void initDefaultHeadMeshResource() { Q_INIT_RESOURCE(headmesh_default); }

namespace HeadModel {

namespace {

using Error = ov::exception::detail::Exception<HeadModelDataUtils>;

const char* const kBundle = "/resource_zezarededuzuzi_headmesh_default";

std::mutex& loadMutex()
{
  static std::mutex m;
  return m;
}

std::atomic<bool> loaded{false};
std::atomic<int> loadCount{0};

FaceMeshPack::HeadMesh& cache()
{
  static FaceMeshPack::HeadMesh mesh;
  return mesh;
}

} // namespace

namespace detail {

void registerDefaultHeadMeshResource()
{
  static std::once_flag once;
  std::call_once(once, initDefaultHeadMeshResource);
}

int defaultHeadMeshLoadCount() { return loadCount.load(); }

} // namespace detail

const FaceMeshPack::HeadMesh& HeadModelDataUtils::loadMesh()
{
  if (loaded.load(std::memory_order_acquire))
    return cache();
  const std::lock_guard<std::mutex> lock(loadMutex());
  FaceMeshPack::HeadMesh& mesh = cache();
  if (loaded.load(std::memory_order_relaxed))
    return mesh;
  detail::registerDefaultHeadMeshResource();
  ++loadCount;
  try {
    mesh.load(Platform::FileSystem::embeddedResourceFilePath(QLatin1String(kBundle), QStringLiteral("default_mesh")));
  } catch (const FaceMeshPack::MeshError& e) {
    throw Error(ov::string::String(e.what()), OV_SOURCE_LOCATION());
  }
  loaded.store(true, std::memory_order_release);
  return mesh;
}

void HeadModelDataUtils::loadAndFitMeshToReferencePoints(const std::vector<ov::vector::dVector3>& h_reference_points,
                                                         FaceMeshPack::HeadMesh& mesh)
{
  mesh = loadMesh();
  OV_PRECONDITION(h_reference_points.size() >= NUM_REF_POINTS);
  const std::vector<ov::vector::dVector3> first(h_reference_points.begin(),
                                                h_reference_points.begin() + NUM_REF_POINTS);
  try {
    mesh.fitToReferencePoints(first);
  } catch (const FaceMeshPack::MeshError& e) {
    throw Error(ov::string::String(e.what()), OV_SOURCE_LOCATION());
  }
}

} // namespace HeadModel
