#pragma once
// HeadTrackerPack::ConstDynamicsMinimizer: the head pose from a constant-
// dynamics fit over the last "headPoseMinimizerNumFrames" frames. Each frame
// joins the window of its ConstDynamicsFunction at the tracker's pose; the
// fit starts from the last frame's derivatives with a zero pose correction,
// and the pose and velocity at the newest frame come back. The window fills
// over the first frames: one frame estimates the pose correction alone, two
// up to a constant velocity, three or more the whole model.
//
// Bound to one thread: the tracker's processing thread.

#include "posekit/headtracker/ConstDynamics.h"
#include "posekit/headtracker/PoseMinimizerInterface.h"

#include <memory>
#include <string>

namespace HeadTrackerPack {

template <typename T, std::size_t N> class ConstDynamicsMinimizer final : public PoseMinimizerInterface<T>
{
public:
  using typename PoseMinimizerInterface<T>::Frame;
  using typename PoseMinimizerInterface<T>::Pose;
  using Function = ConstDynamicsFunction<T, N>;

  /// - requires (fatal): a model name of kinematicModels().
  ConstDynamicsMinimizer(const MinimizerSettings& settings, const std::string& model,
                         unsigned num_frames, bool forbidSSE);
  ~ConstDynamicsMinimizer() override;

  /// Empties the window and the state.
  void reset() override;
  /// The window's frame count (a change empties it), the position-motion
  /// balance, then the minimiser settings.
  void updateSettings(RdHeadTrackerSettings& settings, double pixels_per_mm) override;
  /// False, with the window reset, when the fit fails or cannot run: fewer
  /// residuals than parameters, or a window whose frames share one time
  /// while the model needs a motion.
  bool computePose(const Frame& frame, const std::vector<TrackingFeature>& features, Pose& pose,
                   std::vector<T>& velocity) override;

  const Function& function() const noexcept { return *_function; }
  const std::vector<T>& state() const noexcept { return _x; }

private:
  std::shared_ptr<Function> _function;
  std::vector<T> _x;
  double _position_motion_balance = 0.5;
};

extern template class ConstDynamicsMinimizer<double, 256>;

} // namespace HeadTrackerPack
