#pragma once
// Private to the facial features: the two-class SVM classifiers that the level-1 model
// bundle holds for found faces, and the oriented-gradient features of the 64 x 40 patches
// they classify.

#include "posekit/foundation/String.h"
#include "posekit/image/Image.h"
#include "posekit/image/ops/OvHogFeature.h"
#include "posekit/numerics/Vector.h"

namespace ov::learning::svm {
class BinarySVMClassifier;
}

namespace ov_ks_fsv2::facefeatures::detail {

/// Reads `classifier` from the classifier file ":/" + bundle + "/" + entry of the level-1
/// bundle that `bundle_list` selects (library "facesearchv2", group "level1"), with that
/// bundle's library registered for the read. Returns false, and leaves the classifier as it
/// was, when there is no such resource.
/// - throws ov::exception::LoadException from the header and classifier readers, and
///   "ReadCorruptData" for whatever else the SVM layer refuses while it reads (conversions
///   out of range, records its models cannot take).
bool readLevel1Classifier(const ov::string::String& bundle_list, const char* entry,
                          ov::learning::svm::BinarySVMClassifier& classifier);

/// The feature extractor of the classified patches: 64 x 40 pixels, the four edge-middle
/// regions and the centre (1, 3, 4, 5, 7), 40 values.
ov::image::ops::ovhog::OvHogFeature patchHogFeature();

/// features := the oriented-gradient features of `patch` normalised to zero mean and unit
/// deviation, weighted by `mask`. A patch of one grey level has no normalised form: false,
/// features untouched.
/// - requires: patch and mask of the extractor's size (its own checks).
bool normalisedHogFeatures(const ov::image::ops::ovhog::OvHogFeature& hog,
                           const ov::image::Image<ov::image::GRAY_8U>& patch,
                           const ov::image::Image<ov::image::GRAY_32F>& mask,
                           ov::vector::dVector& features);

} // namespace ov_ks_fsv2::facefeatures::detail
