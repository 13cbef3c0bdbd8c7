/*
 * Scales a frame so that faces at one depth match a fixed-size cascade window, then scans it and
 * counts the accepted groups. makeDetectionImage projects the object's width at that depth to get
 * the scale, picks a pyramid level no coarser than needed and resizes it. classifyDetectionImage
 * builds the integral images, has the cascade write `result` and relabels `result` in place. The
 * intermediate images live in DetectionBuffers, so scans that run at once each need their own set.
 */
#include "posekit/facedetection/DetectionImage.h"

#include "posekit/image/Image.h"
#include "posekit/image/ops/Integral.h"
#include "posekit/image/ops/LabelMarkers.h"
#include "posekit/image/ops/Resize.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/learning/ImageClassificationCascade.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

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
  // The product is formed in 64 bits so that large sides cannot wrap. At the limit, 32767 pixels ·
  // 255² = 2,130,674,175, just under the 32-bit maximum of 2,147,483,647.
  return static_cast<std::int64_t>(size[0]) * size[1] < 32768;
}

bool makeDetectionImage(const ov::image::ImagePyramid& pyramid, double z,
                        const ov::learning::cascade::ImageClassificationCascadeData& cascade,
                        std::uint32_t finer_levels, Image<GRAY_8U>& output)
{
  const std::shared_ptr<const ov::image::ImageBase> source = pyramid.sourceImage();
  const auto& chain = source->transformChain();
  const double half_width = cascade.object_size[0] / 2;
  // The two points are the ends of a segment centred on the camera axis at depth z, so d is the
  // width measured there and serves for the whole frame.
  const ov::vector::dVector2 left = chain.p_from_c(ov::vector::dVector3(-half_width, 0.0, z));
  const ov::vector::dVector2 right = chain.p_from_c(ov::vector::dVector3(half_width, 0.0, z));
  const double d = (right - left).length();
  const double g = cascade.window_size[0];
  // Negated so that a NaN width fails too. Past this line scale is at least 1, so `nearest` is not
  // negative and its cast to unsigned below keeps its value.
  if (!(g <= d))
    return false;
  const double scale = d / g;
  const int nearest = static_cast<int>(std::floor(std::log2(scale)));
  // With d = 100 and g = 20 the scale is 5 and `nearest` 2; one finer level gives level 1, leaving
  // a linear shrink of 2.5. The minimum stops at level 0 when more finer levels are asked for than
  // exist.
  const int level =
      nearest - static_cast<int>(std::min(finer_levels, static_cast<std::uint32_t>(nearest)));
  const double cols = std::trunc(source->cols() / scale);
  const double rows = std::trunc(source->rows() / scale);
  // Tested before `output` is touched. A 640 × 480 source at scale 25 becomes 25 × 19, too low for
  // a window of 20.
  if (g > cols || g > rows)
    return false;
  // The level scales both axes alike: the rows halved as often as the columns, so that the
  // resize after it shrinks both by the same factor.
  const ov::image::ConstImagePtr<GRAY_8U> level_image =
      pyramid.imageY800(ov::vector::iVector2(level, level), 0);
  output.resize(ov::vector::iVector2(static_cast<int>(cols), static_cast<int>(rows)));
  ov::image::ops::geom::resize(*level_image, output, ov::image::ops::InterpolationMode::linear());
  return true;
}

DetectionBuffers::DetectionBuffers()
{
  // Base pointers let one loop cover images of different pixel types. An image added to the struct
  // must be added here too, or it will not keep its memory.
  for (ov::image::ImageBase* image : std::initializer_list<ov::image::ImageBase*>{
           &level, &region, &result, &integral, &squared_32, &squared_64, &variance})
    image->setKeepsOwnMemory(true);
}

bool classifyDetectionImage(const ov::learning::cascade::ImageClassificationCascade& cascade,
                            const Image<GRAY_8U>& image, Image<GRAY_8U>& result,
                            std::uint32_t& count)
{
  // These buffers last for one call; repeated scans reuse memory through the overload below.
  DetectionBuffers buffers;
  return classifyDetectionImage(cascade, image, result, count, buffers);
}

bool classifyDetectionImage(const ov::learning::cascade::ImageClassificationCascade& cascade,
                            const Image<GRAY_8U>& image, Image<GRAY_8U>& result,
                            std::uint32_t& count, DetectionBuffers& buffers)
{
  // 160 × 120 = 19200 pixels takes the integer path, 320 × 240 = 76800 the double one.
  if (detail::squaredIntegralFits32Bits(image.size())) {
    ov::image::ops::integral::sqrIntegral(image, buffers.integral, buffers.squared_32);
    cascade.classify(buffers.integral, buffers.squared_32, nullptr, result, true,
                     &buffers.variance);
  } else {
    ov::image::ops::integral::sqrIntegral(image, buffers.integral, buffers.squared_64);
    cascade.classify(buffers.integral, buffers.squared_64, nullptr, result, true,
                     &buffers.variance);
  }
  // Groups beyond the last label all share it; the count still says how many there were.
  const int groups = ov::image::ops::cv::labelMarkers(1, kLastGroupLabel, 0, result, result.rect());
  count = static_cast<std::uint32_t>(groups);
  // With 300 groups, `count` is 300 and the answer false, although `result` and `count` are
  // already written.
  return count <= kLastGroupLabel;
}

} // namespace ov_ks_fsv2::facedetector
