#pragma once
// The settings of the version-1 motion detector (MotionDetectorV1.h), with
// their defaults.

#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>

namespace ov_ks_fsv2::motiondetector {

struct MotionDetectorV1Settings
{
  /// Capacity of the frame cache.
  std::uint32_t max_number_of_cached_frames = 10;
  /// Fewest cached frames with which frames are differenced.
  std::uint32_t min_number_of_used_frames = 2;
  /// Minimum age of the cached frame the current one is compared with.
  ov::timer::PreciseTimeValue min_frame_difference_period =
      ov::timer::PreciseTimeValue::fromMicroseconds(100000);
  /// Patch width and height in source-image pixels.
  ov::vector::iVector2 min_patch_size = ov::vector::iVector2(24, 24);
  /// A patch has moved when the mean absolute difference over it is greater than this.
  std::uint8_t difference_threshold = 10;
  /// Two regions merge when the sum of their areas exceeds this fraction of their union's.
  double merge_area_ratio = 0.25;

  bool operator==(const MotionDetectorV1Settings& other) const;
};

} // namespace ov_ks_fsv2::motiondetector
