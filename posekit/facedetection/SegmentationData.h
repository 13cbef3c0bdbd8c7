#pragma once
// The input of the raw-result segmentation: one row of image coordinates per
// raw result of the cached frames, and its starting group. Raw results of a
// known face start in the group of its face count; every response region that
// no face has claimed starts as a group of its own, numbered above every face
// count handed out so far. Then the segmentation itself, over all cached
// frames or for one known face.
//
// Run on the detector's searching thread; each call clears its three outputs
// first, so after a failure they hold what was appended before it.

#include "posekit/facedetection/RawResultGrouping.h"

#include <cstdint>
#include <vector>

namespace ov_ks_fsv2::facedetector {

struct FaceDetectorSettings;
struct FrameResult;

/// The rows of a segmentation: the raw result of each row, its position (x, y as floats; no
/// rows without raw results) and its starting group.
struct SegmentationData
{
  ov::matrix::fMatrix samples;
  std::vector<RawResultIndex> raw_result_indices;
  std::vector<int> labels;
};

/// One cached frame's worth: every raw result in order, starting in its response region,
/// regions of later frame results numbered after those of earlier ones.
/// - checks: "label <= number_of_groups".
void build2DSegmentationDataWith2DGroupPrior(const std::vector<FrameResult>& frame_results,
                                             SegmentationData& data);

/// All cached frames: a raw result with a face count starts in the group of that count, any
/// other in its response region numbered from current_face_count + 1 on.
/// - checks: "label <= number_of_groups".
void build2DSegmentationDataWithFaceCountAnd2DGroupPrior(
    const std::vector<FrameResult>& frame_results, std::uint32_t current_face_count,
    SegmentationData& data);

/// One known face of face count c: its raw results in every frame result but the last, then the
/// new raw results of the last (newest) frame result, each starting in group c when it carries
/// c, else in its response region numbered from c + 1 on. No new raw results: no rows.
/// - requires: "frame_results.size() > 1";
/// - checks: "!labels.empty()" (the face has raw results in the earlier frames),
///   "new_raw_result_index.frame_index == 0", "label <= number_of_groups".
void build2DSegmentationDataWithFaceCountAnd2DGroupPrior(
    const std::vector<FrameResult>& frame_results, std::uint32_t face_count,
    const std::vector<RawResultIndex>& new_raw_result_indices, SegmentationData& data);

/// The segmentation of the multi-frame search, under the settings' epsilon_2d_clustering and
/// min_raw_responses_per_face: the input of the single frame (one frame result)
/// or of all cached frames, clustered, and the clusters that are faces as face groups. Without
/// any raw result nothing is clustered and face_groups stays as given.
void segmentFrames(const ov::vector::iVector2& image_size, const FaceDetectorSettings& settings,
                   std::uint32_t current_face_count, std::vector<FrameResult>& frame_results,
                   FaceGroups& face_groups);

/// The segmentation of one known face of face count c with the new frame's raw results.
/// - requires: "frame_results.size() > 1", "!new_raw_result_indices.empty()".
void segment(const ov::vector::iVector2& image_size, const FaceDetectorSettings& settings,
             std::uint32_t face_count, const std::vector<RawResultIndex>& new_raw_result_indices,
             std::vector<FrameResult>& frame_results, FaceGroups& face_groups);

} // namespace ov_ks_fsv2::facedetector
