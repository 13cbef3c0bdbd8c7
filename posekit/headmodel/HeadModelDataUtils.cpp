/*
 * Loads the default head mesh from an embedded resource once per process and makes fitted copies
 * of it. loadMesh guards the cached mesh with an atomic flag and a mutex, so calls after a
 * successful load take no lock. loadAndFitMeshToReferencePoints copies that cached mesh into the
 * caller's object and fits the copy, which leaves the cache as loaded.
 */
#include "posekit/headmodel/HeadModelDataUtils.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/EmbeddedResourceRoot.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/foundation/TaggedException.h"
#include "posekit/headmodel/HeadMesh.h"
#include "posekit/headmodel/MeshError.h"
#include "posekit/headmodel/detail/DefaultHeadMeshResource.h"

#include <atomic>
#include <mutex>

// The tree of the default mesh, made by the resource compiler.
int qInitResources_headmesh_default();
int qCleanupResources_headmesh_default();

namespace HeadModel {

const ov::io::EmbeddedResourceRoot& defaultHeadMeshResourceRoot()
{
  static const ov::io::EmbeddedResourceRoot root("/resource_zezarededuzuzi_headmesh_default",
                                                 &qInitResources_headmesh_default,
                                                 &qCleanupResources_headmesh_default);
  return root;
}

namespace {

using Error = ov::exception::detail::Exception<HeadModelDataUtils>;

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

void registerDefaultHeadMeshResource() { defaultHeadMeshResourceRoot().registerTree(); }

int defaultHeadMeshLoadCount() { return loadCount.load(); }

} // namespace detail

const FaceMeshPack::HeadMesh& HeadModelDataUtils::loadMesh()
{
  // The acquire load pairs with the release store below: a thread that sees true also sees the
  // finished mesh.
  if (loaded.load(std::memory_order_acquire))
    return cache();
  const std::lock_guard<std::mutex> lock(loadMutex());
  FaceMeshPack::HeadMesh& mesh = cache();
  // Checked again under the lock, since another thread may have completed the load while this one
  // waited.
  if (loaded.load(std::memory_order_relaxed))
    return mesh;
  // Counts attempts, so a load that throws is included.
  ++loadCount;
  try {
    mesh.load(defaultHeadMeshResourceRoot().filePath(QStringLiteral("default_mesh")));
  } catch (const FaceMeshPack::MeshError& e) {
    throw Error(ov::string::String(e.what()), OV_SOURCE_LOCATION());
  }
  // Set last: after an exception the flag stays false and the next call loads again.
  loaded.store(true, std::memory_order_release);
  return mesh;
}

void HeadModelDataUtils::loadAndFitMeshToReferencePoints(const std::vector<ov::vector::dVector3>& h_reference_points,
                                                         FaceMeshPack::HeadMesh& mesh)
{
  // Assignment clones the mesh, and it comes before the size check, so too few points leave the
  // caller with an unfitted copy.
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
