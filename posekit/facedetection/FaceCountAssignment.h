#pragma once
// How a face group receives its face count: by a vote of the face counts its
// raw results already carry, or a new one; and how the count is written into
// the group's raw results and its face result with the result's raw response
// count and confidence.
//
// Thread-safety: concurrent calls must work on disjoint face groups and their
// own face results; only the drawing of a new count is shared (FaceCounter).

#include "posekit/facedetection/RawResult.h"

#include <cstdint>
#include <vector>

namespace ov_ks_fsv2::facedetector {

class FaceCountConfidence;
class FaceCounter;
struct FaceResult;
struct FrameResult;

/// Each raw result of the group votes for its face count; the count with the most votes wins,
/// of equal votes the smallest, and votes for 0 never win. A group whose raw results all carry
/// 0 draws a new count from `counter`. Then assignFaceCount with the winner.
/// - requires: "!face_group.empty()"; every index names a raw result of `frame_results`.
void assignFaceCountAuto(const FaceGroup& face_group, std::vector<FrameResult>& frame_results,
                         FaceResult& face_result, FaceCounter& counter,
                         const FaceCountConfidence& confidence);

/// Writes `face_count` into the face result and into every raw result of the group; sets the
/// result's raw_response_count to the number of the group's raw results in its latest frame
/// (the largest frame_index) and its confidence to `confidence` of that number.
/// - requires: "!face_group.empty()"; every index names a raw result of `frame_results`.
void assignFaceCount(const FaceGroup& face_group, std::uint32_t face_count,
                     std::vector<FrameResult>& frame_results, FaceResult& face_result,
                     const FaceCountConfidence& confidence);

} // namespace ov_ks_fsv2::facedetector
