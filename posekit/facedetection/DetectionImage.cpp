#include "posekit/facedetection/DetectionImage.h"

#include "posekit/image/Image.h"
#include "posekit/image/ops/Integral.h"
#include "posekit/image/ops/LabelMarkers.h"
#include "posekit/learning/ImageClassificationCascade.h"

namespace ov_ks_fsv2::facedetector {

using ov::image::GRAY_32S;
using ov::image::GRAY_64F;
using ov::image::GRAY_8U;
using ov::image::Image;

namespace {
constexpr unsigned kLastGroupLabel = 254;
} // namespace

bool detail::squaredIntegralFits32Bits(const ov::vector::iVector2& size) noexcept
{
  return static_cast<std::int64_t>(size[0]) * size[1] < 32768;
}

bool classifyDetectionImage(const ov::learning::cascade::ImageClassificationCascade& cascade,
                            const Image<GRAY_8U>& image, Image<GRAY_8U>& result,
                            std::uint32_t& count)
{
  Image<GRAY_32S> integral_image;
  if (detail::squaredIntegralFits32Bits(image.size())) {
    Image<GRAY_32S> integral_image_squared;
    ov::image::ops::integral::sqrIntegral(image, integral_image, integral_image_squared);
    cascade.classify(integral_image, integral_image_squared, nullptr, result, true);
  } else {
    Image<GRAY_64F> integral_image_squared;
    ov::image::ops::integral::sqrIntegral(image, integral_image, integral_image_squared);
    cascade.classify(integral_image, integral_image_squared, nullptr, result, true);
  }
  // Groups beyond the last label all share it; the count still says how many there were.
  const int groups = ov::image::ops::cv::labelMarkers(1, kLastGroupLabel, 0, result, result.rect());
  count = static_cast<std::uint32_t>(groups);
  return count <= kLastGroupLabel;
}

} // namespace ov_ks_fsv2::facedetector
