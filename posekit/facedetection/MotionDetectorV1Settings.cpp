/*
 * Compares two sets of motion detector settings field by field; a newly added setting has to be
 * added here too, or a change to it goes unnoticed.
 */
#include "posekit/facedetection/MotionDetectorV1Settings.h"

namespace ov_ks_fsv2::motiondetector {

bool MotionDetectorV1Settings::operator==(const MotionDetectorV1Settings& other) const
{
  // The area ratio is compared exactly, without a tolerance.
  return max_number_of_cached_frames == other.max_number_of_cached_frames &&
         min_number_of_used_frames == other.min_number_of_used_frames &&
         min_frame_difference_period == other.min_frame_difference_period &&
         min_patch_size == other.min_patch_size &&
         difference_threshold == other.difference_threshold &&
         merge_area_ratio == other.merge_area_ratio;
}

} // namespace ov_ks_fsv2::motiondetector
