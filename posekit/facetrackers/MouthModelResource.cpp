#include "posekit/facetrackers/MouthModelResource.h"

#include "posekit/diagnostics/PlatformInfo.h"

#include <QtCore/QtGlobal>

#include <cstdlib>

// Q_INIT_RESOURCE must be used outside any namespace.
#ifdef PK_MOUTH_MODEL_COMPILED_IN
static void initMouthModelResource()
{
  Q_INIT_RESOURCE(mouthmodel_default);
}
static void cleanupMouthModelResource()
{
  Q_CLEANUP_RESOURCE(mouthmodel_default);
}
#endif
#ifdef PK_MOUTH_CONTOUR_COMPILED_IN
static void initMouthContourResource()
{
  Q_INIT_RESOURCE(mouthcontour_default);
}
static void cleanupMouthContourResource()
{
  Q_CLEANUP_RESOURCE(mouthcontour_default);
}
#endif

namespace FaceTrackerPack {

const QString& mouthModelResourcePath()
{
  static const QString path = [] {
#ifdef PK_MOUTH_MODEL_COMPILED_IN
    initMouthModelResource();
    std::atexit(&cleanupMouthModelResource);
#endif
    return QStringLiteral("/resource_facetrackerlib_mouthmodel_default");
  }();
  return path;
}

const QString& mouthContourResourcePath()
{
  static const QString path = [] {
#ifdef PK_MOUTH_CONTOUR_COMPILED_IN
    initMouthContourResource();
    std::atexit(&cleanupMouthContourResource);
#endif
    return QStringLiteral("/resource_facetrackerlib_mouthcontour_default");
  }();
  return path;
}

QString mouthModelFilePath(const QString& file_name)
{
  return Platform::FileSystem::embeddedResourceFilePath(mouthModelResourcePath(), file_name);
}

QString mouthContourFilePath(const QString& file_name)
{
  return Platform::FileSystem::embeddedResourceFilePath(mouthContourResourcePath(), file_name);
}

bool mouthModelCompiledIn() noexcept
{
#ifdef PK_MOUTH_MODEL_COMPILED_IN
  return true;
#else
  return false;
#endif
}

bool mouthContourCompiledIn() noexcept
{
#ifdef PK_MOUTH_CONTOUR_COMPILED_IN
  return true;
#else
  return false;
#endif
}

void withdrawCompiledInMouthContour(bool withdrawn)
{
  mouthContourResourcePath();
#ifdef PK_MOUTH_CONTOUR_COMPILED_IN
  if (withdrawn)
    cleanupMouthContourResource();
  else
    initMouthContourResource();
#else
  (void)withdrawn;
#endif
}

void withdrawCompiledInMouthModel(bool withdrawn)
{
  mouthModelResourcePath();
#ifdef PK_MOUTH_MODEL_COMPILED_IN
  if (withdrawn)
    cleanupMouthModelResource();
  else
    initMouthModelResource();
#else
  (void)withdrawn;
#endif
}

} // namespace FaceTrackerPack
