/*
 * Splits a face group at large jumps in depth and keeps the part with the greatest summed 1/z². It
 * orders positions within the group rather than the members themselves, so the chosen part can be
 * put back into group order at the end.
 */
#include "posekit/facedetection/ScaleClusters.h"

#include "posekit/facedetection/FrameResult.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ov_ks_fsv2::facedetector {

FaceGroup scaleClusterForFit(const std::vector<FrameResult>& frame_results,
                             const FaceGroup& face_group, double scale_gap)
{
  if (scale_gap <= 0.0 || face_group.size() < 2)
    return face_group;
  std::vector<double> depths;
  depths.reserve(face_group.size());
  for (const RawResultIndex& index : face_group) {
    const double z = frame_results[index.frame_index].raw_results[index.raw_result_index].z;
    // Tested before sorting, because a NaN would break the ordering the sort relies on and a zero
    // depth would make the area infinite.
    if (!std::isfinite(z) || z <= 0.0)
      return face_group;
    depths.push_back(z);
  }

  std::vector<std::size_t> by_depth(face_group.size());
  std::iota(by_depth.begin(), by_depth.end(), std::size_t{0});
  std::stable_sort(by_depth.begin(), by_depth.end(),
                   [&](std::size_t a, std::size_t b) { return depths[a] < depths[b]; });

  // The parts as ranges [begin, end) of by_depth, nearest first; the best is the first of the
  // largest area, so the nearer one wins a tie.
  std::size_t best_begin = 0;
  std::size_t best_end = 0;
  double best_area = -1.0;
  std::size_t begin = 0;
  double area = 0.0;
  for (std::size_t i = 0; i < by_depth.size(); ++i) {
    const double z = depths[by_depth[i]];
    area += 1.0 / (z * z);
    const bool last = i + 1 == by_depth.size();
    // Compares neighbours, not the ends of a part, so a part may span more than scale_gap overall.
    // With a gap of 1.5, depths 1, 1.4, 1.9 and 3 split only before 3, as 3 exceeds 2.85; the
    // areas are about 1.79 and 0.11, so the first three stay.
    if (last || depths[by_depth[i + 1]] > scale_gap * z) {
      if (area > best_area) {
        best_area = area;
        best_begin = begin;
        best_end = i + 1;
      }
      begin = i + 1;
      area = 0.0;
    }
  }
  if (best_begin == 0 && best_end == by_depth.size())
    return face_group;

  std::vector<std::size_t> kept(by_depth.begin() + static_cast<std::ptrdiff_t>(best_begin),
                                by_depth.begin() + static_cast<std::ptrdiff_t>(best_end));
  // Ascending positions restore the group's order, which sorting by depth had changed.
  std::sort(kept.begin(), kept.end());
  FaceGroup members;
  members.reserve(kept.size());
  for (const std::size_t k : kept)
    members.push_back(face_group[k]);
  return members;
}

} // namespace ov_ks_fsv2::facedetector
