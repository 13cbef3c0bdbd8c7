/*
 * Finds one landmark by running a classification cascade over a face-aligned patch around its
 * head-model point. The patch geometry follows from the cascade's window and the search extent;
 * the cascade's response image then yields both the raw detections and, smoothed and thresholded,
 * the ranked candidates. Positions in the response and the patch are carried back to source pixels
 * through the images' transform chains, so the outputs share the source image's coordinates.
 */
#include "posekit/facefeatures/FacialFeatureDetectorV2.h"

#include "posekit/facefeatures/FacePatchSampler.h"
#include "posekit/facefeatures/detail/LandmarkResponse.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/learning/ImageClassificationCascade.h"

#include <boost/math/distributions/normal.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace ov_ks_fsv2::facialfeaturedetector {

namespace {

using ov::image::GRAY_8U;
using ov::image::Image;
using ov::image::coords::ImageTransformChain;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::iVector2;

// In response pixels, as the taps are one pixel apart.
constexpr double kSmoothingSigma = 2.0;

// Samples the normal density at offsets -2 to 2 and divides by the sum, so that smoothing keeps
// the response's level. The taps come to about 0.153, 0.222, 0.251, 0.222 and 0.153.
std::array<float, 5> gaussianTaps()
{
  const boost::math::normal_distribution<double> normal(0.0, kSmoothingSigma);
  std::array<float, 5> taps{};
  float sum = 0.0f;
  for (int i = 0; i < 5; ++i) {
    taps[i] = static_cast<float>(boost::math::pdf(normal, static_cast<double>(i - 2)));
    sum += taps[i];
  }
  for (float& t : taps)
    t /= sum;
  return taps;
}

} // namespace

FacialFeatureDetectorV2::FacialFeatureDetectorV2(
    std::int32_t landmark_id,
    std::shared_ptr<const ov::learning::cascade::ImageClassificationCascade> cascade,
    const dVector3& head_point, const dVector3& patch_normal, bool mirrored)
    : _landmark_id(landmark_id), _cascade(std::move(cascade)), _head_point(head_point),
      _patch_normal(patch_normal), _mirrored(mirrored), _smoothing_kernel(gaussianTaps())
{
}

bool FacialFeatureDetectorV2::detect(const ov::image::ImagePyramid& pyramid,
                                     const ov::projgeom::dEuclidean3D& c_Rt_h,
                                     LandmarkDetection& detection) const
{
  detection.landmarkId = _landmark_id;
  // Emptied before sampling, so a failed call does not leave raw detections of an earlier frame.
  detection.rawDetections.clear();

  const ov::learning::cascade::ImageClassificationCascadeData& data = _cascade->data();
  FacePatchGeometry geometry;
  // Whole pixels per head-model unit: a 50-pixel window over a 20-unit object gives 2, not 2.5.
  geometry.resolution =
      dVector2(std::trunc(data.window_size.x() / data.object_size.x()),
               std::trunc(data.window_size.y() / data.object_size.y()));
  // The object's size is added so that the window can travel the full search extent: 40 units of
  // search and a 20-unit object need a 60-unit patch.
  geometry.extent = dVector2(_settings.searchExtentX + data.object_size.x(),
                             _settings.searchExtentY + data.object_size.y());
  geometry.origin = data.anchor;

  Image<GRAY_8U> patch;
  if (!sampleFacePatch(pyramid, c_Rt_h, _head_point, _patch_normal, _mirrored, geometry, patch))
    return false;

  const std::shared_ptr<const ov::image::ImageBase> source = pyramid.sourceImage();
  const ImageTransformChain& source_chain = source->transformChain();
  const auto to_source = [&](const ImageTransformChain& chain, const dVector2& p) {
    return source_chain.p_from_l(chain.l_from_p(p));
  };

  Image<GRAY_8U> response;
  detail::classifyPatch(*_cascade, patch, response);
  // Windows of the first row and column have no normalisation region; they are never
  // accepted, and are skipped as well.
  for (std::int32_t y = 1; y < response.rows(); ++y) {
    const unsigned char* row = response.rowPointer(y);
    for (std::int32_t x = 1; x < response.cols(); ++x)
      if (row[x] == 255)
        detection.rawDetections.push_back(to_source(response.transformChain(), dVector2(x, y)));
  }

  // Works on the whole response image and not on the raw detections, so windows below 255 can take
  // part in the ranking.
  detail::rankCandidates(response, _smoothing_kernel, _settings.relativeThreshold,
                         _settings.minimumResponse, source_chain, detection.candidates);

  detection.patchCorners.clear();
  for (const dVector2& corner : patchPixelCorners(patch.size()))
    detection.patchCorners.push_back(to_source(patch.transformChain(), corner));
  // Success means that the patch could be sampled; the detections may still be empty.
  return true;
}

} // namespace ov_ks_fsv2::facialfeaturedetector
