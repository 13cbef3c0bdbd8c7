/*
 * Tests detector settings one precondition at a time and stops at the first that fails, so each
 * line may count on the earlier ones.
 */
#include "posekit/facedetection/FaceDetectorSettings.h"

#include "posekit/foundation/ContractCheck.h"

namespace ov_ks_fsv2::facedetector {

void checkFaceDetectorSettings(const FaceDetectorSettings& settings)
{
  OV_PRECONDITION(settings.epsilon_2d_clustering > 0);
  OV_PRECONDITION(settings.min_raw_responses_per_face > 0);
  OV_PRECONDITION(settings.number_of_frames_temporal_filtering > 0);
  // Equal counts pass: a window of 10 may ask for all 10 frames, but 11 could never be cached.
  OV_PRECONDITION(settings.min_number_of_used_frames_temporal_filtering <=
                  settings.number_of_frames_temporal_filtering);
  OV_PRECONDITION(settings.max_temporal_filtering_period >= 0);
  OV_PRECONDITION(settings.motion_prediction_factor >= 0);
  OV_PRECONDITION(settings.motion_prediction_factor <= 1);
  OV_PRECONDITION(settings.motion_search_factor >= 1);
  // Exactly 0 switches the depth split off; otherwise 1.25 passes, while 1 and 0.5 fail.
  OV_PRECONDITION(settings.depth_fit_scale_gap == 0 || settings.depth_fit_scale_gap > 1);
}

} // namespace ov_ks_fsv2::facedetector
