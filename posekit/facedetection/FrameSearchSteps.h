#pragma once
// Two steps of the level-0 detector's single-frame searches: the regions of a
// full-frame search, overlapping ones united before the scan so that no window
// is scanned twice for one roll and depth, and the response region under a
// predicted face centre. Reentrant.

#include "posekit/image/Image.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <vector>

namespace ov_ks_fsv2::facedetector {

/// Unites overlapping regions in one pass: for i from the first and, inside, every j after it,
/// region i absorbs region j (which goes) when both are still present and share a pixel
/// (regions that only touch along an edge share none). A region grown so is compared only with
/// the regions after the current j. The regions left keep their order.
void mergeRegions(std::vector<ov::geom::iRect2D>& regions);

/// The response byte that most of the 3 × 3 neighbourhood of `centre` (a pixel of the map, each
/// coordinate rounded halves away from zero) holds, the smallest byte among equal counts;
/// neighbours outside the map are not counted (so a centre on a corner counts four), and 0
/// when none is inside.
/// - throws boost::math::rounding_error ("Value %1% can not be represented in the target
///   integer type.") for a coordinate beyond the int range.
std::uint8_t faceLabelUnder(const ov::image::Image<ov::image::GRAY_8U>& response_map,
                            const ov::vector::dVector2& centre);

} // namespace ov_ks_fsv2::facedetector
