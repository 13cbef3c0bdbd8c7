#pragma once
// HeadTrackerPack::ClosestPoseComputerNoSSE: the scalar closest-pose computer. Each
// stored pose is its list of moved reference points; ties go to the lowest index. See
// ClosestPoseComputer.h.

#include "posekit/headmodel/ClosestPoseComputer.h"

#include <array>

namespace HeadTrackerPack {

class ClosestPoseComputerNoSSE : public ClosestPoseComputer
{
public:
  explicit ClosestPoseComputerNoSSE(unsigned max_num_poses);

  unsigned maxNumPoses() const override { return _max_num_poses; }
  void setMaxNumPoses(unsigned max_num_poses) override;
  unsigned numPoses() const override { return static_cast<unsigned>(_c_ref_points.size()); }
  void clear() override { _c_ref_points.clear(); }
  bool addPose(const ov::projgeom::dEuclidean3D& pose) override;
  void setPose(unsigned index, const ov::projgeom::dEuclidean3D& pose) override;
  unsigned closestPose(const ov::projgeom::dEuclidean3D& pose, double& distance) const override;
  double distance(unsigned pose_index, const ov::projgeom::dEuclidean3D& pose) const override;

private:
  using Points = std::vector<std::array<float, 3>>;

  Points transformed(const ov::projgeom::dEuclidean3D& pose) const;
  /// The sum of squared point differences: per point in double, into a float total.
  static float squaredSum(const Points& stored, const Points& query);

  unsigned _max_num_poses;
  std::vector<Points> _c_ref_points;
};

} // namespace HeadTrackerPack
