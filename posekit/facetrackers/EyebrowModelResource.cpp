/*
 * Gives access to the embedded eyebrow model folder through one static EmbeddedResourceRoot that
 * every function here goes through, so no separate registration call has to come before a path is
 * asked for.
 */
#include "posekit/facetrackers/EyebrowModelResource.h"

#include "posekit/foundation/EmbeddedResourceRoot.h"

// The tree of the eyebrow model, made by the resource compiler when the build holds it.
#ifdef PK_EYEBROW_MODEL_COMPILED_IN
int qInitResources_eyebrowmodel_default();
int qCleanupResources_eyebrowmodel_default();
#endif

namespace {
#ifdef PK_EYEBROW_MODEL_COMPILED_IN
constexpr ov::io::EmbeddedResourceRoot::Tree kEyebrowModel{&qInitResources_eyebrowmodel_default,
                                                           &qCleanupResources_eyebrowmodel_default};
#else
// Without a compiled-in model the root still exists and still gives paths; only hasTree() differs.
constexpr ov::io::EmbeddedResourceRoot::Tree kEyebrowModel{};
#endif
} // namespace

namespace FaceTrackerPack {

const ov::io::EmbeddedResourceRoot& eyebrowModelResourceRoot()
{
  static const ov::io::EmbeddedResourceRoot root("/resource_facetrackerlib_eyebrowmodel_default",
                                                 kEyebrowModel.registerTree,
                                                 kEyebrowModel.unregisterTree);
  return root;
}

void registerEyebrowModelResource()
{
  // Called for its side effect alone: the first call builds the static root, later calls do
  // nothing.
  eyebrowModelResourceRoot();
}

const QString& eyebrowModelResourcePath()
{
  return eyebrowModelResourceRoot().path();
}

QString eyebrowModelFilePath(const QString& file_name)
{
  return eyebrowModelResourceRoot().filePath(file_name);
}

bool eyebrowModelCompiledIn() noexcept
{
  // This query also registers the group when it is the first call made.
  return eyebrowModelResourceRoot().hasTree();
}

} // namespace FaceTrackerPack
