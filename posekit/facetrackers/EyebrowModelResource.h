#pragma once
// The compiled-in eyebrow shape model, ":/resource_facetrackerlib_eyebrowmodel_default/
// eyebrowmodel.bin", compiled in only when the source tree holds it under data/models/; none
// is shipped yet.

#include <QtCore/QString>

namespace FaceTrackerPack {

inline constexpr const char* kEyebrowModelFile = "eyebrowmodel.bin";

/// Registers the resource data of the group when it is compiled in; once, at the first call.
void registerEyebrowModelResource();
/// "/resource_facetrackerlib_eyebrowmodel_default"; the first call registers the group.
const QString& eyebrowModelResourcePath();
/// The embedded path of a file of the group.
QString eyebrowModelFilePath(const QString& file_name);
/// Whether the model is compiled into this build.
bool eyebrowModelCompiledIn() noexcept;

} // namespace FaceTrackerPack
