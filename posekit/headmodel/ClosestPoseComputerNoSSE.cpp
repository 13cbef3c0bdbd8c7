/*
 * Finds the nearest stored pose by a plain scan over lists of moved reference points. Adding or
 * replacing a pose stores its moved points, and a query is moved once in the same way and then
 * compared with each stored list.
 */
#include "posekit/headmodel/ClosestPoseComputerNoSSE.h"

#include "posekit/diagnostics/ProgramError.h"

#include <cfloat>
#include <cmath>

namespace HeadTrackerPack {

ClosestPoseComputerNoSSE::ClosestPoseComputerNoSSE(unsigned max_num_poses)
    : _max_num_poses(max_num_poses)
{
  _c_ref_points.reserve(max_num_poses);
}

void ClosestPoseComputerNoSSE::setMaxNumPoses(unsigned max_num_poses)
{
  if (max_num_poses == _max_num_poses)
    return;
  _max_num_poses = max_num_poses;
  // Dropping the poses first keeps the count from exceeding a smaller new capacity.
  _c_ref_points.clear();
  _c_ref_points.reserve(max_num_poses);
}

ClosestPoseComputerNoSSE::Points
ClosestPoseComputerNoSSE::transformed(const ov::projgeom::dEuclidean3D& pose) const
{
  Points points(hRefPoints().size());
  // The three-float arrays lie back to back, so the vector serves as one flat output run. front()
  // is undefined on an empty vector, hence the null.
  transformRefPoints(pose, points.empty() ? nullptr : points.front().data());
  return points;
}

float ClosestPoseComputerNoSSE::squaredSum(const Points& stored, const Points& query)
{
  float sum = 0.0f;
  for (std::size_t i = 0; i < query.size(); ++i) {
    const double dx = double(stored[i][0]) - double(query[i][0]);
    const double dy = double(stored[i][1]) - double(query[i][1]);
    const double dz = double(stored[i][2]) - double(query[i][2]);
    sum += static_cast<float>(dx * dx + dy * dy + dz * dz);
  }
  return sum;
}

bool ClosestPoseComputerNoSSE::addPose(const ov::projgeom::dEuclidean3D& pose)
{
  DEBUG_PRECONDITION(!hRefPoints().empty());
  if (_c_ref_points.size() >= _max_num_poses)
    return false;
  _c_ref_points.push_back(transformed(pose));
  return true;
}

void ClosestPoseComputerNoSSE::setPose(unsigned index, const ov::projgeom::dEuclidean3D& pose)
{
  DEBUG_PRECONDITION(index<_c_ref_points.size());
  Points& c_ref_points = _c_ref_points[index];
  // squaredSum indexes the stored list by the query's length, so both must have the same number of
  // points.
  DEBUG_PRECONDITION(c_ref_points.size()==hRefPoints().size());
  c_ref_points = transformed(pose);
}

unsigned ClosestPoseComputerNoSSE::closestPose(const ov::projgeom::dEuclidean3D& pose,
                                               double& distance) const
{
  DEBUG_PRECONDITION(!_c_ref_points.empty());
  const Points query = transformed(pose);
  float best = FLT_MAX;
  unsigned index = 0;
  for (unsigned k = 0; k < _c_ref_points.size(); ++k) {
    const float s = squaredSum(_c_ref_points[k], query);
    // The strict comparison keeps the lowest index on a tie.
    if (best > s) {
      best = s;
      index = k;
    }
  }
  // With each of the 8 points 0.1 m away, the sum is 8 × 0.01 = 0.08, the mean 0.01 and the
  // distance 0.1 m.
  distance = std::sqrt(best / static_cast<float>(NUM_REF_POINTS));
  return index;
}

double ClosestPoseComputerNoSSE::distance(unsigned pose_index,
                                          const ov::projgeom::dEuclidean3D& pose) const
{
  DEBUG_PRECONDITION(pose_index<_c_ref_points.size());
  const float s = squaredSum(_c_ref_points[pose_index], transformed(pose));
  return std::sqrt(s / static_cast<float>(NUM_REF_POINTS));
}

} // namespace HeadTrackerPack
