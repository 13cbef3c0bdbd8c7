/*
 * Hands out two embedded resource groups, the mouth model and the contour tables, each behind a
 * function-local static root. The path, file and query functions go through those two accessors,
 * so whichever is called first builds the root. Withdrawing a group acts on the same root objects,
 * so it affects later readers of the group across the program.
 */
#include "posekit/facetrackers/MouthModelResource.h"

#include "posekit/foundation/EmbeddedResourceRoot.h"

// The trees of the mouth model and of the contour tables, made by the resource compiler
// when the build holds them.
#ifdef PK_MOUTH_MODEL_COMPILED_IN
int qInitResources_mouthmodel_default();
int qCleanupResources_mouthmodel_default();
#endif
#ifdef PK_MOUTH_CONTOUR_COMPILED_IN
// Declared at global scope because Qt's resource compiler emits these functions outside any
// namespace. Inside FaceTrackerPack the names would mean other functions and fail to link.
int qInitResources_mouthcontour_default();
int qCleanupResources_mouthcontour_default();
#endif

namespace {
#ifdef PK_MOUTH_MODEL_COMPILED_IN
constexpr ov::io::EmbeddedResourceRoot::Tree kMouthModel{&qInitResources_mouthmodel_default,
                                                         &qCleanupResources_mouthmodel_default};
#else
// Keeps the name defined in a build without the group, so the accessor below needs no conditional
// code.
constexpr ov::io::EmbeddedResourceRoot::Tree kMouthModel{};
#endif
#ifdef PK_MOUTH_CONTOUR_COMPILED_IN
constexpr ov::io::EmbeddedResourceRoot::Tree kMouthContour{&qInitResources_mouthcontour_default,
                                                           &qCleanupResources_mouthcontour_default};
#else
constexpr ov::io::EmbeddedResourceRoot::Tree kMouthContour{};
#endif
} // namespace

namespace FaceTrackerPack {

const ov::io::EmbeddedResourceRoot& mouthModelResourceRoot()
{
  // A local static is built once, even when several threads make the first call together, and the
  // returned reference stays valid until program exit.
  static const ov::io::EmbeddedResourceRoot root("/resource_facetrackerlib_mouthmodel_default",
                                                 kMouthModel.registerTree,
                                                 kMouthModel.unregisterTree);
  return root;
}

const ov::io::EmbeddedResourceRoot& mouthContourResourceRoot()
{
  static const ov::io::EmbeddedResourceRoot root("/resource_facetrackerlib_mouthcontour_default",
                                                 kMouthContour.registerTree,
                                                 kMouthContour.unregisterTree);
  return root;
}

const QString& mouthModelResourcePath()
{
  return mouthModelResourceRoot().path();
}

const QString& mouthContourResourcePath()
{
  return mouthContourResourceRoot().path();
}

QString mouthModelFilePath(const QString& file_name)
{
  return mouthModelResourceRoot().filePath(file_name);
}

QString mouthContourFilePath(const QString& file_name)
{
  return mouthContourResourceRoot().filePath(file_name);
}

bool mouthModelCompiledIn() noexcept
{
  return mouthModelResourceRoot().hasTree();
}

bool mouthContourCompiledIn() noexcept
{
  return mouthContourResourceRoot().hasTree();
}

namespace {
// The caller's accessor runs before this, so a group not used until now is first registered and
// then withdrawn. As the static root is not built again, later path queries do not bring the group
// back.
void withdraw(const ov::io::EmbeddedResourceRoot& root, bool withdrawn)
{
  if (withdrawn)
    root.unregisterTree();
  else
    root.registerTree();
}
} // namespace

void withdrawCompiledInMouthContour(bool withdrawn)
{
  withdraw(mouthContourResourceRoot(), withdrawn);
}

void withdrawCompiledInMouthModel(bool withdrawn)
{
  withdraw(mouthModelResourceRoot(), withdrawn);
}

} // namespace FaceTrackerPack
