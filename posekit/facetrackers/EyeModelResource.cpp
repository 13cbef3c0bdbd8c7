/*
 * Gives access to the embedded eye model folder through one static EmbeddedResourceRoot: the path,
 * file path and registration functions all go through it, so whichever runs first also registers
 * the tree.
 */
#include "posekit/facetrackers/EyeModelResource.h"

#include "posekit/foundation/EmbeddedResourceRoot.h"

// The tree of the eye models, made by the resource compiler when the build holds them.
#ifdef PK_EYE_MODELS_COMPILED_IN
int qInitResources_eyemodel_default();
int qCleanupResources_eyemodel_default();
#endif

namespace {
#ifdef PK_EYE_MODELS_COMPILED_IN
constexpr ov::io::EmbeddedResourceRoot::Tree kEyeModels{&qInitResources_eyemodel_default,
                                                        &qCleanupResources_eyemodel_default};
#else
// An empty tree keeps the functions below the same in both builds; hasTree() then tells them
// apart.
constexpr ov::io::EmbeddedResourceRoot::Tree kEyeModels{};
#endif
} // namespace

namespace EyeTrackerPack {

const ov::io::EmbeddedResourceRoot& eyeModelResourceRoot()
{
  // A function-local static is built once, even when several threads make the first call together.
  static const ov::io::EmbeddedResourceRoot root("/resource_eyetrackerlib_eyemodel_default",
                                                 kEyeModels.registerTree,
                                                 kEyeModels.unregisterTree);
  return root;
}

const QString& eyeModelResourcePath()
{
  return eyeModelResourceRoot().path();
}

QString eyeModelFilePath(const QString& file_name)
{
  return eyeModelResourceRoot().filePath(file_name);
}

bool registerEyeModelResource()
{
  return eyeModelResourceRoot().hasTree();
}

} // namespace EyeTrackerPack
