/*
 * Clusters raw results by image position and turns the clusters that are dense enough into face
 * groups. clusterRawResults yields lists of row numbers, which collectFaceGroups translates
 * through raw_result_indices back to entries in the frame results. The index list must therefore
 * be in the same row order as the data matrix that was segmented.
 */
#include "posekit/facedetection/RawResultGrouping.h"

#include "posekit/facedetection/FrameResult.h"
#include "posekit/facedetection/LossyCodingSegmentation.h"
#include "posekit/foundation/ContractCheck.h"

#include <algorithm>
#include <cmath>

namespace ov_ks_fsv2::facedetector {

void clusterRawResults(const ov::vector::iVector2& image_size, double epsilon_2d_clustering,
                       const ov::matrix::fMatrix& data, const std::vector<int>& prior_labels,
                       const RawResultSegmentation& segmentation, MemberLists& member_lists)
{
  member_lists.clear();
  // Equals the geometric mean of the image's sides times the relative tolerance, so the tolerance
  // grows in proportion when both sides do.
  const double epsilon = std::sqrt(static_cast<double>(image_size[0]) * epsilon_2d_clustering *
                                   epsilon_2d_clustering * static_cast<double>(image_size[1]));
  const std::vector<int> labels = segmentation(data, prior_labels, static_cast<float>(epsilon));
  // Must precede the grouping: the row numbers come from positions in labels, and surplus labels
  // would create rows that no raw result has.
  OV_CHECKCONDITION(labels.size() == prior_labels.size());

  std::vector<std::vector<std::uint32_t>> clusters = ov_ks_fsv2::stats::groupRowsByLabel(labels);
  for (std::uint32_t i = 0; i < clusters.size(); ++i)
    member_lists.emplace(i, std::move(clusters[i]));
}

void clusterRawResults(const ov::vector::iVector2& image_size, double epsilon_2d_clustering,
                       const ov::matrix::fMatrix& data, const std::vector<int>& prior_labels,
                       MemberLists& member_lists)
{
  clusterRawResults(image_size, epsilon_2d_clustering, data, prior_labels,
                    &ov_ks_fsv2::stats::lossyCodingSegment, member_lists);
}

void collectFaceGroups(const std::vector<RawResultIndex>& raw_result_indices,
                       const MemberLists& member_lists, std::uint32_t min_raw_responses_per_face,
                       std::vector<FrameResult>& frame_results, FaceGroups& face_groups)
{
  face_groups.clear();
  for (const auto& [cluster, rows] : member_lists) {
    FaceGroup group;
    group.reserve(rows.size());
    std::map<std::uint32_t, std::uint32_t> per_frame;
    std::uint32_t most_in_one_frame = 0;
    for (const std::uint32_t row : rows) {
      const RawResultIndex& index = raw_result_indices[row];
      group.push_back(index);
      // Written before the size test, so members of a cluster that is dropped below are labelled
      // too.
      frame_results[index.frame_index].raw_results[index.raw_result_index].label =
          static_cast<int>(cluster);
      // A frame's count starts at 0 on first access and is raised before the comparison: rows from
      // frames 0, 0, 1, 0 count 1, 2, 1, 3, so the maximum is 3.
      most_in_one_frame = std::max(most_in_one_frame, ++per_frame[index.frame_index]);
    }
    // The second test decides, as no frame can hold more members than the group. With a minimum of
    // 3, four members split two and two over two frames are dropped.
    if (group.size() >= min_raw_responses_per_face &&
        most_in_one_frame >= min_raw_responses_per_face)
      face_groups.emplace(cluster, std::move(group));
  }
}

} // namespace ov_ks_fsv2::facedetector
