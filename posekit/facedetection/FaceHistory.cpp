/*
 * Reduces one step's face results to poses and face counts and moves that list into the ring as
 * the newest step.
 */
#include "posekit/facedetection/FaceHistory.h"

#include "posekit/facedetection/FaceResult.h"

namespace ov_ks_fsv2::facedetector {

void pushFaceHistory(const std::vector<FaceResult>& face_results, FaceHistory& history)
{
  FaceHistory::Step step;
  step.reserve(face_results.size());
  for (const FaceResult& result : face_results)
    step.push_back({result.pose, result.face_count});
  history.push(std::move(step));
}

} // namespace ov_ks_fsv2::facedetector
