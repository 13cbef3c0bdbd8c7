#pragma once
// The level-0 model bundles of the face detector tests. The build packs them
// into model resource libraries in their own folder:
//
//   resource_facesearchv2_level0_synthetic  syntheticLevel0Model()
//   resource_facesearchv2_level0_truncated  the same stream without its last 20 bytes
//
// A test points the model resource registry at that folder with
// DetectorTestBundleFolder and builds its detector from one of the bundle
// lists below. Bound to the test's thread: the registry's folder is
// process-wide.

#include "posekit/foundation/String.h"

#include <QtCore/QByteArray>

namespace ov::facedetection::test {

/// Bundle lists that choose each test bundle, and one that chooses a variant not installed.
inline constexpr const char* kSyntheticBundleList = "facesearchv2_level0=synthetic";
inline constexpr const char* kTruncatedBundleList = "facesearchv2_level0=truncated";
inline constexpr const char* kMissingBundleList = "facesearchv2_level0=missing";

/// How many bytes the truncated bundle lacks at its end.
inline constexpr int kTruncatedModelCut = 20;

/// The model stream of the bundle "synthetic" and of the bundle "truncated".
QByteArray syntheticModelFile();
QByteArray truncatedModelFile();

/// The absolute folder that holds the test bundles.
ov::string::String detectorTestBundleFolder();

/// Sets the registry's folder to the test bundles' folder while it lives; then restores the
/// default folder.
class DetectorTestBundleFolder
{
public:
  DetectorTestBundleFolder();
  DetectorTestBundleFolder(const DetectorTestBundleFolder&) = delete;
  DetectorTestBundleFolder& operator=(const DetectorTestBundleFolder&) = delete;
  ~DetectorTestBundleFolder();
};

} // namespace ov::facedetection::test
