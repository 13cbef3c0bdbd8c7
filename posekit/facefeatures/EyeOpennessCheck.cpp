/*
 * Decides whether both eyes of a face are open by scoring a small upright cut-out of each.
 * eyesOpen hands one eye-sized image to eyeOpen for eye 0 and then eye 1. eyeOpen looks up the two
 * corner landmarks, converts them to pixels of pyramid level 1 and has extractEyeImage warp that
 * region into the shared image, whose features the classifier then scores. A missing corner, a
 * failed cut or empty features count as not open, whereas a disabled classifier passes the face
 * before anything is cut out.
 */
#include "posekit/facefeatures/EyeOpennessCheck.h"

#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facefeatures/EyeConfidenceClassifier.h"
#include "posekit/facefeatures/EyeHogFeaturesExtractor.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/Logging.h"
#include "posekit/foundation/PreconditionText.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/Warp.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/numerics/PlanarEstimation.h"

#include <array>
#include <cmath>

namespace ov_ks_fsv2::eyeclosure {

using ov::image::GRAY_8U;
using ov::image::Image;
using ov::matrix::dMatrix3x3;
using ov::vector::dVector2;
using ov::vector::iVector2;

// The similarity runs from eye-image pixels to source pixels, so the warp can look up a source
// position for each target pixel. For a 64 x 40 eye image the anchors are (14.08, 22) and (49.92,
// 22), 35.84 pixels apart; corners 17.92 source pixels apart therefore give a scale of 0.5.
bool extractEyeImage(const Image<GRAY_8U>& source, const dVector2& corner0, const dVector2& corner1,
                     bool mirror, bool allow_outside, Image<GRAY_8U>& eye_image)
{
  OV_PRECONDITION_TEXT(eye_image.size() != iVector2(0, 0), "eye_image.size()!=iVector2(0,0)");
  const double w = eye_image.cols();
  const double h = eye_image.rows();
  ov::projgeom::Similarity2D similarity;
  if (!ov::projgeom::computeSimilarity2D2Points(
          {dVector2(0.22 * w, 0.55 * h), dVector2(0.78 * w, 0.55 * h)}, {corner0, corner1},
          similarity))
    return false;
  const double s = similarity.scale();
  const double c = similarity.rotation().cosine();
  const double n = similarity.rotation().sine();
  dMatrix3x3 source_A_eye;
  source_A_eye(0, 0) = s * c;
  source_A_eye(0, 1) = -s * n;
  source_A_eye(0, 2) = similarity.translation().x();
  source_A_eye(1, 0) = s * n;
  source_A_eye(1, 1) = s * c;
  source_A_eye(1, 2) = similarity.translation().y();
  source_A_eye(2, 2) = 1.0;
  if (mirror) {
    // Composed with x -> (W - 1) - x: both eyes are seen in one orientation.
    source_A_eye(0, 2) += source_A_eye(0, 0) * (w - 1.0);
    // Both shifts need column 0 before its sign changes below. With w = 64 and entry a, eye column
    // 0 then maps to t + 63a, the position column 63 had.
    source_A_eye(1, 2) += source_A_eye(1, 0) * (w - 1.0);
    source_A_eye(0, 0) = -source_A_eye(0, 0);
    source_A_eye(1, 0) = -source_A_eye(1, 0);
  }
  if (!allow_outside) {
    const std::array<dVector2, 4> corners = {dVector2(0.0, 0.0), dVector2(w - 1.0, 0.0),
                                             dVector2(w - 1.0, h - 1.0), dVector2(0.0, h - 1.0)};
    // Four corners are enough: an affine map turns the rectangle into a parallelogram, which stays
    // inside the source's bounds when its corners do.
    for (const dVector2& p : corners) {
      // Truncated towards 0 as integers, compared in double so that no position overflows.
      const double x =
          std::trunc(source_A_eye(0, 0) * p.x() + source_A_eye(0, 1) * p.y() + source_A_eye(0, 2));
      const double y =
          std::trunc(source_A_eye(1, 0) * p.x() + source_A_eye(1, 1) * p.y() + source_A_eye(1, 2));
      // Truncation lets -0.4 through as 0, and 639.7 passes for 640 columns. The negated form also
      // rejects NaN, which fails every one of these comparisons.
      if (!(x >= 0.0 && x < source.cols() && y >= 0.0 && y < source.rows()))
        return false;
    }
  }
  // The warp writes only what it samples: without the fill, pixels beyond the source would
  // keep whatever the eye image held before (the other eye, in the check).
  ov::image::ops::create::set<GRAY_8U>(0, eye_image);
  return ov::image::ops::geom::warpAffine(source, source_A_eye, eye_image,
                                          ov::image::ops::INTERPOLATION_LINEAR);
}

EyeOpennessCheck::EyeOpennessCheck(const ov::string::String& bundle_list)
    : _classifier(std::make_unique<EyeConfidenceClassifier>(bundle_list)),
      _features(std::make_unique<EyeHogFeaturesExtractor>())
{
}

// Defaulted here because the header only forward-declares the two owned classes, and unique_ptr
// needs their full definitions to delete them.
EyeOpennessCheck::~EyeOpennessCheck() = default;

const std::vector<int>& EyeOpennessCheck::eyeCornerLandmarkIds()
{
  static const std::vector<int> ids = {0, 1, 2, 3};
  return ids;
}

bool EyeOpennessCheck::eyesOpen(const ov::facesearch::FaceSearcherResult& result,
                                double min_confidence) const
{
  if (!_classifier->enabled()) {
    OV_LOG(3, ov::string::String("Eyes not checked: no eye confidence model is loaded"));
    return true;
  }
  // One buffer serves both eyes; extractEyeImage clears it before each warp, so nothing of eye 0
  // reaches eye 1.
  Image<GRAY_8U> eye_image(_features->eyeImageSize());
  return eyeOpen(0, result, min_confidence, eye_image) &&
         eyeOpen(1, result, min_confidence, eye_image);
}

bool EyeOpennessCheck::eyeOpen(int eye, const ov::facesearch::FaceSearcherResult& result,
                               double min_confidence, Image<GRAY_8U>& eye_image) const
{
  OV_PRECONDITION(eye == 0 || eye == 1);
  std::array<dVector2, 2> corners;
  for (unsigned j = 0; j < 2; ++j) {
    // Eye 1 reads entries 2 and 3 of the id list. A missing corner returns before the video frame
    // is required.
    const auto found = result.landmarks.find(eyeCornerLandmarkIds()[2 * eye + j]);
    if (found == result.landmarks.end())
      return false;
    corners[j] = found->second;
  }
  OV_PRECONDITION(result.videoFrame);
  // The landmarks are pixels of the frame's source image; the eye is cut out of level 1.
  const ov::image::ImagePyramid& pyramid = result.videoFrame->image();
  const ov::image::ConstImagePtr<GRAY_8U> level1 = pyramid.grayImageAtLevel(1);
  const ov::image::coords::ImageTransformChain source_chain =
      pyramid.transformChainAtLevel(GRAY_8U, iVector2(0, 0));
  for (dVector2& corner : corners)
    corner = level1->transformChain().p_from_l(source_chain.l_from_p(corner));
  // Parts of the eye beyond the frame are allowed and stay black, so an eye cut by the image
  // border is still scored.
  if (!extractEyeImage(*level1, corners[0], corners[1], eye == 1, true, eye_image))
    return false;
  const ov::vector::dVector features = _features->extractHogFeatures(eye_image, true, true);
  if (features.empty())
    return false;
  return _classifier->confidence(features) >= min_confidence;
}

} // namespace ov_ks_fsv2::eyeclosure
