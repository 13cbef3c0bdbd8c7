#pragma once
// HeadTrackerPack::ClosestPoseComputer: a bounded set of head poses that answers which
// of them lies closest to a given pose, and how far it is. A pose is represented by
// eight reference points on the head moved by it; the distance of two poses is the root
// mean square distance of their corresponding points, in the points' units (metres).
//
// Two variants with one interface: ClosestPoseComputerNoSSE (scalar) and
// ClosestPoseComputerSSE (four stored poses per step); `create` picks the SSE one when
// the processor has SSE2. On equal distances the scalar variant returns the lowest
// index; the SSE variant prefers the earliest block of four, and within it the poses in
// the order 4m, 4m + 2, 4m + 1, 4m + 3, and poses past the last full block lose ties.
//
// No lock: the owner serialises every call.

#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <memory>
#include <vector>

namespace HeadTrackerPack {

class ClosestPoseComputer
{
public:
  static constexpr unsigned NUM_REF_POINTS = 8;

  /// The SSE variant when the processor reports SSE2 and `force_no_sse` is false,
  /// otherwise the scalar one; both empty, holding at most `max_num_poses` poses.
  static std::shared_ptr<ClosestPoseComputer> create(unsigned max_num_poses, bool force_no_sse);

  virtual ~ClosestPoseComputer() = default;

  /// - requires (fatal): exactly NUM_REF_POINTS points; on failure the old points stay.
  /// Stored poses are not recomputed: clear them first.
  void setRefPoints(const std::vector<ov::vector::dVector3>& h_ref_points);
  /// Head coordinates; empty until `setRefPoints`.
  const std::vector<ov::vector::dVector3>& hRefPoints() const noexcept { return _h_ref_points; }

  virtual unsigned maxNumPoses() const = 0;
  /// The same capacity keeps the poses; another one drops them all.
  virtual void setMaxNumPoses(unsigned max_num_poses) = 0;
  virtual unsigned numPoses() const = 0;
  virtual void clear() = 0;
  /// Appends the pose as pose `numPoses()`; false, storing nothing, when full.
  /// - requires (fatal): reference points set.
  virtual bool addPose(const ov::projgeom::dEuclidean3D& pose) = 0;
  /// - requires (fatal): index < numPoses().
  virtual void setPose(unsigned index, const ov::projgeom::dEuclidean3D& pose) = 0;
  /// The index of the stored pose closest to `pose`, its distance in `distance`.
  /// - requires (fatal): at least one stored pose.
  virtual unsigned closestPose(const ov::projgeom::dEuclidean3D& pose, double& distance) const = 0;
  /// - requires (fatal): pose_index < numPoses().
  virtual double distance(unsigned pose_index, const ov::projgeom::dEuclidean3D& pose) const = 0;

protected:
  ClosestPoseComputer() = default;
  ClosestPoseComputer(const ClosestPoseComputer&) = delete;
  ClosestPoseComputer& operator=(const ClosestPoseComputer&) = delete;

  /// The reference points moved by `pose`, in single precision: x, y, z of point 0,
  /// then of point 1, and so on.
  void transformRefPoints(const ov::projgeom::dEuclidean3D& pose, float* out) const;

private:
  std::vector<ov::vector::dVector3> _h_ref_points;
};

} // namespace HeadTrackerPack
