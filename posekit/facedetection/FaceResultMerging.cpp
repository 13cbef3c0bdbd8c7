/*
 * Turns labelled face groups into one fitted result per face count, in two passes over a shared
 * map. initialFaceResults fills the map and joins groups that were given the same count;
 * mergeFaceResults then runs on that map and offers each pair of counts to tryMergeFaceResults.
 * Both passes fit a joined group into fresh objects first and replace the map entry only once the
 * fit has succeeded. Labels and face counts are also written back to the raw results in
 * frame_results, so these must be the frames that the groups index.
 */
#include "posekit/facedetection/FaceResultMerging.h"

#include "posekit/facedetection/FaceCountAssignment.h"
#include "posekit/facedetection/FrameResult.h"
#include "posekit/foundation/ContractCheck.h"

#include <algorithm>
#include <iterator>

namespace ov_ks_fsv2::facedetector {
namespace {

// Neither index is range-checked, so a group must not outlive a change of the frames or raw
// results it points into.
RawResult& rawResultAt(std::vector<FrameResult>& frame_results, const RawResultIndex& index)
{
  return frame_results[index.frame_index].raw_results[index.raw_result_index];
}

void relabel(const FaceGroup& group, int label, std::vector<FrameResult>& frame_results)
{
  for (const RawResultIndex& index : group)
    rawResultAt(frame_results, index).label = label;
}

// Sorted because std::set_intersection needs both of its inputs in order.
std::vector<ov::timer::PreciseTimeValue> trailTimes(const FaceResult& face_result)
{
  std::vector<ov::timer::PreciseTimeValue> times;
  times.reserve(face_result.trail.size());
  for (const auto& pose_at : face_result.trail)
    times.push_back(pose_at.second);
  std::sort(times.begin(), times.end());
  return times;
}

} // namespace

void initialFaceResults(const FaceGroups& groups_by_label, std::vector<FrameResult>& frame_results,
                        const FaceResultFitter& fitter, FaceCounter& counter,
                        const FaceCountConfidence& confidence, FaceResultMap& face_results)
{
  face_results.clear();
  // The labels of the groups that received each face count, in the order visited.
  std::map<std::uint32_t, std::vector<std::uint32_t>> face_count_group_map;
  for (const auto& [label, group] : groups_by_label) {
    FaceResult face_result;
    if (!fitter.fit(group, face_result))
      continue;
    // The face count is known only after this call, so a group is fitted alone before it can be
    // matched with earlier groups of the same count.
    assignFaceCountAuto(group, frame_results, face_result, counter, confidence);
    std::vector<std::uint32_t>& groups = face_count_group_map[face_result.face_count];
    groups.push_back(label);

    const auto known = face_results.find(face_result.face_count);
    if (known == face_results.end()) {
      // A count without a result must be new to the label map too; the two stay in step because a
      // failed joint fit removes only the label just added.
      OV_CHECKCONDITION(face_count_group_map[face_result.face_count].size() == 1);
      face_results.emplace(face_result.face_count, std::make_pair(face_result, group));
      continue;
    }

    // Groups that are one face by their raw results' face counts: fitted as one.
    OV_CHECKCONDITION(groups.size() > 1);
    // Rebuilt from the source groups each time: if labels 2, 5 and 7 all receive count 3, the
    // visit to 7 fits 2, 5 and 7 together and labels them all 2.
    FaceGroup merged;
    for (const std::uint32_t l : groups) {
      const FaceGroup& to_be_merged_face_group = groups_by_label.at(l);
      OV_CHECKCONDITION(!to_be_merged_face_group.empty());
      merged.insert(merged.end(), to_be_merged_face_group.begin(), to_be_merged_face_group.end());
    }
    FaceResult merged_result;
    if (!fitter.fit(merged, merged_result)) {
      // Takes the current label out again, so that a later group with this count is not fitted
      // together with the one that just spoiled the fit.
      groups.pop_back();
      continue;
    }
    relabel(merged, static_cast<int>(groups.front()), frame_results);
    assignFaceCount(merged, face_result.face_count, frame_results, merged_result, confidence);
    known->second = std::make_pair(std::move(merged_result), std::move(merged));
  }
}

void mergeFaceResults(std::vector<FrameResult>& frame_results, const FaceResultFitter& fitter,
                      const FaceCountConfidence& confidence, FaceResultMap& face_results)
{
  // The counts are copied out first because tryMergeFaceResults erases map entries, which would
  // upset a loop over the map itself.
  std::vector<std::uint32_t> face_counts;
  face_counts.reserve(face_results.size());
  for (const auto& face_result_pair : face_results) {
    OV_CHECKCONDITION(face_result_pair.first == face_result_pair.second.first.face_count);
    face_counts.push_back(face_result_pair.first);
  }
  std::sort(face_counts.begin(), face_counts.end());
  // std::unique finds only adjacent duplicates, hence the sort before it; the sort also ensures
  // the smaller count comes first in each pair below.
  OV_CHECKCONDITION(std::unique(face_counts.begin(), face_counts.end()) == face_counts.end());
  // With counts 1, 2 and 3 the pairs are (1,2), (1,3) and (2,3); if 2 was merged into 1, the last
  // pair returns early because 2 is gone.
  for (std::size_t i = 0; i < face_counts.size(); ++i)
    for (std::size_t j = i + 1; j < face_counts.size(); ++j)
      tryMergeFaceResults(face_counts[i], face_counts[j], frame_results, fitter, confidence,
                          face_results);
}

void tryMergeFaceResults(std::uint32_t face_count0, std::uint32_t face_count1,
                         std::vector<FrameResult>& frame_results, const FaceResultFitter& fitter,
                         const FaceCountConfidence& confidence, FaceResultMap& face_results)
{
  OV_PRECONDITION(face_count0 < face_count1);
  const auto entry0 = face_results.find(face_count0);
  const auto entry1 = face_results.find(face_count1);
  if (entry0 == face_results.end() || entry1 == face_results.end())
    return;
  const FaceResult& face_result0 = entry0->second.first;
  const FaceGroup& face_group0 = entry0->second.second;
  const FaceResult& face_result1 = entry1->second.first;
  const FaceGroup& face_group1 = entry1->second.second;
  // Two trails of a single frame each hold no movement to compare.
  if (face_result0.trail.size() <= 1 && face_result1.trail.size() <= 1)
    return;

  // Two faces seen together in two frames are different faces.
  const auto times0 = trailTimes(face_result0);
  const auto times1 = trailTimes(face_result1);
  std::vector<ov::timer::PreciseTimeValue> common;
  std::set_intersection(times0.begin(), times0.end(), times1.begin(), times1.end(),
                        std::back_inserter(common));
  // One shared time is still allowed: times {1, 2, 3} and {3, 4} go on, while {1, 2, 3} and {2, 3,
  // 4} stop here.
  if (common.size() >= 2)
    return;

  OV_CHECKCONDITION(!face_group0.empty());
  OV_CHECKCONDITION(!face_group1.empty());
  // One direction is enough at this loose ratio; the pair is given up only when neither motion
  // explains the other's raw results.
  if (!fitter.isMotionConsistent(face_result0, face_result1, face_group1, 4.0) &&
      !fitter.isMotionConsistent(face_result1, face_result0, face_group0, 4.0))
    return;

  FaceGroup merged = face_group0;
  merged.insert(merged.end(), face_group1.begin(), face_group1.end());
  FaceResult merged_result;
  if (!fitter.fit(merged, merged_result))
    return;
  // Stricter than the first test: the joint fit must explain both groups, each within 1.414. Until
  // this has passed, neither the map nor the raw results are changed, so every earlier return
  // leaves both faces as they were.
  if (!fitter.isMotionConsistent(merged_result, face_result0, face_group0, 1.414) ||
      !fitter.isMotionConsistent(merged_result, face_result1, face_group1, 1.414))
    return;

  assignFaceCount(merged, face_count0, frame_results, merged_result, confidence);
  // The first raw result speaks for its whole group. The labels must be read before relabel
  // overwrites them.
  const auto first_label = [&](const FaceGroup& group) {
    return static_cast<unsigned>(rawResultAt(frame_results, group.front()).label);
  };
  // Compared as unsigned, a label of -1 becomes the largest value, so a label of 6 in the other
  // group wins.
  const unsigned label = std::min(first_label(face_group0), first_label(face_group1));
  relabel(merged, static_cast<int>(label), frame_results);

  // face_result1 and face_group1 refer into this entry and dangle once it is erased, so their last
  // use must come before; entry0 has to stay valid for the assignment that follows.
  face_results.erase(entry1);
  entry0->second = std::make_pair(std::move(merged_result), std::move(merged));
}

} // namespace ov_ks_fsv2::facedetector
