#pragma once
// HeadTrackerPack::ClosestPoseComputerSSE: the vectorised closest-pose computer. All
// poses live in one 16-byte aligned buffer of capacity × 24 floats (pose k at floats
// 24k to 24k + 23: x, y, z of each moved reference point), six 4-float vectors per
// pose, and `closestPose` compares four stored poses per step. See
// ClosestPoseComputer.h for its tie order.

#include "posekit/headmodel/ClosestPoseComputer.h"

namespace HeadTrackerPack {

class ClosestPoseComputerSSE : public ClosestPoseComputer
{
public:
  explicit ClosestPoseComputerSSE(unsigned max_num_poses);
  ~ClosestPoseComputerSSE() override;

  unsigned maxNumPoses() const override { return _max_num_poses; }
  void setMaxNumPoses(unsigned max_num_poses) override;
  unsigned numPoses() const override { return _num_poses; }
  void clear() override { _num_poses = 0; }
  bool addPose(const ov::projgeom::dEuclidean3D& pose) override;
  void setPose(unsigned index, const ov::projgeom::dEuclidean3D& pose) override;
  unsigned closestPose(const ov::projgeom::dEuclidean3D& pose, double& distance) const override;
  double distance(unsigned pose_index, const ov::projgeom::dEuclidean3D& pose) const override;

private:
  static constexpr unsigned kFloatsPerPose = NUM_REF_POINTS * 3;

  static float* allocate(unsigned max_num_poses);
  static void release(float* buffer, unsigned max_num_poses) noexcept;

  unsigned _max_num_poses;
  unsigned _num_poses = 0;
  float* _buffer;
};

} // namespace HeadTrackerPack
