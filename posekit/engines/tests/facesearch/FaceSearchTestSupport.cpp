/*
 * Holds the bundle folder setting in a scope guard; its destructor does not bring back an earlier
 * folder, so two guards must not overlap.
 */
#include "posekit/engines/tests/facesearch/FaceSearchTestSupport.h"

#include "posekit/foundation/ResourceBundleRegistry.h"

namespace facesearch_testing {

BundleFolder::BundleFolder(const ov::string::String& folder) { ov::io::setResourceBundleFolder(folder); }

BundleFolder::~BundleFolder() { ov::io::setResourceBundleFolder(ov::string::String()); }

ov::string::String coefficientTestBundleFolder()
{
  return ov::string::String(PK_COEFFICIENT_TEST_BUNDLE_DIR);
}

} // namespace facesearch_testing
