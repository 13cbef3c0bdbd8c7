#pragma once
// What the coordinate and augmented-reality families share: a head pose of the
// C interface as the rigid transform from the head's frame to the camera frame.

#include "posekit/numerics/Euclidean3D.h"
#include "posekit/ov_api.h"

namespace ov::miravue {

/// R p + t with R = Rx(rot.x) Ry(rot.y) Rz(rot.z) and t the head position, in doubles.
ov::projgeom::Euclidean3D<double> headPose(const ovEngineHeadPoseData& head_pose);

} // namespace ov::miravue
