#pragma once
// The rolls and depths at which the level-0 cascade runs around faces known
// from earlier frames: each predicted pose is listed under the grid values
// near its camera roll and under those near its depth. The roll grid steps by
// half the cascade model's roll step, the depth grid by the square root of
// its depth factor; both are centred on the poses and keep only the values
// that received a pose. Reentrant; run on the searching thread.

#include "posekit/numerics/Euclidean3D.h"

#include <map>
#include <vector>

namespace ov_ks_fsv2::facedetector {

/// A grid value (radians for rolls, metres for depths) to the poses listed under it, in the
/// order of their roll or depth.
using PosesByGridValue = std::map<double, std::vector<ov::projgeom::dEuclidean3D>>;

/// Fills c_roll_map and c_rolls (its keys, ascending) from the poses' face rolls (faceRoll
/// under the cascade's reference_rotation, in degrees): a grid of half-steps of
/// roll_step_deg, centred on the poses' rolls and one step wider than their range at each end;
/// a pose is listed under every grid roll within one and a half grid steps (inclusive), so under
/// three, or four when it lies midway between two. A pose whose roll has no angle gets no grid
/// roll. Both outputs are cleared first.
/// - checks: "optimal_range > range"; ensures: "c_roll_map.size() == c_rolls.size()".
void computeCDiscretisedRoll(const std::vector<ov::projgeom::dEuclidean3D>& poses,
                             double roll_step_deg,
                             const ov::projgeom::dRotationQuaternion& reference_rotation,
                             PosesByGridValue& c_roll_map, std::vector<double>& c_rolls);

/// The same for the depths (translation z, positive): a geometric grid of ratio
/// s = √depth_factor centred on the poses' depths on a logarithmic scale, a pose listed under
/// every grid depth within a ratio of s^1.5 (inclusive).
/// - checks: "optimal_factor > factor", "c_z_map.size() == c_zs.size()".
void computeCDiscretisedZ(const std::vector<ov::projgeom::dEuclidean3D>& poses, double depth_factor,
                          PosesByGridValue& c_z_map, std::vector<double>& c_zs);

} // namespace ov_ks_fsv2::facedetector
