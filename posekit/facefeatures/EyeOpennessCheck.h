#pragma once
// Whether both eyes of a found face are open, for the face search's result validation:
// each eye is cut out of the face's grey image as a 64 x 40 patch placed by its two corner
// landmarks, described by oriented-gradient features with bright reflections masked out
// (EyeHogFeaturesExtractor.h), and given an open-eye confidence (EyeConfidenceClassifier.h).
// Without its model the check accepts every face: a check that cannot run rejects nothing.
//
// Threading: immutable after construction; the queries are reentrant.

#include "posekit/foundation/String.h"
#include "posekit/image/Image.h"
#include "posekit/numerics/Vector.h"

#include <memory>
#include <vector>

namespace ov::facesearch {
class FaceSearcherResult;
}

namespace ov_ks_fsv2::eyeclosure {

class EyeConfidenceClassifier;
class EyeHogFeaturesExtractor;

/// eye_image := the source seen through the similarity that takes (0.22 W, 0.55 H) to
/// corner0 and (0.78 W, 0.55 H) to corner1 (W x H the eye image's size, which it keeps),
/// with linear interpolation, after the horizontal flip x -> W - 1 - x when `mirror` is set;
/// pixels whose source position lies outside the source are 0. Its chain becomes the
/// source's followed by the warp. Returns whether any pixel was sampled; false, with the eye
/// image untouched, for equal corners (no similarity) and, unless allow_outside, when a corner
/// of the eye image maps (truncated) outside the source.
/// - requires: "eye_image.size()!=iVector2(0,0)", then a non-empty eye image.
bool extractEyeImage(const ov::image::Image<ov::image::GRAY_8U>& source,
                     const ov::vector::dVector2& corner0, const ov::vector::dVector2& corner1,
                     bool mirror, bool allow_outside,
                     ov::image::Image<ov::image::GRAY_8U>& eye_image);

class EyeOpennessCheck
{
public:
  /// The classifier of the bundle list's level-1 bundle, and the feature extractor.
  /// - throws what the classifier's constructor throws.
  explicit EyeOpennessCheck(const ov::string::String& bundle_list);
  ~EyeOpennessCheck();

  /// Eye 0 and then eye 1 pass eyeOpen (eye 1 is not examined when eye 0 fails). With the
  /// classifier disabled: true, without examining the eyes (logged at the debug level).
  bool eyesOpen(const ov::facesearch::FaceSearcherResult& result, double min_confidence) const;

  /// Whether the eye's confidence reaches min_confidence. The eye's corner landmarks
  /// (eyeCornerLandmarkIds()[2 eye] and [2 eye + 1]; source-image pixels) are taken into the
  /// pixels of level 1 of the frame's image pyramid and the eye is cut out of that level into
  /// eye_image (the caller's, 64 x 40), eye 1 mirrored. False for a missing corner landmark,
  /// an eye that cannot be cut out, and an eye image of one grey level.
  /// - requires: "eye == 0 || eye == 1", then (once both corners are found)
  ///   "result.videoFrame"; the feature extractor's size check of eye_image;
  /// - throws EyeConfidenceClassifier::Exception "No resources loaded" when the classifier is
  ///   disabled and the eye could be cut out.
  bool eyeOpen(int eye, const ov::facesearch::FaceSearcherResult& result, double min_confidence,
               ov::image::Image<ov::image::GRAY_8U>& eye_image) const;

  /// 0, 1, 2, 3: eye 0 between landmarks 0 and 1, eye 1 between 2 and 3.
  static const std::vector<int>& eyeCornerLandmarkIds();

private:
  std::unique_ptr<EyeConfidenceClassifier> _classifier;
  std::unique_ptr<EyeHogFeaturesExtractor> _features;
};

} // namespace ov_ks_fsv2::eyeclosure
