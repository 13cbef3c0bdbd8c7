#pragma once
// HeadTrackerPack::PoseMinimizerInterface: how the frame-to-frame tracker
// estimates each frame's head pose from the frame's tracking features. It
// holds the residual function and the settings of its Levenberg-Marquardt
// run; its implementations are the constant-velocity minimiser
// (CVFPMinimizer), the older minimiser behind HeadPoseMinimizerProxy, and
// the constant-dynamics fit over the last frames (ConstDynamicsMinimizer).
// createPoseMinimizer builds the one that the setting
// "headPoseMinimizerType" names.
//
// Bound to one thread: the tracker's processing thread; no locks.

#include "posekit/headmodel/TrackingFeature.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/RobustLeastSquaresFunction.h"

#include <memory>
#include <vector>

namespace ov::camera {
class VideoFrame;
}

namespace HeadTrackerPack {

class RdHeadTrackerSettings;

/// The settings of a minimisation.
struct MinimizerSettings
{
  /// 0 Levenberg-Marquardt; 1 trust region (not implemented).
  int minimizerType = 0;
  /// 0 least squares, 1 Huber.
  int costFunctionType = 0;
  /// Huber threshold, image units.
  double costFunctionThreshold = 0.0;
  /// Relative parameter-change tolerance.
  double xtol = 0.001;
  /// Step of the forward-difference Jacobian.
  double epsfcn = 1e-6;
  /// Relative error-change tolerance.
  double ftol = 1e-6;
  /// Largest number of residual evaluations of one run.
  int maxIterations = 250;
};

template <typename T> class PoseMinimizerInterface
{
public:
  using Frame = ov::camera::VideoFrame;
  using Pose = ov::projgeom::Euclidean3D<double>;
  using ResidualFunction = ov::optimization::proto::RobustLeastSquaresFunction<T>;

  PoseMinimizerInterface(const PoseMinimizerInterface&) = delete;
  PoseMinimizerInterface& operator=(const PoseMinimizerInterface&) = delete;
  virtual ~PoseMinimizerInterface();

  /// Forgets the motion history: the next computePose starts from its pose.
  virtual void reset() = 0;
  /// Refreshes the settings; called before every computePose.
  virtual void updateSettings(RdHeadTrackerSettings& settings, double pixels_per_mm) = 0;
  /// Estimates this frame's pose from its features. pose: in, the tracker's
  /// current head-to-world pose; out, the new one (unchanged on failure).
  /// velocity receives the estimated velocity. False when the estimate
  /// failed; the minimiser has then reset itself.
  virtual bool computePose(const Frame& frame, const std::vector<TrackingFeature>& features,
                           Pose& pose, std::vector<T>& velocity) = 0;

  /// Copies the record and hands its cost function type and threshold to
  /// the residual function.
  /// - requires (fatal): "_residual_function".
  void setMinimizerSettings(const MinimizerSettings& settings);
  /// The minimiser type, the cost function type and the threshold
  /// ("headPoseMinimizerCostFunctionThresholdMm" times pixels_per_mm) from
  /// the settings; the other fields keep their values.
  void applyRdHeadTrackerSettings(RdHeadTrackerSettings& settings, double pixels_per_mm);
  /// Runs the minimisation from x. False, with x unchanged, when the residual
  /// function has fewer residuals than parameters or none, and when the run
  /// fails or ends on a non-finite error or parameter.
  /// - requires (fatal): "_residual_function"; minimizerType 0 ("Trust
  ///   regions not yet implemented" for 1, "Minimizer type not supported"
  ///   for any other).
  bool minimize(std::vector<T>& x);

  const MinimizerSettings& minimizerSettings() const noexcept { return _settings; }
  const std::shared_ptr<ResidualFunction>& residualFunction() const noexcept
  {
    return _residual_function;
  }

protected:
  PoseMinimizerInterface();

  std::shared_ptr<ResidualFunction> _residual_function;
  MinimizerSettings _settings;
};

/// The minimiser that "headPoseMinimizerType" names, or null for a name it
/// does not know; forbidSSE keeps the vectorised cost functions out.
std::shared_ptr<PoseMinimizerInterface<double>> createPoseMinimizer(RdHeadTrackerSettings& settings,
                                                                    double pixels_per_mm,
                                                                    bool forbidSSE);

/// The vectorised cost functions are used: the processor has SSE2 and the
/// caller does not forbid them.
bool useSSE(bool forbidSSE);

extern template class PoseMinimizerInterface<double>;

} // namespace HeadTrackerPack
