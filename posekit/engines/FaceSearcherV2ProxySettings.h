#pragma once
// ov::engine::FaceSearcherV2ProxySettings: the tuning settings of the
// version-2 face searcher as one parameter group, and the choice of its
// coefficient set among the installed model bundles of the face search
// ("facesearchv2").
//
// "coefficient_set" lists the variant names of the level-0 bundles, in the
// bundle list's order, each with its position as value; "default" is chosen
// when installed, else the first. Without a level-0 bundle its only entry is
// {"<no coefficients found>", -1}. The bundle list is read once, at
// construction.
//
// Coupling, kept after every change: "min_used_number_of_frames_temporal_filtering"
// never exceeds "number_of_frames_temporal_filtering".
//
// `settingsChanged` is false after construction and set by every change; the
// face searcher processor applies the settings at its next frame and clears
// it.
//
// Threading: one recursive mutex for the group, shared with its parameters.
// Not copyable; shared by handle.

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/ResourceBundleInfo.h"
#include "posekit/foundation/String.h"

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace ov::facesearchv2 {
class FaceSearcherV2AlgorithmSettings;
}

namespace ov::engine {

class FaceSearcherV2ProxySettings : public Property::ParameterParent
{
public:
  /// The seven thread counts, in the order of their parameters.
  static constexpr std::size_t kThreadCounts = 7;
  /// The entry of "coefficient_set" when no level-0 bundle is installed.
  static constexpr const char* kNoCoefficients = "<no coefficients found>";

  /// Every parameter with its default, the thread counts bounded by 0 and the OpenMP
  /// run time's maximum thread count, the coefficient sets of the installed bundles;
  /// `settingsChanged` false.
  FaceSearcherV2ProxySettings();
  ~FaceSearcherV2ProxySettings() override;

  /// "epsilon_2d_clustering_fd": 0.01 in 0.001 to 0.05.
  Property::ParamFloat& epsilon2dClustering() { return _epsilon_2d_clustering; }
  /// "min_raw_responses_per_face_fd": 5 in 1 to 20.
  Property::ParamInt& minRawResponsesPerFace() { return _min_raw_responses_per_face; }
  /// "motion_prediction_factor_fd": 0.25 in 0 to 1; "motion_search_factor_fd": 1.5 in 1 to 4.
  Property::ParamFloat& motionPredictionFactor() { return _motion_prediction_factor; }
  Property::ParamFloat& motionSearchFactor() { return _motion_search_factor; }
  /// "search_update_motion_detection": true.
  Property::ParamBool& searchUpdateMotionDetection() { return _search_update_motion_detection; }
  /// "number_of_frames_temporal_filtering": 10 in 1 to 30.
  Property::ParamInt& framesTemporalFiltering() { return _frames_temporal_filtering; }
  /// "min_used_number_of_frames_temporal_filtering": 2 in 1 to 30.
  Property::ParamInt& minUsedFramesTemporalFiltering() { return _min_used_frames_temporal_filtering; }
  /// "max_temporal_filtering_period" (seconds): 0 in 0 to 5.
  Property::ParamFloat& maxTemporalFilteringPeriod() { return _max_temporal_filtering_period; }
  /// "disable_gpu_acceleration": true; "strict": false.
  Property::ParamBool& disableGpuAcceleration() { return _disable_gpu_acceleration; }
  Property::ParamBool& strict() { return _strict; }
  Property::ParamEnum& coefficientSet() { return _coefficient_set; }
  /// "OpenMP threads for ...": 1 each.
  Property::ParamInt& threadCount(std::size_t n) { return _thread_counts.at(n); }
  /// "track_full_frame_restart_interval" (seconds): 2 in 1 to 300.
  Property::ParamInt& trackFullFrameRestartInterval() { return _track_full_frame_restart_interval; }

  /// A new record of the settings, the periods as time values.
  std::shared_ptr<ov::facesearchv2::FaceSearcherV2AlgorithmSettings> algorithmSettings();
  /// The installed bundles (every level) of the selected variant, in list order; none when
  /// nothing is selected.
  std::vector<ov::io::ResourceBundleInfo> selectedCoefficientSet();
  /// The model selection text of the selected variant: every installed bundle of it as
  /// "<library>_<group>=<variant>", joined with ";"; empty when none is selected.
  ov::string::String modelSelection();

  bool settingsChanged() const { return _settings_changed.load(); }
  void setSettingsChanged(bool changed) { _settings_changed.store(changed); }

  /// Keeps the coupling, then sets `settingsChanged`.
  void notifyParameterChanged(Property::ParameterBase* parameter) override;

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

private:
  void loadCoefficientSets();
  std::optional<ov::string::String> selectedVariant();

  // Before the parameters: destroyed after them.
  ov::thread::Mutex _mutex;
  std::atomic<bool> _settings_changed{false};
  std::vector<ov::io::ResourceBundleInfo> _bundles;
  Property::ParamFloat _epsilon_2d_clustering;
  Property::ParamInt _min_raw_responses_per_face;
  Property::ParamFloat _motion_prediction_factor;
  Property::ParamFloat _motion_search_factor;
  Property::ParamBool _search_update_motion_detection;
  Property::ParamInt _frames_temporal_filtering;
  Property::ParamInt _min_used_frames_temporal_filtering;
  Property::ParamFloat _max_temporal_filtering_period;
  Property::ParamBool _disable_gpu_acceleration;
  Property::ParamBool _strict;
  Property::ParamEnum _coefficient_set;
  std::array<Property::ParamInt, kThreadCounts> _thread_counts;
  Property::ParamInt _track_full_frame_restart_interval;
};

} // namespace ov::engine
