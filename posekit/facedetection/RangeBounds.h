#pragma once
// The depths at which a face can be found in an image: from a lens (or an
// image's transform chain) and an image size, the nearest depth at which a
// face fills the image and the farthest at which it is still as large as the
// smallest face the detector finds. Depths are camera-frame z in metres.
//
// Two reference face widths: 0.105 m for the range bounds, 0.0865 m for
// turning a detected face width into a depth. The depths a tracker searches may
// reach farther than the range bounds (SearchFarEnd). Reentrant.

#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <utility>

namespace ov::image::coords {
class ImageTransformChain;
class LensParameters;
} // namespace ov::image::coords

namespace ov::facesearch {

/// The smallest face the detector finds: (24 columns, 20 rows).
ov::vector::iVector2 smallestFaceSizePixels();

/// The depth at which a face `face_width` pixels wide (0.0865 m) is seen next to the optical
/// axis. The lens form builds the chain of the lens first.
/// - requires: "l_size.maxElement() > 0" (a width above 0).
double lFaceWidthToZ(std::uint32_t face_width, const ov::image::coords::ImageTransformChain& chain);
double lFaceWidthToZ(std::uint32_t face_width, const ov::image::coords::LensParameters& lens);

/// (min_range, max_range): the depth at which a 0.105 m face fills the image across or down,
/// whichever is nearer, and the depth at which it is 24 pixels across or down, whichever is
/// nearer (24, not the 20 rows of the smallest face).
/// - requires: "image_size.allElemsGreaterEqualThan(smallestFaceSizePixels())";
/// - ensures: "min_range <= max_range" (a postcondition failure otherwise).
std::pair<double, double> findRangeBounds(const ov::vector::iVector2& image_size,
                                          const ov::image::coords::ImageTransformChain& chain);
std::pair<double, double> findRangeBounds(const ov::vector::iVector2& image_size,
                                          const ov::image::coords::LensParameters& lens);

/// How far the depths that a tracker searches and accepts reach; the near end is always that of
/// findRangeBounds.
enum class SearchFarEnd
{
  /// findRangeBounds' far end: a 0.105 m face 24 pixels across or down.
  smallest_detectable_face,
  /// The farther of that and the far end of the default tracking range (the depth at which a
  /// 0.0865 m face spans image width / 16 pixels), so that the limits hold the default range.
  /// With a focal length of the image width the default range ends at 1.38 m at every size and
  /// the 24-pixel end at 0.70 m at 160 × 120, at 1.40 m from 320 pixels wide up (so only images
  /// narrower than 317 pixels reach farther). The level-0 cascade finds a 0.105 m face down to
  /// about 13 pixels wide; the detector skips the depths at which its window no longer fits.
  default_tracking_range,
};

/// What the engine's range limits, the ovHTGetTrackingRangeBounds of the C interface and the
/// level-0 detector's depth grid use.
inline constexpr SearchFarEnd kDefaultSearchFarEnd = SearchFarEnd::default_tracking_range;

/// The depth at which a 0.0865 m face spans image_width / 16 pixels (integer division): the far
/// end of the default tracking range.
/// - requires: "l_size.maxElement() > 0" (an image at least 16 pixels wide).
double defaultTrackingRangeFarEnd(int image_width, const ov::image::coords::ImageTransformChain& chain);
double defaultTrackingRangeFarEnd(int image_width, const ov::image::coords::LensParameters& lens);

/// findRangeBounds with the far end that `far_end` says.
/// - requires and ensures what findRangeBounds does.
std::pair<double, double> searchRangeBounds(const ov::vector::iVector2& image_size,
                                            const ov::image::coords::ImageTransformChain& chain,
                                            SearchFarEnd far_end);
std::pair<double, double> searchRangeBounds(const ov::vector::iVector2& image_size,
                                            const ov::image::coords::LensParameters& lens,
                                            SearchFarEnd far_end);

namespace detail {
/// The depth at which an object c_size metres wide is seen l_size pixels wide (a purely
/// horizontal or purely vertical extent) next to the optical axis.
/// - requires, in order: "c_size > 0", "l_size.minElement() == 0", "l_size.maxElement() > 0".
double lSizeToZ(const ov::image::coords::ImageTransformChain& chain,
                const ov::vector::iVector2& l_size, double c_size);
} // namespace detail

} // namespace ov::facesearch
