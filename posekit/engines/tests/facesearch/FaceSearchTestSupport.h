#pragma once
// What the face search tests share: the bundle folder a test points the model
// registry at, and the recording searcher.

#include "posekit/engines/tests/support/RecordingFaceSearcher.h"
#include "posekit/foundation/String.h"

namespace facesearch_testing {

/// Points the model registry at the folder while it lives; then at the default folder.
class BundleFolder
{
public:
  explicit BundleFolder(const ov::string::String& folder);
  BundleFolder(const BundleFolder&) = delete;
  BundleFolder& operator=(const BundleFolder&) = delete;
  ~BundleFolder();
};

/// The folder of the bundles "a" (level 0), "default" (levels 0 and 1) and "b" (level 0).
ov::string::String coefficientTestBundleFolder();

} // namespace facesearch_testing
