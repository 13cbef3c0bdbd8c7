/*
 * Ranks face results by how many raw results support them and copies out the confident ones whose
 * trail reaches the current time.
 */
#include "posekit/facedetection/FaceResultSelection.h"

#include <algorithm>

namespace ov_ks_fsv2::facedetector {

bool faceResultPrecedes(const FaceResult& a, const FaceResult& b) noexcept
{
  if (a.raw_result_count != b.raw_result_count)
    return a.raw_result_count > b.raw_result_count;
  return a.face_count < b.face_count;
}

void currentFaceResults(const FaceResultMap& face_results,
                        const ov::timer::PreciseTimeValue& current_time, float min_confidence,
                        std::vector<FaceResult>& output)
{
  for (const auto& entry : face_results) {
    const FaceResult& result = entry.second.first;
    if (result.confidence < static_cast<double>(min_confidence))
      continue;
    // A trail entry has to compare equal to current_time; a nearby time does not count, and an
    // empty trail gives false.
    const bool in_current_frame =
        std::any_of(result.trail.begin(), result.trail.end(),
                    [&](const auto& pose_at) { return pose_at.second == current_time; });
    if (in_current_frame)
      output.push_back(result);
  }
}

} // namespace ov_ks_fsv2::facedetector
