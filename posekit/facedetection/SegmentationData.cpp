/*
 * Turns the raw results of the cached frames into rows for clustering and passes the clusters on
 * to be collected as face groups. The three builders choose the rows and starting labels, append
 * indices and labels in step, and finish with fillSamples, so one row number means the same raw
 * result in all three outputs. segmentFrames and segment each pick a builder and then run
 * clusterIntoFaceGroups.
 */
#include "posekit/facedetection/SegmentationData.h"

#include "posekit/facedetection/FaceDetectorSettings.h"
#include "posekit/facedetection/FrameResult.h"
#include "posekit/foundation/ContractCheck.h"

namespace ov_ks_fsv2::facedetector {
namespace {

void clear(SegmentationData& data)
{
  data.samples = ov::matrix::fMatrix();
  data.raw_result_indices.clear();
  data.labels.clear();
}

// Neither index is bounds-checked, and frame_index must be a position in this very list of frame
// results.
const RawResult& rawResultAt(const std::vector<FrameResult>& frame_results,
                             const RawResultIndex& index)
{
  return frame_results[index.frame_index].raw_results[index.raw_result_index];
}

// The label of an unclaimed raw result: its response region, shifted past the labels in use.
int regionLabel(const RawResult& raw, const FrameResult& frame_result, int label_offset)
{
  const int label = raw.response_label;
  const int number_of_groups = frame_result.number_of_groups;
  // Keeps the shifted label at or below label_offset + number_of_groups, which is the offset the
  // next frame result gets.
  OV_CHECKCONDITION(label <= number_of_groups);
  return label + label_offset;
}

void fillSamples(const std::vector<FrameResult>& frame_results, SegmentationData& data)
{
  const std::vector<int>& labels = data.labels;
  const std::vector<RawResultIndex>& raw_result_indices = data.raw_result_indices;
  OV_CHECKCONDITION(labels.size() == raw_result_indices.size());
  // Without rows, samples stays the empty matrix that clear left.
  if (raw_result_indices.empty())
    return;
  data.samples.resize(static_cast<unsigned>(raw_result_indices.size()), 2);
  for (unsigned row = 0; row < data.samples.rows(); ++row) {
    const RawResult& raw = rawResultAt(frame_results, raw_result_indices[row]);
    data.samples(row, 0) = static_cast<float>(raw.x);
    data.samples(row, 1) = static_cast<float>(raw.y);
  }
}

void clusterIntoFaceGroups(const ov::vector::iVector2& image_size,
                           const FaceDetectorSettings& settings, const SegmentationData& data,
                           std::vector<FrameResult>& frame_results, FaceGroups& face_groups)
{
  // Both callers make sure that there is at least one row before coming here.
  MemberLists segments;
  clusterRawResults(image_size, settings.epsilon_2d_clustering, data.samples, data.labels,
                    segments);
  collectFaceGroups(data.raw_result_indices, segments, settings.min_raw_responses_per_face,
                    frame_results, face_groups);
}

} // namespace

void build2DSegmentationDataWith2DGroupPrior(const std::vector<FrameResult>& frame_results,
                                             SegmentationData& data)
{
  clear(data);
  // Face counts are ignored here, so no labels need to be kept free. With 3 groups in the first
  // frame result, label 1 of the second becomes 4.
  int label_offset = 0;
  for (std::uint32_t i = 0; i < frame_results.size(); ++i) {
    const FrameResult& frame_result = frame_results[i];
    for (std::uint32_t j = 0; j < frame_result.raw_results.size(); ++j) {
      data.raw_result_indices.push_back({i, j});
      data.labels.push_back(regionLabel(frame_result.raw_results[j], frame_result, label_offset));
    }
    label_offset += frame_result.number_of_groups;
  }
  fillSamples(frame_results, data);
}

void build2DSegmentationDataWithFaceCountAnd2DGroupPrior(
    const std::vector<FrameResult>& frame_results, std::uint32_t current_face_count,
    SegmentationData& data)
{
  clear(data);
  // Labels up to current_face_count belong to known faces, so that count must be at least as high
  // as any face_count in the raw results. With 5 faces, region label 2 of the first frame result
  // becomes 6 + 2 = 8.
  int label_offset = static_cast<int>(current_face_count) + 1;
  for (std::uint32_t i = 0; i < frame_results.size(); ++i) {
    const FrameResult& frame_result = frame_results[i];
    for (std::uint32_t j = 0; j < frame_result.raw_results.size(); ++j) {
      const RawResult& raw = frame_result.raw_results[j];
      data.raw_result_indices.push_back({i, j});
      // A face_count of 0 marks an unclaimed raw result. A claimed one gets the same label in
      // every frame, so a known face starts as one group across the cache.
      data.labels.push_back(raw.face_count != 0 ? static_cast<int>(raw.face_count)
                                                : regionLabel(raw, frame_result, label_offset));
    }
    label_offset += frame_result.number_of_groups;
  }
  fillSamples(frame_results, data);
}

void build2DSegmentationDataWithFaceCountAnd2DGroupPrior(
    const std::vector<FrameResult>& frame_results, std::uint32_t face_count,
    const std::vector<RawResultIndex>& new_raw_result_indices, SegmentationData& data)
{
  clear(data);
  OV_PRECONDITION(frame_results.size() > 1);
  if (new_raw_result_indices.empty())
    return;

  // The loop stops before the newest frame result, whose rows come only from
  // new_raw_result_indices. None of its raw results can thus be entered twice by the two loops.
  const std::uint32_t last = static_cast<std::uint32_t>(frame_results.size() - 1);
  for (std::uint32_t i = 0; i < last; ++i) {
    const std::vector<RawResult>& raw_results = frame_results[i].raw_results;
    for (std::uint32_t j = 0; j < raw_results.size(); ++j)
      if (raw_results[j].face_count == face_count) {
        data.raw_result_indices.push_back({i, j});
        data.labels.push_back(static_cast<int>(face_count));
      }
  }
  {
    const std::vector<int>& labels = data.labels;
    OV_CHECKCONDITION(labels.size() == data.raw_result_indices.size());
    // Must be tested before the new raw results are appended, since after that labels could no
    // longer be empty.
    OV_CHECKCONDITION(!labels.empty());
  }

  const FrameResult& newest = frame_results[last];
  // Only the newest frame result adds region labels, so the offset never has to advance.
  const int label_offset = static_cast<int>(face_count) + 1;
  for (const RawResultIndex& new_raw_result_index : new_raw_result_indices) {
    OV_CHECKCONDITION(new_raw_result_index.frame_index == 0);
    // The given indices count the new frame as frame 0 and are moved to its place in the cache:
    // with 4 frame results, {0, 7} becomes {3, 7}.
    const RawResultIndex index{last, new_raw_result_index.raw_result_index};
    const RawResult& raw = rawResultAt(frame_results, index);
    data.raw_result_indices.push_back(index);
    // A raw result claimed by another face is treated like an unclaimed one: for face_count 4, one
    // that carries 9 and has region label 2 starts in group 5 + 2 = 7.
    data.labels.push_back(raw.face_count == face_count ? static_cast<int>(face_count)
                                                       : regionLabel(raw, newest, label_offset));
  }
  fillSamples(frame_results, data);
}

void segmentFrames(const ov::vector::iVector2& image_size, const FaceDetectorSettings& settings,
                   std::uint32_t current_face_count, std::vector<FrameResult>& frame_results,
                   FaceGroups& face_groups)
{
  SegmentationData data;
  // An empty list takes the other branch, which yields no rows, so face_groups is left alone.
  if (frame_results.size() == 1)
    build2DSegmentationDataWith2DGroupPrior(frame_results, data);
  else
    build2DSegmentationDataWithFaceCountAnd2DGroupPrior(frame_results, current_face_count, data);
  if (!data.raw_result_indices.empty())
    clusterIntoFaceGroups(image_size, settings, data, frame_results, face_groups);
}

void segment(const ov::vector::iVector2& image_size, const FaceDetectorSettings& settings,
             std::uint32_t face_count, const std::vector<RawResultIndex>& new_raw_result_indices,
             std::vector<FrameResult>& frame_results, FaceGroups& face_groups)
{
  OV_PRECONDITION(frame_results.size() > 1);
  // With no new raw results the builder would return without rows, and clustering would run on an
  // empty matrix.
  OV_PRECONDITION(!new_raw_result_indices.empty());
  SegmentationData data;
  build2DSegmentationDataWithFaceCountAnd2DGroupPrior(frame_results, face_count,
                                                      new_raw_result_indices, data);
  clusterIntoFaceGroups(image_size, settings, data, frame_results, face_groups);
}

} // namespace ov_ks_fsv2::facedetector
