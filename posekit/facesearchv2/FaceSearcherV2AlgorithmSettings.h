#pragma once
// The tuning settings of the version-2 face searcher: the level-0 detector's
// clustering and temporal filtering, strict validation, the choice of detector
// adaptor, the process-wide thread counts of the parallel loops and the
// tracking restart interval. Plain value behind the shared settings handle.

#include "posekit/facedetection/FaceSearcherAlgorithmSettings.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/foundation/String.h"

#include <memory>

namespace ov::facesearchv2 {

/// The fields, as a plain copyable record (the settings handle itself is not copyable).
struct FaceSearcherV2SettingsFields
{
  double epsilon_2d_clustering = 0.01;
  int min_raw_responses_per_face = 5;
  double motion_prediction_factor = 0.25;
  double motion_search_factor = 1.5;
  int number_of_frames_temporal_filtering = 10;
  /// Also the number of consecutive full searches after which tracking starts.
  int min_number_of_used_frames_temporal_filtering = 2;
  ov::timer::PreciseTimeValue max_temporal_filtering_period{0.0};
  bool search_update_motion_detection = false;
  /// Validate level-1 results by the openness of both eyes.
  bool strict = false;
  double min_validation_eye_confidence = 0.6;
  bool disable_gpu_acceleration = true;
  int omp_threads_face_detector_search = 2;
  int omp_threads_face_detector_search_frames = 2;
  int omp_threads_level1_search = 2;
  int omp_threads_level1_search_single_frame = 2;
  int omp_threads_detect_features = 2;
  int omp_threads_pose_shape_optimiser = 2;
  int omp_threads_segmentation = 2;
  /// Longest time tracking goes on before a full search.
  ov::timer::PreciseTimeValue track_full_frame_restart_interval{2.0};
};

class FaceSearcherV2AlgorithmSettings final : public ov::facesearch::FaceSearcherAlgorithmSettings,
                                              public FaceSearcherV2SettingsFields
{
public:
  FaceSearcherV2AlgorithmSettings() = default;

  /// A new settings object with every field copied.
  std::shared_ptr<ov::facesearch::FaceSearcherAlgorithmSettings> clone() const override;
};

/// The library part of the version-2 face search's model bundle names: "facesearchv2".
ov::string::String faceSearcherV2LibraryName();

} // namespace ov::facesearchv2
