/*
 * Decides which face count a group of raw results shares and records it. assignFaceCountAuto only
 * reads the raw results, to tally their present counts, and takes a new count from the counter
 * when no non-zero one exists. It then passes the choice to assignFaceCount, which does the
 * writing and derives the confidence from the newest frame's responses.
 */
#include "posekit/facedetection/FaceCountAssignment.h"

#include "posekit/facedetection/FaceCountConfidence.h"
#include "posekit/facedetection/FaceCounter.h"
#include "posekit/facedetection/FaceResult.h"
#include "posekit/facedetection/FrameResult.h"
#include "posekit/foundation/ContractCheck.h"

#include <algorithm>
#include <map>
#include <utility>

namespace ov_ks_fsv2::facedetector {

namespace {
RawResult& rawResultAt(std::vector<FrameResult>& frame_results, const RawResultIndex& index)
{
  // Neither index is checked here, so callers must pass indices that match `frame_results`. The
  // reference is writable.
  return frame_results[index.frame_index].raw_results[index.raw_result_index];
}
} // namespace

void assignFaceCountAuto(const FaceGroup& face_group, std::vector<FrameResult>& frame_results,
                         FaceResult& face_result, FaceCounter& counter,
                         const FaceCountConfidence& confidence)
{
  // An empty group would cast no votes and use up a new face count for nothing.
  OV_PRECONDITION(!face_group.empty());
  std::map<std::uint32_t, std::uint32_t> votes;
  for (const RawResultIndex& index : face_group)
    ++votes[rawResultAt(frame_results, index).face_count];

  // Most votes first, equal votes by the smaller face count; the map's order gives the
  // smaller count first, so a stable sort by votes keeps it among equals.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranked(votes.begin(), votes.end());
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // Zeros are tallied but skipped here: with five votes for 0 and two each for 3 and 7, the
  // ranking is 0, 3, 7 and 3 wins. The counter advances only if nothing but 0 was found.
  const auto winner = std::find_if(ranked.begin(), ranked.end(),
                                   [](const auto& entry) { return entry.first != 0; });
  const std::uint32_t face_count = winner != ranked.end() ? winner->first : counter.drawNew();
  assignFaceCount(face_group, face_count, frame_results, face_result, confidence);
}

void assignFaceCount(const FaceGroup& face_group, std::uint32_t face_count,
                     std::vector<FrameResult>& frame_results, FaceResult& face_result,
                     const FaceCountConfidence& confidence)
{
  OV_PRECONDITION(!face_group.empty());
  face_result.face_count = face_count;
  std::uint32_t latest_frame = 0;
  // The latest frame is known only after this pass, so counting its results takes a second one.
  // Frame indices 0, 2, 2, 1 give latest frame 2 and a count of 2.
  for (const RawResultIndex& index : face_group) {
    rawResultAt(frame_results, index).face_count = face_count;
    latest_frame = std::max(latest_frame, index.frame_index);
  }
  const auto latest_count = static_cast<std::uint32_t>(
      std::count_if(face_group.begin(), face_group.end(), [&](const RawResultIndex& index) {
        return index.frame_index == latest_frame;
      }));
  face_result.raw_response_count = latest_count;
  face_result.confidence = confidence.confidence(latest_count);
}

} // namespace ov_ks_fsv2::facedetector
