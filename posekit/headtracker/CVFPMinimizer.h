#pragma once
// HeadTrackerPack::CVFPMinimizer and HeadTrackerPack::HeadPoseMinimizerProxy:
// the head's velocity over one frame interval from this frame's features and,
// with "headPoseMinimizerNumFrames" above 2, the previous frame's. The pose
// moves from the last estimate at that velocity over the smoothed frame
// interval. CVFPMinimizer fits the constant-velocity cost (CVFPFunction);
// the proxy hands the same question to the older HeadPoseMinimizer.
//
// Bound to one thread: the tracker's processing thread.

#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/headtracker/PoseMinimizerInterface.h"
#include "posekit/image/ImageTransformChain.h"

#include <memory>

namespace HeadTrackerPack {

class HeadPoseMinimizer;

/// The constant-velocity state both share and the frame step around the
/// estimate of the velocity.
class ConstantVelocityMinimizer : public PoseMinimizerInterface<double>
{
public:
  ~ConstantVelocityMinimizer() override;

  /// The next frame is a first frame again; the smoothed frame interval stays.
  void reset() override;
  /// Frames in the cost, the position-motion balance and the dampening of the
  /// previous frame's terms, then the minimiser settings.
  void updateSettings(RdHeadTrackerSettings& settings, double pixels_per_mm) override;
  /// The first frame after a reset takes a time step of 0.033 s and reports
  /// zero velocity; later frames take the measured interval, smoothed as
  /// 0.01 measured + 0.99 last once one is known.
  bool computePose(const Frame& frame, const std::vector<TrackingFeature>& features, Pose& pose,
                   std::vector<double>& velocity) override;

  unsigned numFrames() const noexcept { return _num_frames; }
  double frameInterval() const noexcept { return _frame_interval; }
  const std::vector<TrackingFeature>& previousFeatures() const noexcept { return _previous_features; }

protected:
  ConstantVelocityMinimizer() = default;

  /// The velocity x (six zeros on entry) for the time step dt; false when the
  /// estimate failed.
  virtual bool estimate(const std::vector<TrackingFeature>& features, double dt,
                        std::vector<double>& x) = 0;
  /// The motion of velocity x over dt.
  virtual Pose delta(const std::vector<double>& x, double dt) const = 0;

  ov::image::coords::ImageTransformChain _chain;
  unsigned _num_frames = 2;
  double _position_motion_balance = 0.5;
  double _motion01_dampening = 0.5;
  ov::timer::PreciseTimeValue _last_time;
  std::vector<TrackingFeature> _previous_features;
  double _frame_interval = 0.0;
  Pose _last_pose;
  bool _first_frame = true;
};

class CVFPMinimizer final : public ConstantVelocityMinimizer
{
public:
  /// The vectorised cost function unless the processor lacks SSE2 or
  /// forbidSSE is set.
  CVFPMinimizer(const MinimizerSettings& settings, bool forbidSSE);

private:
  bool estimate(const std::vector<TrackingFeature>& features, double dt,
                std::vector<double>& x) override;
  Pose delta(const std::vector<double>& x, double dt) const override;
};

class HeadPoseMinimizerProxy final : public ConstantVelocityMinimizer
{
public:
  /// Its settings arrive with the first updateSettings.
  explicit HeadPoseMinimizerProxy(bool forbidSSE);
  ~HeadPoseMinimizerProxy() override;

  const HeadPoseMinimizer& minimizer() const noexcept { return *_minimizer; }

private:
  bool estimate(const std::vector<TrackingFeature>& features, double dt,
                std::vector<double>& x) override;
  Pose delta(const std::vector<double>& x, double dt) const override;

  std::unique_ptr<HeadPoseMinimizer> _minimizer;
};

} // namespace HeadTrackerPack
