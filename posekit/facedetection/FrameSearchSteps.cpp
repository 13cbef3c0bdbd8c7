/*
 * Unites overlapping search rectangles in place, and takes a vote on the response byte around a
 * face centre; the two functions are independent.
 */
#include "posekit/facedetection/FrameSearchSteps.h"

#include <boost/math/special_functions/round.hpp>

#include <algorithm>
#include <array>
#include <cstddef>

namespace ov_ks_fsv2::facedetector {

void mergeRegions(std::vector<ov::geom::iRect2D>& regions)
{
  const std::size_t n = regions.size();
  std::vector<bool> present(n, true);
  for (std::size_t i = 0; i < n; ++i) {
    if (!present[i])
      continue;
    // One pass can leave overlaps. With x spans 0 to 10, 20 to 30 and 5 to 25 in the same rows,
    // the first skips the second, then absorbs the third and spans 0 to 25; the second, already
    // passed, stays.
    for (std::size_t j = i + 1; j < n; ++j) {
      if (present[j] && regions[i].intersects(regions[j])) {
        regions[i].unite(regions[j]);
        present[j] = false;
      }
    }
  }
  std::size_t kept = 0;
  // Compacts in place: kept never exceeds i, so no unread region is overwritten.
  for (std::size_t i = 0; i < n; ++i)
    if (present[i])
      regions[kept++] = regions[i];
  regions.resize(kept);
}

std::uint8_t faceLabelUnder(const ov::image::Image<ov::image::GRAY_8U>& response_map,
                            const ov::vector::dVector2& centre)
{
  // Held in 64 bits so that adding or subtracting 1 at the ends of the int range cannot overflow.
  const std::int64_t cx = boost::math::iround(centre.x());
  const std::int64_t cy = boost::math::iround(centre.y());
  std::array<int, 256> counts{};
  bool inside = false;
  for (std::int64_t dx = -1; dx <= 1; ++dx) {
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
      const std::int64_t x = cx + dx;
      const std::int64_t y = cy + dy;
      if (x < 0 || y < 0 || x >= response_map.cols() || y >= response_map.rows())
        continue;
      ++counts[response_map.rowPointer(static_cast<int>(y))[x]];
      inside = true;
    }
  }
  if (!inside)
    return 0;
  // max_element keeps the first of equal counts: the smallest byte.
  return static_cast<std::uint8_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
}

} // namespace ov_ks_fsv2::facedetector
