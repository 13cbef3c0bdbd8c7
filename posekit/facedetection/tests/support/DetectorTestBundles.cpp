/*
 * Makes the model streams of the test bundles and points the process-wide resource folder at them
 * while a DetectorTestBundleFolder lives.
 */
#include "posekit/facedetection/tests/support/DetectorTestBundles.h"

#include "posekit/facedetection/tests/support/Level0ModelStreams.h"
#include "posekit/foundation/ResourceBundleRegistry.h"

namespace ov::facedetection::test {

QByteArray syntheticModelFile()
{
  return level0ModelStream(syntheticLevel0Model());
}

QByteArray truncatedModelFile()
{
  const QByteArray whole = syntheticModelFile();
  return whole.left(whole.size() - kTruncatedModelCut);
}

ov::string::String detectorTestBundleFolder()
{
  return ov::string::String(PK_DETECTOR_TEST_BUNDLE_DIR);
}

DetectorTestBundleFolder::DetectorTestBundleFolder()
{
  ov::io::setResourceBundleFolder(detectorTestBundleFolder());
}

DetectorTestBundleFolder::~DetectorTestBundleFolder()
{
  // The earlier folder is not remembered, so when two guards nest, the end of the inner one also
  // ends the outer one's setting.
  ov::io::setResourceBundleFolder(ov::string::String());
}

} // namespace ov::facedetection::test
