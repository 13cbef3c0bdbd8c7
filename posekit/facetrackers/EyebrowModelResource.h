#pragma once
// The compiled-in eyebrow shape model, ":/resource_facetrackerlib_eyebrowmodel_default/
// eyebrowmodel.bin", compiled in when the source tree holds it under data/models/ (the shipped
// one is made by tools/pk-eyebrow-model).

#include <QtCore/QString>

namespace ov::io {
class EmbeddedResourceRoot;
}

namespace FaceTrackerPack {

inline constexpr const char* kEyebrowModelFile = "eyebrowmodel.bin";

/// The tree of the model; made at the first call, which registers it.
const ov::io::EmbeddedResourceRoot& eyebrowModelResourceRoot();
/// Makes sure the group is registered when it is compiled in.
void registerEyebrowModelResource();
/// "/resource_facetrackerlib_eyebrowmodel_default"; the first call registers the group.
const QString& eyebrowModelResourcePath();
/// The embedded path of a file of the group.
QString eyebrowModelFilePath(const QString& file_name);
/// Whether the model is compiled into this build.
bool eyebrowModelCompiledIn() noexcept;

} // namespace FaceTrackerPack
