#pragma once
// HeadTrackerPack::HeadPoseMinimizer: how the head moved between the last
// tracked frame and the current one, from the tracked features. The head is
// taken to move with constant angular and linear velocity over the last two
// frame intervals; the minimiser finds the velocity that best explains where
// each current feature lies in the new image, how far it moved since the last
// frame, and how far each previous feature had moved in the interval before.
//
// State vector (stateDim() = 6): rotation rates about x, y and z (Euler
// angles per unit time, x then y then z), then the translation rate. The unit
// of time is that of the elapsed times given to computePose.
//
// Each measurement is whitened by its covariance, scaled by 1/sqrt(3000);
// a covariance that is not positive definite and finite (a feature that was
// not located carries (DBL_MAX, 0, DBL_MAX)) gives the measurement no weight.
//
// Two forms with the same residuals: HeadPoseMinimizerNoSSE (scalar) and
// HeadPoseMinimizerSSE (two lanes at a time). A minimiser is used by one
// thread at a time and keeps per-call state in its members; no lock.

#include "posekit/headmodel/TrackingFeature.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Euclidean3D.h"

#include <array>
#include <limits>
#include <vector>

namespace Debug {
class CodeLocation;
}
namespace ov::optimization {
template <typename T> class LeastSquaresFunction;
}

namespace HeadTrackerPack {

class HeadPoseMinimizer
{
public:
  using Chain = ov::image::coords::ImageTransformChain;

  /// Minimiser types.
  enum { LEVENBERG_MARQUARDT = 0, TRUST_REGION = 1 };
  /// Cost function types: residuals as they are, or Huber-weighted per residual.
  enum { LEAST_SQUARES = 0, HUBER = 1 };

  HeadPoseMinimizer() = default;
  HeadPoseMinimizer(const HeadPoseMinimizer&) = delete;
  HeadPoseMinimizer& operator=(const HeadPoseMinimizer&) = delete;
  virtual ~HeadPoseMinimizer();

  /// The velocity from the features. itc_h1: head frame of the last tracked
  /// pose to pixels. elapsed_time1: from the frame before the last tracked one
  /// to it; elapsed_time2: from the last tracked frame to the current one.
  /// w in [0, 1] balances position (1 - w) against motion (w);
  /// motion01_dampening weighs the previous features' motion. `state` holds
  /// the start (six zeros when its size is not 6) and receives the result.
  /// Returns the final RMS residual, or the largest double when no pose was
  /// computed: fewer than three valid current features (state untouched) or
  /// a minimisation that reports failure.
  /// - requires (fatal): elapsed_time2 > 0; minimizer_type 0 or 1; a cost
  ///   function type the form supports.
  /// - throws: Debug::Error<HeadPoseMinimizer> "HeadPoseMinimizer" for a
  ///   Debug::ProgramError raised while minimising.
  virtual double computePose(const Chain& itc_h1, const std::vector<TrackedFeature>& previous,
                             double elapsed_time1, const std::vector<TrackedFeature>& current,
                             double elapsed_time2, int minimizer_type, int cost_function_type,
                             double k, double w, double motion01_dampening,
                             std::vector<double>& state) = 0;

  static constexpr std::size_t stateDim() { return 6; }

  /// The motion of the state over time t: rotation q_x(t s0) q_y(t s1)
  /// q_z(t s2), translation t (s3, s4, s5).
  /// - requires (fatal): state.size()==stateDim().
  static ov::projgeom::dEuclidean3D transform(const std::vector<double>& state, double t);
  /// The state whose motion over unit time is the pose: its x, y, z Euler
  /// angles and its translation.
  static std::vector<double> toState(const ov::projgeom::dEuclidean3D& pose);
  /// The image size of one unit of length at the camera-frame point c: the
  /// mean pixel distance from c's projection to those of c + x and c + y.
  static double pixelScale(const Chain& chain, const ov::vector::dVector3& c);

  /// The upper-triangular factor (a, b, c) of the inverse of the scaled
  /// covariance (c00, c01, c11): zero when that is not finite positive definite.
  static std::array<double, 3> whiteningFactor(const std::array<double, 3>& covariance);
  /// The same with the covariance scaled by `scale` instead of 1/sqrt(3000).
  static std::array<double, 3> whiteningFactor(const std::array<double, 3>& covariance,
                                               double scale);
  /// chain with the motion of `state` over time t put in front (merged into
  /// its first rigid transform), so that it maps a head point moved by it.
  static Chain movedChain(const Chain& chain, const std::vector<double>& state, double t);

protected:
  /// itc_h1 with the motion of `state` over time t put in front (merged into
  /// its first rigid transform); the rotation passes through its matrix.
  Chain movedChain(const std::vector<double>& state, double t) const;
  /// Runs the minimiser of the type on f from `state`; a Debug::ProgramError
  /// comes out as Debug::Error<HeadPoseMinimizer> at `where`.
  double minimise(ov::optimization::LeastSquaresFunction<double>& f, int minimizer_type,
                  std::vector<double>& state, const Debug::CodeLocation& where) const;
  /// The start of computePose once the features are read: the largest double
  /// when there are 5 or fewer position residuals; else state made of size 6.
  static bool enoughResiduals(unsigned positionResiduals, std::vector<double>& state);

  static constexpr double noPose = std::numeric_limits<double>::max();

  Chain itc_h1;
  unsigned m = 0;
  double elapsed_time1 = 0.0;
  double elapsed_time2 = 0.0;
};

} // namespace HeadTrackerPack
