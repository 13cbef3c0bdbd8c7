#pragma once
// Where the eye closure classifier's three models live: the compiled-in Qt
// resource folder "/resource_eyetrackerlib_eyemodel_default", read through
// QFile on ":" + folder + "/" + file name.
//
// The model set is compiled into the library only when the source tree
// holds one (data/models/eyemodel_default/); without it the folder is absent
// and registering it does nothing, so the classifier cannot be built (its
// processor then stays disabled). Tests register folders of the same name
// with their own models.

#include <QtCore/QString>

namespace ov::io {
class EmbeddedResourceRoot;
}

namespace EyeTrackerPack {

inline constexpr const char* kEyeModelBinaryFile = "eye_model_binary.bin";
inline constexpr const char* kEyeModelRegressionFile = "eye_model_regression.bin";
inline constexpr const char* kEyeModelConfidenceFile = "eye_model_confidence.bin";

/// The tree of the models; made at the first call, which registers it.
const ov::io::EmbeddedResourceRoot& eyeModelResourceRoot();
/// "/resource_eyetrackerlib_eyemodel_default".
const QString& eyeModelResourcePath();
/// ":" + eyeModelResourcePath() + "/" + file_name.
QString eyeModelFilePath(const QString& file_name);
/// Makes sure the compiled-in model folder is registered with Qt's resources (from the
/// first call of eyeModelResourceRoot until the library is unloaded). Returns whether the
/// library holds a model set. Thread-safe.
bool registerEyeModelResource();

} // namespace EyeTrackerPack
