#pragma once
// Keeps the face search results of recent frames and picks the ones good
// enough to hand on. A face, told apart from others by its face count, is
// accepted once it has been seen over a minimum period: first the faces whose
// head pose lies within a pitch and yaw tolerance of a target pose, nearest
// the target first, then, after a longer period, every other face by its
// result closest to the target pose.
//
// The filter stores its own copies of the results it is given and hands out
// new copies, so neither side can change the other's results. Not
// synchronised: one thread at a time.

#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace ov::facesearch {

class FaceSearchFilter
{
public:
  struct Settings
  {
    /// The preferred head rotation in camera coordinates (w, x, y, z); facing the camera.
    ov::vector::dVector4 target_pose{1.0, 0.0, 0.0, 0.0};
    /// Largest accepted pitch and yaw away from the target, in degrees (strict).
    double pitch_tolerance_deg = 30.0;
    double yaw_tolerance_deg = 10.0;
    /// How long a face must have been seen before a result within the target pose is accepted.
    ov::timer::PreciseTimeValue min_period_to_accept_target_pose{1.0};
    /// How long a face must have been seen before its result closest to the target pose is
    /// accepted whatever its pose; also how long results are kept.
    ov::timer::PreciseTimeValue min_period_to_accept_non_target_pose{5.0};
  };

  FaceSearchFilter() = default;

  /// Validates and copies the settings; the stored results are kept. On a refusal nothing
  /// changes.
  /// requires, in this order: "settings.min_period_to_accept_target_pose >= 0",
  /// "settings.min_period_to_accept_non_target_pose >=
  /// settings.min_period_to_accept_target_pose", "settings.pitch_tolerance_deg >= 0",
  /// "settings.pitch_tolerance_deg <= 90", "settings.yaw_tolerance_deg >= 0",
  /// "settings.yaw_tolerance_deg <= 90"; then a unit target pose (the check condition
  /// "Unit norm error : " and the deviation).
  void setSettings(const Settings& settings);
  const Settings& settings() const noexcept { return _settings; }

  /// Stores copies of one frame's results under time (the frame's up time) when there are
  /// any, then drops the entries older than min_period_to_accept_non_target_pose before time.
  /// requires: "result && result->headOutputData && result->faceOutputData &&
  /// result->videoFrame" for every result, checked before anything is stored.
  void update(const ov::timer::PreciseTimeValue& time, const FaceSearcherResults& results);

  /// The results of the newest entry (the filter's own copies).
  /// requires: "!_results_queue.empty()".
  const FaceSearcherResults& lastResults() const;
  bool hasNoResults() const noexcept { return _results_queue.empty(); }
  void clear() noexcept { _results_queue.clear(); }

  /// New copies of the accepted results, best first: the faces within the target pose, by
  /// angle to the target and then depth; after them the faces seen long enough to be
  /// accepted whatever their pose, ordered the same way. Leaves the stored results alone.
  /// Returns results.
  FaceSearcherResults& pickBestSuitableResults(FaceSearcherResults& results) const;

private:
  struct StoredResults
  {
    ov::timer::PreciseTimeValue time;
    FaceSearcherResults results;
  };

  using ResultsPerFace = std::map<std::uint32_t, FaceSearcherResults>;

  void trimOldResults(const ov::timer::PreciseTimeValue& time);
  /// Every stored result by face count, each list from the oldest result to the newest.
  ResultsPerFace collectResultsPerFace() const;
  void applyMinPeriodForTargetPose(ResultsPerFace& faces) const;
  void applyMinPeriodForNonTargetPose(ResultsPerFace& faces) const;

  Settings _settings;
  std::deque<StoredResults> _results_queue;
};

} // namespace ov::facesearch
