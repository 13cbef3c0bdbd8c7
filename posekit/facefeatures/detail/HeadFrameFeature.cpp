/*
 * Projects head-frame points into an image and fits three shape coefficients so that the
 * projections meet given image points. The fit wraps the caller's shape function in a residual
 * object for a bounded Levenberg-Marquardt minimiser; each evaluation rebuilds the shape, moves it
 * by the fixed pose and projects it through the chain. A separate helper gives unit normals of a
 * parabolic surface.
 */
#include "posekit/facefeatures/detail/HeadFrameFeature.h"

#include "posekit/numerics/LevenbergMarquardt.h"

#include <cmath>

namespace ov_ks_fsv2::kelp::detail {

namespace {

using ov::vector::dVector2;
using ov::vector::dVector3;

constexpr unsigned kShapeCoefficients = 3;
constexpr double kCoefficientLimit = 3.0;

class HeadFrameShapeLsq final : public ov::optimization::LeastSquaresFunction<double>
{
public:
  HeadFrameShapeLsq(
      const std::function<std::vector<dVector3>(const std::vector<double>&)>& h_shape_of,
      const ov::image::coords::ImageTransformChain& chain,
      const ov::projgeom::Euclidean3D<double>& pose, const std::vector<dVector2>& target)
      : LeastSquaresFunction<double>(kShapeCoefficients,
                                     static_cast<std::uint32_t>(2 * target.size())),
        _h_shape_of(h_shape_of), _chain(chain), _pose(pose), _target(target)
  {
  }

  void f(const double* x, double* residuals) override
  {
    // The shape is rebuilt on every evaluation, so the cost of h_shape_of dominates when it is
    // slow. Points beyond the target's size are ignored.
    const std::vector<dVector3> h = _h_shape_of(std::vector<double>(x, x + kShapeCoefficients));
    for (std::size_t i = 0; i < _target.size(); ++i) {
      const dVector2 p = _chain.p_from_w(_pose.transformPoint(h[i]));
      // Signed differences, not a distance: a projection at (102, 50) for a target at (100, 53)
      // gives 2 and −3.
      residuals[2 * i] = p.x() - _target[i].x();
      residuals[2 * i + 1] = p.y() - _target[i].y();
    }
  }

private:
  // References, not copies: the arguments must outlive this object, as they do in
  // fitHeadFrameShape, where it is a local.
  const std::function<std::vector<dVector3>(const std::vector<double>&)>& _h_shape_of;
  const ov::image::coords::ImageTransformChain& _chain;
  const ov::projgeom::Euclidean3D<double>& _pose;
  const std::vector<dVector2>& _target;
};

} // namespace

std::vector<dVector2> projectHeadPoints(const ov::image::coords::ImageTransformChain& chain,
                                        const ov::projgeom::Euclidean3D<double>& pose,
                                        const std::vector<dVector3>& h_shape)
{
  std::vector<dVector2> points;
  points.reserve(h_shape.size());
  for (const dVector3& h : h_shape)
    points.push_back(chain.p_from_w(pose.transformPoint(h)));
  return points;
}

dVector3 parabolaNormal(double x, double slope)
{
  // The direction (slope x, 0, -1) itself rather than (sign x, 0, -|1 / (slope x)|): the
  // same unit vector, without the division by x that fails at and near x = 0.
  const dVector3 n(slope * x, 0.0, -1.0);
  // The length is at least 1 because of the fixed z, so the division is defined for every finite
  // input. Slope 2 at x = 0.375 gives (0.75, 0, −1) / 1.25 = (0.6, 0, −0.8).
  return n / n.length();
}

std::vector<double> fitHeadFrameShape(
    const std::function<std::vector<dVector3>(const std::vector<double>&)>& h_shape_of,
    const ov::image::coords::ImageTransformChain& chain,
    const ov::projgeom::Euclidean3D<double>& pose, const std::vector<dVector2>& target)
{
  HeadFrameShapeLsq lsq(h_shape_of, chain, pose, target);
  ov::optimization::LevenbergMarquardt<double> minimiser(
      lsq, ov::optimization::LevenbergMarquardt<double>::Settings(lsq));
  std::vector<double> x(kShapeCoefficients, 0.0);
  const std::vector<double> lower(kShapeCoefficients, -kCoefficientLimit);
  const std::vector<double> upper(kShapeCoefficients, kCoefficientLimit);
  // x is both start and result, so a failed run is put back to the start. The caller cannot tell
  // this from a fit that ended at zero.
  if (!minimiser.minimize(lower, upper, x))
    x.assign(kShapeCoefficients, 0.0);
  return x;
}

} // namespace ov_ks_fsv2::kelp::detail
