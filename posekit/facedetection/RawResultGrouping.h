#pragma once
// The grouping of the level-0 detector's raw results into face groups: the
// segmentation clusters the raw results' image positions under a tolerance
// scaled to the image size, and every cluster with enough raw responses in at
// least one frame becomes a face group.
//
// Both steps run on the detector's searching thread and change only their
// outputs and the raw results' labels.

#include "posekit/facedetection/RawResult.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace ov_ks_fsv2::facedetector {

struct FrameResult;

/// Cluster number (0, 1, ... in the segmentation's order) to its member rows, ascending.
using MemberLists = std::map<std::uint32_t, std::vector<std::uint32_t>>;
/// Cluster number to the face group of the cluster.
using FaceGroups = std::map<std::uint32_t, FaceGroup>;

/// The segmentation of the rows of `data` (one raw result a row: x, y) from their prior labels
/// under the tolerance epsilon, returning one label a row; equal labels form one cluster. The
/// detector uses the lossy-coding segmentation (the overload without a segmentation).
using RawResultSegmentation = std::function<std::vector<int>(
    const ov::matrix::fMatrix& data, const std::vector<int>& prior_labels, float epsilon)>;

/// Runs `segmentation` with ε = √(columns · epsilon_2d_clustering² · rows) (in double, handed on
/// as a float: 5.54 for 640 × 480 and 0.01) and stores the clusters in `member_lists`, numbered
/// by decreasing size, clusters of equal size by ascending label; each list holds its rows
/// in row order. `member_lists` is cleared first.
/// - checks "labels.size() == prior_labels.size()" of the labels the segmentation returns.
void clusterRawResults(const ov::vector::iVector2& image_size, double epsilon_2d_clustering,
                       const ov::matrix::fMatrix& data, const std::vector<int>& prior_labels,
                       const RawResultSegmentation& segmentation, MemberLists& member_lists);
/// The same with the lossy-coding segmentation.
void clusterRawResults(const ov::vector::iVector2& image_size, double epsilon_2d_clustering,
                       const ov::matrix::fMatrix& data, const std::vector<int>& prior_labels,
                       MemberLists& member_lists);

/// For each cluster in ascending number: writes its number into the label of each of its raw
/// results, and keeps it as the face group (its raw results in member order) under that number
/// when it has at least min_raw_responses_per_face members and one frame holds at least that
/// many of them. Dropped clusters keep the labels written; the kept numbers keep their gaps.
/// `face_groups` is cleared first. Every member row must lie within raw_result_indices and every
/// index within frame_results (the detector builds them so; nothing tests it).
void collectFaceGroups(const std::vector<RawResultIndex>& raw_result_indices,
                       const MemberLists& member_lists, std::uint32_t min_raw_responses_per_face,
                       std::vector<FrameResult>& frame_results, FaceGroups& face_groups);

} // namespace ov_ks_fsv2::facedetector
