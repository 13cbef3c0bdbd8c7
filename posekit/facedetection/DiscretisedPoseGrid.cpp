/*
 * Chooses the few rolls and depths worth scanning around predicted poses, and lists each pose
 * under the grid values near it. Both functions work alike: collect one value per pose, sort, lay
 * a grid slightly wider than the values' range and centred on it, then fill the map from grid
 * value to poses. Rolls use equal differences, depths equal ratios. The key vector is read from
 * the finished map, so the two outputs agree.
 */
#include "posekit/facedetection/DiscretisedPoseGrid.h"

#include "posekit/facedetection/FaceMotionModel.h"
#include "posekit/foundation/ContractCheck.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ov_ks_fsv2::facedetector {
namespace {

using ov::projgeom::dEuclidean3D;
using Collected = std::vector<std::pair<double, dEuclidean3D>>;

void sortByValue(Collected& collected)
{
  // Only the values are compared; the stable sort keeps poses of equal value in input order.
  std::stable_sort(collected.begin(), collected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::vector<double> keysOf(const PosesByGridValue& map)
{
  // The map iterates in ascending order, and the keys are exact copies, so each one finds its
  // entry again.
  std::vector<double> keys;
  keys.reserve(map.size());
  for (const auto& entry : map)
    keys.push_back(entry.first);
  return keys;
}

// base^exponent by repeated squaring, as the depth grid has always been computed.
double integerPower(double base, unsigned exponent)
{
  // For base 3 and exponent 5 (binary 101), result becomes 3, base 9 and then 81, and result 243.
  // Exponent 0 gives 1.
  double result = 1.0;
  while (exponent != 0) {
    if (exponent & 1u)
      result *= base;
    base *= base;
    exponent >>= 1;
  }
  return result;
}

// Whether the face has a roll in the image: its rotated up axis does not point along the
// camera axis, where the vector angle of faceRoll is undefined.
bool hasFaceRoll(const dEuclidean3D& pose,
                 const ov::projgeom::dRotationQuaternion& reference_rotation)
{
  ov::projgeom::dRotationQuaternion face = pose.rotation();
  face.multiply(reference_rotation);
  const ov::vector::dVector3 u = face.rotate(ov::vector::dVector3(0.0, 1.0, 0.0));
  // Only an exact zero is refused; an up axis merely close to the camera axis still counts as
  // having a roll.
  return ov::vector::dVector3(u.x(), u.y(), 0.0).length() != 0.0;
}

} // namespace

void computeCDiscretisedRoll(const std::vector<dEuclidean3D>& poses, double roll_step_deg,
                             const ov::projgeom::dRotationQuaternion& reference_rotation,
                             PosesByGridValue& c_roll_map, std::vector<double>& c_rolls)
{
  c_roll_map.clear();
  c_rolls.clear();
  const double step = roll_step_deg * 0.5;

  Collected collected;
  collected.reserve(poses.size());
  for (const dEuclidean3D& p : poses) {
    // A face turned so that its up axis points along the camera axis has no roll in the
    // image: it is not searched around in this frame.
    if (hasFaceRoll(p, reference_rotation))
      collected.emplace_back(faceRoll(p.rotation(), reference_rotation) * 57.29577951308232, p);
  }
  // Also reached when poses were given but none has a roll; front() and back() below need an
  // element.
  if (collected.empty())
    return;
  sortByValue(collected);

  const double first = collected.front().first;
  const double range = collected.back().first - first;
  // With a step of 15 and rolls from 10 to 50, range / step is 2.67, so n = 4, the grid spans 60
  // and starts at 0: 0, 15, 30, 45, 60. A single pose gives n = 2: its own roll and one step to
  // either side.
  const int n = static_cast<int>(std::trunc(range / step)) + 2;
  const double optimal_range = n * step;
  // Truncating and adding 2 leaves a surplus of more than one and at most two steps; half of it
  // goes to each end.
  OV_CHECKCONDITION(optimal_range > range);
  const double start = first - (optimal_range - range) * 0.5;
  for (int k = 0; k <= n; ++k) {
    const double c = start + k * step;
    // An entry arises only on a match, so grid rolls without poses never become keys. The grid is
    // in degrees, the keys in radians.
    for (const auto& [roll_deg, p] : collected)
      if (std::abs(roll_deg - c) <= 1.5 * step)
        c_roll_map[c * 0.017453292519943295].push_back(p);
  }
  c_rolls = keysOf(c_roll_map);
  OV_POSTCONDITION(c_roll_map.size() == c_rolls.size());
}

void computeCDiscretisedZ(const std::vector<dEuclidean3D>& poses, double depth_factor,
                          PosesByGridValue& c_z_map, std::vector<double>& c_zs)
{
  c_z_map.clear();
  c_zs.clear();
  if (poses.empty())
    return;
  // Must exceed 1: log(s) divides below and would be 0 at a depth factor of 1.
  const double s = std::sqrt(depth_factor);

  Collected collected;
  collected.reserve(poses.size());
  for (const dEuclidean3D& p : poses)
    collected.emplace_back(p.translation().z(), p);
  sortByValue(collected);

  const double first = collected.front().first;
  const double factor = collected.back().first / first;
  // The step count is taken on a logarithmic scale. With s = 1.2 and depths from 1.0 to 1.5, the
  // quotient is 2.22, so n = 4 and the grid spans a factor of 2.07.
  const unsigned n = static_cast<unsigned>(std::trunc(std::log(factor) / std::log(s))) + 2;
  const double optimal_factor = integerPower(s, n);
  OV_CHECKCONDITION(optimal_factor > factor);
  // The square root splits the surplus ratio evenly: in that example the grid runs from 0.85 to
  // 1.76, a factor of 1.18 beyond the depths at each end.
  const double start = first / std::sqrt(optimal_factor / factor);
  const double tolerance = s * std::sqrt(s);
  for (unsigned k = 0; k <= n; ++k) {
    const double c = integerPower(s, k) * start;
    // Larger over smaller is at least 1 on either side of c, so one bound serves both directions;
    // this relies on positive depths.
    for (const auto& [z, p] : collected)
      if (std::max(z, c) / std::min(z, c) <= tolerance)
        c_z_map[c].push_back(p);
  }
  c_zs = keysOf(c_z_map);
  OV_CHECKCONDITION(c_z_map.size() == c_zs.size());
}

} // namespace ov_ks_fsv2::facedetector
