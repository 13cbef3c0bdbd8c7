#pragma once
// The rigid pose of a known 3-D point model from its projections in one
// calibrated camera, and all poses of three model points seen along three
// image rays.
//
// Image points are normalised camera coordinates: (x, y) stands for the
// viewing ray through (x, y, 1). A pose maps a model point p to R·p + t in
// camera coordinates. Everything runs on the caller's thread; an estimator
// instance belongs to one thread at a time (it keeps the last iteration count).

#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace ProjGeom {

/// A rotation matrix followed by a translation: p -> first·p + second.
using RotationAndTranslation = std::pair<ov::matrix::dMatrix3x3, ov::vector::dVector3>;

/// Orthogonal iteration: C.-P. Lu, G. D. Hager, E. Mjolsness, "Fast and
/// globally convergent pose estimation from video images", IEEE PAMI 22(6),
/// 2000. It minimises the object-space collinearity error
/// Σ |(I − V_i)(R·p_i + t)|², V_i the projection onto the i-th line of sight,
/// by alternating an absolute-orientation step (SVD) with the optimal
/// translation for the current rotation.
///
/// The count of orientation steps is the convergence signal: a count below
/// maxIterations means the error settled (relative change at most tolerance)
/// or vanished (at most epsilon).
class MonocularPoseEstimator
{
public:
  /// tolerance 1e-5, epsilon 1e-8, maxIterations 100; iterations 0.
  MonocularPoseEstimator() = default;

  void setTolerance(double tolerance) { _tolerance = tolerance; }
  void setEpsilon(double epsilon) { _epsilon = epsilon; }
  void setMaxIterations(std::int32_t max_iterations) { _maxIterations = max_iterations; }

  double tolerance() const { return _tolerance; }
  double epsilon() const { return _epsilon; }
  std::int32_t maxIterations() const { return _maxIterations; }
  /// Orientation steps of the last computePose; 0 before the first.
  std::int32_t iterations() const { return _iterations; }

  /// Pose of the model from its image points. Without an initial rotation the
  /// first orientation step starts from the image points themselves (count 1
  /// after it); with one, the iteration starts from that rotation and its best
  /// translation (count 0). Steps stop at a count of maxIterations, but never
  /// before two steps without an initial rotation or one with it.
  ///
  /// requires (older precondition failures, in this order):
  ///   "input_model_points.size() == image_points.size()",
  ///   "input_model_points.size() >= 3";
  /// requires: every coordinate finite, else FatalProgramError "Point is not
  ///   finite: " with the first such point ("model point 2 (nan, 0, 0.05)"),
  ///   model points checked before image points.
  /// throws: MatrixException "Matrix3x3::inverseInto() - matrix is singular
  ///   and cannot be inverted" when the lines of sight do not fix a
  ///   translation (all of them the same ray, up to rounding).
  void computePose(const std::vector<ov::vector::dVector3>& input_model_points,
                   const std::vector<ov::vector::dVector2>& image_points,
                   RotationAndTranslation& pose,
                   const ov::matrix::dMatrix3x3* initial_rotation = nullptr);

  /// The same, written as a rigid transform whose quaternion comes from the
  /// rotation matrix by ov::projgeom::ops::toRotationQuaternion.
  void computePose(const std::vector<ov::vector::dVector3>& input_model_points,
                   const std::vector<ov::vector::dVector2>& image_points,
                   ov::projgeom::Euclidean3D<double>& pose,
                   const ov::matrix::dMatrix3x3* initial_rotation = nullptr);

private:
  double _tolerance = 1e-5;
  double _epsilon = 1e-8;
  std::int32_t _maxIterations = 100;
  std::int32_t _iterations = 0;
};

/// Every pose of three model points seen along the rays (x, y, 1) of their
/// image points, in the three-point solver's order and with canonical
/// quaternions. Clears poses first; leaves it empty for a degenerate triple
/// (collinear model points, say) or when no pose exists.
/// requires (the solver's): "model_points.size() == 3", "image_points.size() == 3".
void computePosesFromThreePoints(const std::vector<ov::vector::dVector3>& model_points,
                                 const std::vector<ov::vector::dVector2>& image_points,
                                 std::vector<ov::projgeom::Euclidean3D<double>>& poses);

} // namespace ProjGeom
