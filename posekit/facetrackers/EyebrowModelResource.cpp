#include "posekit/facetrackers/EyebrowModelResource.h"

#include "posekit/diagnostics/PlatformInfo.h"

#include <QtCore/QtGlobal>

#include <cstdlib>

// Q_INIT_RESOURCE must be used outside any namespace.
#ifdef PK_EYEBROW_MODEL_COMPILED_IN
static void initEyebrowModelResource()
{
  Q_INIT_RESOURCE(eyebrowmodel_default);
}
static void cleanupEyebrowModelResource()
{
  Q_CLEANUP_RESOURCE(eyebrowmodel_default);
}
#endif

namespace FaceTrackerPack {

void registerEyebrowModelResource()
{
#ifdef PK_EYEBROW_MODEL_COMPILED_IN
  [[maybe_unused]] static const bool registered = [] {
    initEyebrowModelResource();
    std::atexit(&cleanupEyebrowModelResource);
    return true;
  }();
#endif
}

const QString& eyebrowModelResourcePath()
{
  static const QString path = [] {
    registerEyebrowModelResource();
    return QStringLiteral("/resource_facetrackerlib_eyebrowmodel_default");
  }();
  return path;
}

QString eyebrowModelFilePath(const QString& file_name)
{
  return Platform::FileSystem::embeddedResourceFilePath(eyebrowModelResourcePath(), file_name);
}

bool eyebrowModelCompiledIn() noexcept
{
#ifdef PK_EYEBROW_MODEL_COMPILED_IN
  return true;
#else
  return false;
#endif
}

} // namespace FaceTrackerPack
