#include "posekit/facetrackers/EyeModelResource.h"

#include "posekit/diagnostics/PlatformInfo.h"

#include <cstdlib>

#ifdef PK_EYE_MODELS_COMPILED_IN
// Q_INIT_RESOURCE must be used outside any namespace.
static void initEyeModelResource()
{
  Q_INIT_RESOURCE(eyemodel_default);
}
static void cleanupEyeModelResource()
{
  Q_CLEANUP_RESOURCE(eyemodel_default);
}
#endif

namespace EyeTrackerPack {

const QString& eyeModelResourcePath()
{
  static const QString path = QStringLiteral("/resource_eyetrackerlib_eyemodel_default");
  return path;
}

QString eyeModelFilePath(const QString& file_name)
{
  return Platform::FileSystem::embeddedResourceFilePath(eyeModelResourcePath(), file_name);
}

bool registerEyeModelResource()
{
#ifdef PK_EYE_MODELS_COMPILED_IN
  static const bool registered = [] {
    initEyeModelResource();
    std::atexit(&cleanupEyeModelResource);
    return true;
  }();
  return registered;
#else
  return false;
#endif
}

} // namespace EyeTrackerPack
