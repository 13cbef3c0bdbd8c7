/*
 * Decides whether a face wears glasses by warping a head-fixed rectangle around the eyes into a
 * small upright patch and classifying its gradient features. detect chains the two steps,
 * extractImageForClassification and classifyPatch, which can also be called separately. The model
 * is loaded once in the constructor, and its success decides whether detect does any work.
 */
#include "posekit/facefeatures/GlassesDetector.h"

#include "posekit/facefeatures/detail/Level1Classifier.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/Logging.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/Warp.h"
#include "posekit/numerics/PlanarEstimation.h"

#include <array>

namespace ov_ks_fsv2::kelp {

using ov::image::GRAY_32F;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::vector::dVector2;
using ov::vector::dVector3;

namespace {

const ov::vector::iVector2 kPatchSize(64, 40);
/// The patch centre from the midpoint of head points 1 and 2, and the patch's half extent,
/// in head-frame units.
const dVector3 kCentreOffset(0.0, 0.01, -0.01);
constexpr double kHalfWidth = 0.025;
constexpr double kHalfHeight = 0.015;

} // namespace

GlassesDetector::GlassesDetector(const ov::string::String& bundle_list)
    : _features(ov_ks_fsv2::facefeatures::detail::patchHogFeature())
{
  _enabled = ov_ks_fsv2::facefeatures::detail::readLevel1Classifier(
      bundle_list, "glasses_detector_model", _classifier);
  if (!_enabled)
    OV_LOG(1, ov::string::String("Glasses detection disabled - no resources could be loaded"));
}

GlassesDetector::~GlassesDetector() = default;

bool GlassesDetector::detect(const Image<GRAY_8U>& image, const std::vector<dVector3>& h_points,
                             const ov::projgeom::Euclidean3D<double>& head_pose) const
{
  // This test also keeps classifyPatch from running without a loaded model; direct callers of
  // classifyPatch must check enabled() themselves.
  if (!_enabled)
    return false;
  Image<GRAY_8U> patch;
  extractImageForClassification(image, h_points, head_pose, patch);
  return classifyPatch(patch);
}

void GlassesDetector::extractImageForClassification(
    const Image<GRAY_8U>& image, const std::vector<dVector3>& h_points,
    const ov::projgeom::Euclidean3D<double>& head_pose, Image<GRAY_8U>& patch) const
{
  OV_PRECONDITION(h_points.size() >= 6);
  // With points 1 and 2 at (0.016, 0, 0) and (-0.016, 0, 0) the centre is (0, 0.01, -0.01), and
  // the rectangle spans x from -0.025 to 0.025 and y from -0.005 to 0.025.
  const dVector3 centre = (h_points[1] + h_points[2]) / 2.0 + kCentreOffset;
  // Head +x to the left column, head +y to the top row.
  const std::array<dVector3, 4> h_corners = {centre + dVector3(kHalfWidth, kHalfHeight, 0.0),
                                             centre + dVector3(-kHalfWidth, kHalfHeight, 0.0),
                                             centre + dVector3(-kHalfWidth, -kHalfHeight, 0.0),
                                             centre + dVector3(kHalfWidth, -kHalfHeight, 0.0)};
  // The rectangle's corners fall on the outermost pixels, columns 0 and 63 and rows 0 and 39,
  // hence the size minus one.
  const double right = kPatchSize[0] - 1;
  const double bottom = kPatchSize[1] - 1;
  const std::vector<dVector2> patch_corners = {dVector2(0.0, 0.0), dVector2(right, 0.0),
                                               dVector2(right, bottom), dVector2(0.0, bottom)};
  // The projected corners must keep the order of patch_corners, since the homography pairs the two
  // lists by index.
  std::vector<dVector2> image_corners;
  for (const dVector3& h : h_corners)
    image_corners.push_back(image.transformChain().p_from_w(head_pose.transformPoint(h)));

  patch.resize(kPatchSize);
  // The patch is cleared first because resizing does not promise cleared pixels, and both the
  // failed homography and areas outside the image rely on 0.
  ov::image::ops::create::set<GRAY_8U>(0, patch);
  ov::matrix::dMatrix3x3 image_H_patch;
  // The homography leads from patch to image, so that the warp can look up a source position for
  // each patch pixel.
  if (!ov::projgeom::computeHomography2D4Points(patch_corners, image_corners, image_H_patch)) {
    patch.setImageTransformChain(image.transformChain());
    return;
  }
  ov::image::ops::geom::warpPerspective(image, image_H_patch, patch,
                                        ov::image::ops::INTERPOLATION_LINEAR);
}

bool GlassesDetector::classifyPatch(const Image<GRAY_8U>& patch) const
{
  // A mask of ones gives all pixels of the patch the same weight.
  Image<GRAY_32F> mask(patch.size());
  ov::image::ops::create::set<GRAY_32F>(1.0f, mask);
  ov::vector::dVector features;
  if (!ov_ks_fsv2::facefeatures::detail::normalisedHogFeatures(_features, patch, mask, features))
    return false;
  // The classifier reports its decision value through this argument; only the class is used here.
  double decision_value = 0.0;
  return _classifier.classify(features, decision_value);
}

} // namespace ov_ks_fsv2::kelp
