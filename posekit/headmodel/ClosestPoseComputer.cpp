/*
 * Picks the scalar or the vector implementation at run time and holds what both share: the
 * reference points and the step that moves them by a pose. Both variants compare poses only
 * through these moved points, so the points must be set before a pose is added.
 */
#include "posekit/headmodel/ClosestPoseComputer.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/CpuInfo.h"
#include "posekit/headmodel/ClosestPoseComputerNoSSE.h"
#include "posekit/headmodel/ClosestPoseComputerSSE.h"

namespace HeadTrackerPack {

std::shared_ptr<ClosestPoseComputer> ClosestPoseComputer::create(unsigned max_num_poses,
                                                                 bool force_no_sse)
{
  const ov::platform::CpuInfo* cpu = ov::platform::cpuInfo();
  // A null CPU description counts as no SSE2 and leads to the scalar variant.
  if (!force_no_sse && cpu && cpu->hasFeature(ov::platform::CpuInfo::SSE2))
    return std::make_shared<ClosestPoseComputerSSE>(max_num_poses);
  return std::make_shared<ClosestPoseComputerNoSSE>(max_num_poses);
}

void ClosestPoseComputer::setRefPoints(const std::vector<ov::vector::dVector3>& h_ref_points)
{
  DEBUG_PRECONDITION(h_ref_points.size()==NUM_REF_POINTS);
  _h_ref_points = h_ref_points;
}

void ClosestPoseComputer::transformRefPoints(const ov::projgeom::dEuclidean3D& pose,
                                             float* out) const
{
  // Writes three floats a point, 24 for a full set, and touches nothing while no points are set,
  // so out may then be null.
  for (const ov::vector::dVector3& h : _h_ref_points) {
    const ov::vector::dVector3 c = pose.transformPoint(h);
    *out++ = static_cast<float>(c.x());
    *out++ = static_cast<float>(c.y());
    *out++ = static_cast<float>(c.z());
  }
}

} // namespace HeadTrackerPack
