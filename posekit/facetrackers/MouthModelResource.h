#pragma once
// The compiled-in data of the mouth tracking: the mouth shape model
// (":/resource_facetrackerlib_mouthmodel_default/mouthmodel.bin") and the five contour tables
// (":/resource_facetrackerlib_mouthcontour_default/<file>"). Each group is compiled in only
// when the source tree holds its files under data/models/ (both are shipped, made by
// tools/pk-mouth-model).

#include <QtCore/QString>

namespace ov::io {
class EmbeddedResourceRoot;
}

namespace FaceTrackerPack {

inline constexpr const char* kMouthModelFile = "mouthmodel.bin";
inline constexpr const char* kMouthShapesFile = "mouth_shapes.txt";
inline constexpr const char* kMouthOffsetsFile = "mouth_offsets.txt";
inline constexpr const char* kMouthTransitionsFile = "mouth_transitions.txt";
inline constexpr const char* kMouthTransitionsMotionMaxFile = "mouth_transitions_motion_max.txt";
inline constexpr const char* kMouthTransitionsMotionMinFile = "mouth_transitions_motion_min.txt";

/// The trees of the mouth model and of the contour tables; each made at its first call,
/// which registers it.
const ov::io::EmbeddedResourceRoot& mouthModelResourceRoot();
const ov::io::EmbeddedResourceRoot& mouthContourResourceRoot();
/// "/resource_facetrackerlib_mouthmodel_default"; the first call registers the group when it
/// is compiled in.
const QString& mouthModelResourcePath();
/// "/resource_facetrackerlib_mouthcontour_default"; the same.
const QString& mouthContourResourcePath();
/// The embedded path of a file of the group.
QString mouthModelFilePath(const QString& file_name);
QString mouthContourFilePath(const QString& file_name);
/// Whether each group is compiled into this build.
bool mouthModelCompiledIn() noexcept;
bool mouthContourCompiledIn() noexcept;
/// Takes the compiled-in contour tables (or the mouth model) out of Qt's resources (true) or
/// puts them back (false), so that other files registered under the same folder are the ones
/// read (the first group registered under a path is the one found). Does nothing when none is
/// compiled in. Not thread-safe against readers of the group.
void withdrawCompiledInMouthContour(bool withdrawn);
void withdrawCompiledInMouthModel(bool withdrawn);

} // namespace FaceTrackerPack
