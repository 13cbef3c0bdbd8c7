#pragma once
// From the face groups of a multi-frame search to one face result per face
// count: every group is fitted and given a face count, groups that received
// the same count are fitted together, and face results that are one face seen
// under two counts are merged into the smaller count. Two results seen
// together in two frames are different faces and never merge.
//
// The motion-model fit and the motion consistency test are the detector's;
// they come in through FaceResultFitter. Run on the searching thread.

#include "posekit/facedetection/FaceResultSelection.h"
#include "posekit/facedetection/RawResultGrouping.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace ov_ks_fsv2::facedetector {

class FaceCountConfidence;
class FaceCounter;
struct FrameResult;

/// The detector's motion models, as the merging uses them.
struct FaceResultFitter
{
  /// Fits a fresh face result to a face group (pose, trail, motion model, raw result count);
  /// false when the fit failed and the result is not to be used.
  std::function<bool(const FaceGroup& face_group, FaceResult& face_result)> fit;
  /// Whether the motion of face_result_a explains the raw results of face_group_b (the group of
  /// face_result_b) within max_ratio.
  std::function<bool(const FaceResult& face_result_a, const FaceResult& face_result_b,
                     const FaceGroup& face_group_b, double max_ratio)>
      isMotionConsistent;
};

/// Clears face_results and fills it with one entry per face count: each group in increasing
/// label is fitted and given a face count by the vote of its raw results (a new one from
/// `counter` when none carries one); groups given a count that an earlier group already has are
/// fitted together with all of them, their raw results taking the first group's label. A group
/// whose fit fails is dropped (a failed joint fit keeps the earlier groups' result).
/// - checks: "face_count_group_map[face_result.face_count].size() == 1", "groups.size() > 1",
///   "!to_be_merged_face_group.empty()".
void initialFaceResults(const FaceGroups& groups_by_label, std::vector<FrameResult>& frame_results,
                        const FaceResultFitter& fitter, FaceCounter& counter,
                        const FaceCountConfidence& confidence, FaceResultMap& face_results);

/// Tries every pair of face counts once, the smaller first, in increasing order (a count merged
/// away earlier is skipped; one that absorbed another goes on with the merged result).
/// - checks: "face_result_pair.first == face_result_pair.second.first.face_count",
///   "std::unique(face_counts.begin(), face_counts.end()) == face_counts.end()".
void mergeFaceResults(std::vector<FrameResult>& frame_results, const FaceResultFitter& fitter,
                      const FaceCountConfidence& confidence, FaceResultMap& face_results);

/// Merges the entry of face_count1 into that of face_count0 when both exist, at least one has
/// a trail of two frames or more, they share fewer than two frame times, one's motion explains
/// the other's raw results within a ratio of 4, and the result fitted to both groups explains
/// each within 1.414. The merged result and all its raw results take face_count0 and the
/// smaller (as unsigned) of the two groups' first labels.
/// - requires: "face_count0 < face_count1";
/// - checks: "!face_group0.empty()", "!face_group1.empty()".
void tryMergeFaceResults(std::uint32_t face_count0, std::uint32_t face_count1,
                         std::vector<FrameResult>& frame_results, const FaceResultFitter& fitter,
                         const FaceCountConfidence& confidence, FaceResultMap& face_results);

} // namespace ov_ks_fsv2::facedetector
