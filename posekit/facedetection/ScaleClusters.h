#pragma once
// The raw results of one face group that its face's pose is fitted on. The
// grouping joins raw results by image position alone, so the cascade's answers
// to parts of a face (each eye, at a third of the face's scale) share the group
// of the windows on the whole face; fitted together they make one face of a
// size between the two, far behind the real one. Parted by scale, the fit keeps
// the part whose windows cover the most of the image. Pure function.

#include "posekit/facedetection/RawResult.h"

#include <vector>

namespace ov_ks_fsv2::facedetector {

struct FrameResult;

/// The members of `face_group` to fit the face on. Sorted by depth, the group parts wherever a
/// depth is more than `scale_gap` times the one before it; of the parts, the one with the largest
/// sum of 1/z² (the windows' image area goes with the inverse square of their depth) is returned,
/// its raw results in group order; of parts of equal sum, the nearer. The whole group when
/// `scale_gap` is 0 (the fit over every raw result), when there is no such gap, or when a depth
/// is not a finite positive number (the fit then refuses the group as it would have).
/// Every index must name a raw result of `frame_results`.
FaceGroup scaleClusterForFit(const std::vector<FrameResult>& frame_results,
                             const FaceGroup& face_group, double scale_gap);

} // namespace ov_ks_fsv2::facedetector
