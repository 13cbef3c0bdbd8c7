#pragma once
// Private to facefeatures: the cascade scan of a landmark patch and the ranking of its
// response map into candidates, apart from the patch geometry so that each can be checked
// on images made for it.

#include "posekit/facefeatures/LandmarkDetection.h"
#include "posekit/image/ImageCode.h"
#include "posekit/numerics/Vector.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ov::image {
template <ImageCode C> class Image;
namespace coords {
class ImageTransformChain;
}
} // namespace ov::image
namespace ov::learning::cascade {
class ImageClassificationCascade;
}

namespace ov_ks_fsv2::facialfeaturedetector::detail {

/// The squared integral image a patch of that size takes: GRAY_32S up to 32767 pixels (its
/// sums of squares stay within 31 bits), GRAY_64F from 32768 on.
ov::image::ImageCode squaredIntegralCode(const ov::vector::iVector2& patch_size) noexcept;

/// Runs the cascade, variance-normalised, over every window of the patch: response gets the
/// integral image's size and the chain that maps its pixels into the patch; 255 marks an
/// accepted window.
/// - throws the integral image's and the cascade's failures.
void classifyPatch(const ov::learning::cascade::ImageClassificationCascade& cascade,
                   const ov::image::Image<ov::image::GRAY_8U>& patch,
                   ov::image::Image<ov::image::GRAY_8U>& response);

/// The peaks of the response map smoothed by `kernel` along columns and then rows, one per
/// 8-connected plateau (labels 1 .. 254; further plateaus share the last label), with the
/// smoothed value of the plateau's first pixel and the mean of its pixels mapped into
/// source-image pixels through the map's chain and source_chain. Only pixels whose 5 x 5
/// window from 3 before to 1 after lies inside the map can be peaks. Sorted by response,
/// highest first, ties in plateau order; then cut at max(best × relative_threshold,
/// minimum_response).
/// - throws the filters' failures for a map under 5 x 5 pixels.
void rankCandidates(const ov::image::Image<ov::image::GRAY_8U>& response,
                    const std::array<float, 5>& kernel, double relative_threshold,
                    std::uint8_t minimum_response,
                    const ov::image::coords::ImageTransformChain& source_chain,
                    std::vector<LandmarkCandidate>& candidates);

} // namespace ov_ks_fsv2::facialfeaturedetector::detail
