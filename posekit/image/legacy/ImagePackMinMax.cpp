/*
 * Finds the extreme pixels of a 16-bit image and their positions with a single primitive call;
 * maxValue runs that same search and keeps the greatest value.
 */
#include "posekit/image/legacy/ImagePackMinMax.h"

#include "posekit/image/detail/OlderFailures.h"
#include "posekit/image/primitives/Statistics.h"

namespace ImagePack {

std::pair<std::uint16_t, std::uint16_t> minmax(const Image<std::uint16_t>& image,
                                               ov::vector::iVector2& min_pos,
                                               ov::vector::iVector2& max_pos)
{
  std::uint16_t lo = 0;
  std::uint16_t hi = 0;
  std::int32_t lo_x = 0, lo_y = 0, hi_x = 0, hi_y = 0;
  OV_OLDER_IMAGE_CHECK_STATUS(ov::image::primitives::minMaxIndx16u(image.row(0), image.stepBytes(),
                                                                   image.width(), image.height(),
                                                                   lo, hi, lo_x, lo_y, hi_x, hi_y));
  // Written after the status check, so a failure that raises leaves the caller's positions as they
  // were.
  min_pos = ov::vector::iVector2(lo_x, lo_y);
  max_pos = ov::vector::iVector2(hi_x, hi_y);
  return {lo, hi};
}

std::uint16_t maxValue(const Image<std::uint16_t>& image)
{
  // minmax has to be given both positions; they are dropped here.
  ov::vector::iVector2 min_pos;
  ov::vector::iVector2 max_pos;
  return minmax(image, min_pos, max_pos).second;
}

} // namespace ImagePack
