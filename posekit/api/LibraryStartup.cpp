#include "posekit/api/LibraryStartup.h"

#include "posekit/api/ApiRegistries.h"
#include "posekit/diagnostics/CrashHandler.h"
#include "posekit/facefeatures/HeadModelMesh.h"
#include "posekit/facetrackers/EyeModelResource.h"
#include "posekit/facetrackers/EyebrowModelResource.h"
#include "posekit/facetrackers/MouthModelResource.h"
#include "posekit/foundation/EmbeddedResourceRoot.h"
#include "posekit/foundation/LibavLogging.h"
#include "posekit/foundation/Logging.h"
#include "posekit/headmodel/DiscretizedPoseMatrix.h"
#include "posekit/headmodel/HeadModelDataUtils.h"
#include "posekit/headtracker/TriggerResources.h"
#include "posekit/outputdata/EngineOutputDataFileWriter.h"
#include "posekit/outputdata/SerializableFactory.h"

#include "platform/movie/LibavMessages.h"

#include <array>
#include <atomic>

namespace ov::miravue {

namespace {

std::atomic<bool> g_started{false};

constexpr std::array<ResourceRootFunction, 9> kResourceRoots{
    &ov_ks_fsv2::kelp::shapeModelResourceRoot,   &EyeTrackerPack::eyeModelResourceRoot,
    &FaceTrackerPack::mouthModelResourceRoot,    &FaceTrackerPack::eyebrowModelResourceRoot,
    &FaceTrackerPack::mouthContourResourceRoot,  &HeadTrackerPack::triggerConfigurationResourceRoot,
    &HeadModel::defaultHeadMeshResourceRoot,     &HeadTrackerPack::headPoseTriggerResourceRoot,
    &HeadTrackerPack::searchPrefillResourceRoot,
};

} // namespace

std::span<const ResourceRootFunction> libraryResourceRoots() noexcept
{
  return kResourceRoots;
}

void startLibrary()
{
  if (g_started.exchange(true))
    return;
  // 1. First, so that a failure in any later step is reported.
  Debug::installCrashHandler();
  Debug::installUnexpectedHandler();
  // 2. Later changes of the variable have no effect.
  ov::debug::log::initialiseLoggingLevel();
  // 3. The factory registers the built-in record types once, when first made.
  ov::eod::SerializableFactory::instance();
  // 4. A root registers its tree when it is made; registering again adds nothing.
  for (const ResourceRootFunction root : kResourceRoots)
    root().registerTree();
  // 5. The table is built once, at its first reading (the timing records' id,
  // 10, is always in it).
  ov::eod::io::EngineOutputDataFileWriter::objectIDToFileName(10);
  // 6. The C interface: the registries that exist from load.
  makeLoadTimeRegistries();
  // 7. FFmpeg's notes on the movies the library reads, to the run log rather than the
  //    client's standard error.
  ::platform::movie::sendLibavMessagesTo(&ov::debug::log::logLibavMessage);
}

void stopLibrary()
{
  if (!g_started.exchange(false))
    return;
  ::platform::movie::sendLibavMessagesTo(nullptr);
  // The registries go with the process's static objects, after ovAPIQuit has
  // emptied them.
  for (auto root = kResourceRoots.rbegin(); root != kResourceRoots.rend(); ++root)
    (*root)().unregisterTree();
  Debug::uninstallCrashHandler();
}

bool libraryStarted() noexcept
{
  return g_started.load();
}

} // namespace ov::miravue
