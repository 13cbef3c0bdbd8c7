#pragma once
// The settings of the level-0 face detector. The version-2 face searcher
// builds them from its algorithm settings; the detector checks them with
// checkFaceDetectorSettings, resizes its temporal buffers when the window
// length changes and keeps a copy. Plain value.

#include "posekit/facedetection/RangeBounds.h"
#include "posekit/foundation/PreciseTimeValue.h"

#include <cstdint>

namespace ov_ks_fsv2::facedetector {

struct FaceDetectorSettings
{
  /// Clustering tolerance of the raw-result segmentation, relative to the image size.
  double epsilon_2d_clustering = 0.01;
  /// Raw responses that a face group needs in at least one frame.
  std::uint32_t min_raw_responses_per_face = 5;
  /// Frames of the temporal window: the capacity of the frame-result cache and of the face
  /// history.
  std::uint32_t number_of_frames_temporal_filtering = 10;
  /// Cached frames a search needs before it computes face results.
  std::uint32_t min_number_of_used_frames_temporal_filtering = 2;
  /// Longest time span of the frame-result cache; 0 sets no limit.
  ov::timer::PreciseTimeValue max_temporal_filtering_period;
  /// Weight, 0 to 1, of the motion prediction against the current pose.
  double motion_prediction_factor = 0.25;
  /// Enlargement, at least 1, of the search regions around known faces.
  double motion_search_factor = 1.5;
  /// Whether the motion detector restricts where a full-frame search looks.
  bool search_update_motion_detection = false;
  /// Depth ratio above which a face group's raw results, sorted by depth, part into scales for
  /// the fit of the face's pose (ScaleClusters.h); 0 fits every raw result of the group, as
  /// grouped by image position alone. The detector's depth grid steps by 1.1, so 1.25 parts
  /// the group where two grid depths or more in a row hold none of its raw results.
  double depth_fit_scale_gap = 1.25;
  /// How far the depth grid and the motion models' depth range reach (RangeBounds.h):
  /// smallest_detectable_face for the range bounds' 24-pixel far end alone.
  ov::facesearch::SearchFarEnd search_far_end = ov::facesearch::kDefaultSearchFarEnd;
  /// Pyramid levels by which each detection image starts finer than the level that halves the
  /// frame nearest to its size (makeDetectionImage, never finer than the frame itself). The
  /// pyramid's Gauss 5 x 5 steps blur more than the frames the level-0 model's cascade was made
  /// for, which its makers resize linearly without a prefilter: on small, blurred or
  /// low-contrast faces fewer windows then pass its last stages than a face group needs. One
  /// level finer halves the blur of the last step; 0 starts from the nearest level itself.
  std::uint32_t finer_detection_levels = 1;
};

/// The checks of the detector's setSettings, in this order (counts compared unsigned):
/// "settings.epsilon_2d_clustering > 0", "settings.min_raw_responses_per_face > 0",
/// "settings.number_of_frames_temporal_filtering > 0",
/// "settings.min_number_of_used_frames_temporal_filtering <=
/// settings.number_of_frames_temporal_filtering", "settings.max_temporal_filtering_period >= 0",
/// "settings.motion_prediction_factor >= 0", "settings.motion_prediction_factor <= 1",
/// "settings.motion_search_factor >= 1" and "settings.depth_fit_scale_gap == 0 ||
/// settings.depth_fit_scale_gap > 1"; the first that fails throws its precondition failure.
void checkFaceDetectorSettings(const FaceDetectorSettings& settings);

} // namespace ov_ks_fsv2::facedetector
