/*
 * Turns pixel extents into camera depths by comparing the ray along the optical axis with the ray
 * a given number of pixels beside it. The lSizeToZ function holds the geometry, and the other
 * depth functions reach it with a fixed metric face width and a pixel extent. findRangeBounds
 * yields the near and far ends, and searchRangeBounds may push the far end outward. The lens
 * overloads build a chain and forward to the chain overloads. No state is kept between calls.
 */
#include "posekit/facedetection/RangeBounds.h"

#include "posekit/foundation/PreconditionText.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"

#include <algorithm>
#include <cmath>

namespace ov::facesearch {

namespace {
constexpr double kRangeFaceWidth = 0.105;
constexpr double kDetectedFaceWidth = 0.0865;
constexpr int kSmallestDetectableFace = 24;
constexpr int kDefaultFarEndWidthDivisor = 16;
} // namespace

ov::vector::iVector2 smallestFaceSizePixels()
{
  return ov::vector::iVector2(24, 20);
}

double detail::lSizeToZ(const ov::image::coords::ImageTransformChain& chain,
                        const ov::vector::iVector2& l_size, double c_size)
{
  OV_PRECONDITION(c_size > 0);
  // With the next check this leaves exactly one non-zero, positive component, so the extent runs
  // along a single image axis.
  OV_PRECONDITION_TEXT(std::min(l_size[0], l_size[1]) == 0, "l_size.minElement() == 0");
  OV_PRECONDITION_TEXT(std::max(l_size[0], l_size[1]) > 0, "l_size.maxElement() > 0");
  const ov::vector::dVector2 p0 = chain.p_from_c(ov::vector::dVector3(0.0, 0.0, 1.0));
  const ov::vector::dVector2 p1(p0[0] + l_size[0], p0[1] + l_size[1]);
  ov::vector::dVector3 d = chain.c_dir_p(p1);
  // Scaling the ray to unit depth and taking away the axis point (0, 0, 1) leaves the sideways
  // offset that the pixels span at depth 1. An object of c_size spans the same pixels at c_size /
  // offset. For an undistorted lens with a focal length of 640 pixels, 64 pixels give an offset of
  // 0.1, so 0.0865 m lies at 0.865 m.
  d /= std::fabs(d[2]);
  d[2] -= 1.0;
  return c_size / d.length();
}

double lFaceWidthToZ(std::uint32_t face_width, const ov::image::coords::ImageTransformChain& chain)
{
  // Widths beyond the int range are no image's; they saturate rather than wrap negative.
  const int width = static_cast<int>(std::min<std::uint32_t>(face_width, 0x7FFFFFFFu));
  return detail::lSizeToZ(chain, ov::vector::iVector2(width, 0), kDetectedFaceWidth);
}

double lFaceWidthToZ(std::uint32_t face_width, const ov::image::coords::LensParameters& lens)
{
  return lFaceWidthToZ(face_width, ov::image::coords::ImageTransformChain(lens));
}

std::pair<double, double> findRangeBounds(const ov::vector::iVector2& image_size,
                                          const ov::image::coords::ImageTransformChain& chain)
{
  const ov::vector::iVector2 smallest = smallestFaceSizePixels();
  OV_PRECONDITION_TEXT(image_size[0] >= smallest[0] && image_size[1] >= smallest[1],
                       "image_size.allElemsGreaterEqualThan(smallestFaceSizePixels())");
  using ov::vector::iVector2;
  // Fewer pixels mean a greater depth, so the smaller result belongs to the axis with the wider
  // view. At 640 × 480 with a focal length of 640 pixels the candidates are 0.105 m across and
  // 0.14 m down, giving 0.105 m.
  const double min_range =
      std::min(detail::lSizeToZ(chain, iVector2(image_size[0], 0), kRangeFaceWidth),
               detail::lSizeToZ(chain, iVector2(0, image_size[1]), kRangeFaceWidth));
  const double max_range =
      std::min(detail::lSizeToZ(chain, iVector2(kSmallestDetectableFace, 0), kRangeFaceWidth),
               detail::lSizeToZ(chain, iVector2(0, kSmallestDetectableFace), kRangeFaceWidth));
  // The size check does not imply this by itself: an image may be 20 to 23 rows high while the far
  // end uses 24 pixels on both axes.
  OV_POSTCONDITION(min_range <= max_range);
  return {min_range, max_range};
}

std::pair<double, double> findRangeBounds(const ov::vector::iVector2& image_size,
                                          const ov::image::coords::LensParameters& lens)
{
  return findRangeBounds(image_size, ov::image::coords::ImageTransformChain(lens));
}

double defaultTrackingRangeFarEnd(int image_width, const ov::image::coords::ImageTransformChain& chain)
{
  // Negative widths become 0 before the unsigned cast, and a quotient of 0 fails the extent check
  // in lSizeToZ.
  return lFaceWidthToZ(static_cast<std::uint32_t>(std::max(image_width, 0) / kDefaultFarEndWidthDivisor),
                       chain);
}

double defaultTrackingRangeFarEnd(int image_width, const ov::image::coords::LensParameters& lens)
{
  return defaultTrackingRangeFarEnd(image_width, ov::image::coords::ImageTransformChain(lens));
}

std::pair<double, double> searchRangeBounds(const ov::vector::iVector2& image_size,
                                            const ov::image::coords::ImageTransformChain& chain,
                                            SearchFarEnd far_end)
{
  // Runs first because its size check guarantees at least 24 columns, so the division by 16 below
  // yields at least 1 pixel.
  std::pair<double, double> bounds = findRangeBounds(image_size, chain);
  if (far_end == SearchFarEnd::default_tracking_range)
    bounds.second = std::max(bounds.second, defaultTrackingRangeFarEnd(image_size[0], chain));
  return bounds;
}

std::pair<double, double> searchRangeBounds(const ov::vector::iVector2& image_size,
                                            const ov::image::coords::LensParameters& lens,
                                            SearchFarEnd far_end)
{
  return searchRangeBounds(image_size, ov::image::coords::ImageTransformChain(lens), far_end);
}

} // namespace ov::facesearch
