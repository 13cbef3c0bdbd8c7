/*
 * Moves the head pose on by one frame at a time. computePose asks the derived class for a
 * six-value velocity through estimate, turns it into a motion over dt through delta and composes
 * that onto the last pose. One derived class solves with minimize over its residual function, the
 * other hands the problem to a HeadPoseMinimizer. Both read the chain, previous features and
 * weights kept by the base class, so computePose must have set _chain before estimate runs.
 */
#include "posekit/headtracker/CVFPMinimizer.h"

#include "posekit/headmodel/HeadPoseMinimizerNoSSE.h"
#include "posekit/headmodel/HeadPoseMinimizerSSE.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headtracker/CVFPFunction.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/ImageBase.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace HeadTrackerPack {

namespace {

ov::image::coords::ImageTransformChain chainAtPose(const ov::camera::VideoFrame& frame,
                                                   const ov::projgeom::dEuclidean3D& pose)
{
  ov::image::coords::ImageTransformChain chain(frame.sourceImage().sourceImage()->transformChain());
  chain.prependTransform3D(ov::image::coords::EuclideanTransform3D(pose), true);
  return chain;
}

} // namespace

ConstantVelocityMinimizer::~ConstantVelocityMinimizer() = default;

void ConstantVelocityMinimizer::reset()
{
  _last_time = ov::timer::PreciseTimeValue();
  _previous_features.clear();
  _first_frame = true;
}

void ConstantVelocityMinimizer::updateSettings(RdHeadTrackerSettings& settings, double pixels_per_mm)
{
  // Negative settings become 0 before the cast; -1 would otherwise wrap to a huge unsigned count
  // and pass the "> 2" test in computePose.
  _num_frames = static_cast<unsigned>(std::max(settings.headPoseMinimizerNumFrames().value(), 0));
  _position_motion_balance = settings.headPoseMinimizerPositionMotionBalance().value();
  _motion01_dampening = settings.headPoseMinimizerMotion01Dampening().value();
  applyRdHeadTrackerSettings(settings, pixels_per_mm);
}

bool ConstantVelocityMinimizer::computePose(const Frame& frame,
                                            const std::vector<TrackingFeature>& features, Pose& pose,
                                            std::vector<double>& velocity)
{
  double dt = 0.033;
  if (_first_frame) {
    _last_pose = pose;
    // With no earlier frame to start from, the chain comes from this frame at the caller's pose.
    // Later frames use the chain stored at the end of the previous call.
    _chain = chainAtPose(frame, _last_pose);
    velocity.assign(6, 0.0);
  } else {
    dt = (frame.upTime() - _last_time).toSeconds();
    // One late frame barely shifts the step: with 0.033 s known and 0.133 s measured, dt becomes
    // 0.00133 + 0.03267 = 0.034 s. The first measured interval is taken as it is.
    if (_frame_interval > 0.0)
      dt = 0.01 * dt + 0.99 * _frame_interval;
    _frame_interval = dt;
  }
  std::vector<double> x(6, 0.0);
  // On failure the caller's pose is still unchanged, since it is written only after this point.
  if (!estimate(features, dt, x)) {
    reset();
    return false;
  }
  // On a first frame x still corrects the pose, but it rests on an assumed time step, so the zeros
  // assigned above are what the caller gets.
  if (!_first_frame)
    velocity = x;
  pose = _last_pose.compose(delta(x, dt));
  if (_num_frames > 2)
    _previous_features = features;
  _last_time = frame.upTime();
  _last_pose = pose;
  // The next estimate starts from this frame's chain at the pose just found, which must match
  // _last_pose, the pose its motion is composed onto.
  _chain = chainAtPose(frame, _last_pose);
  _first_frame = false;
  return true;
}

CVFPMinimizer::CVFPMinimizer(const MinimizerSettings& settings, bool forbidSSE)
{
  if (useSSE(forbidSSE))
    _residual_function = std::make_shared<CVFPFunctionSSE<double, 256>>();
  else
    _residual_function = std::make_shared<CVFPFunctionNoSSE<double>>();
  setMinimizerSettings(settings);
}

bool CVFPMinimizer::estimate(const std::vector<TrackingFeature>& features, double dt,
                             std::vector<double>& x)
{
  // The cast relies on the constructor, which stores one of the two CVFPFunction variants and
  // nothing else.
  auto& function = static_cast<CVFPFunction<double>&>(*_residual_function);
  function.initialize(_chain, _previous_features, dt, features, dt, _position_motion_balance,
                      _motion01_dampening);
  return minimize(x);
}

ConstantVelocityMinimizer::Pose CVFPMinimizer::delta(const std::vector<double>& x, double dt) const
{
  return CVFPFunction<double>::velocityToPose(x.data(), dt);
}

HeadPoseMinimizerProxy::HeadPoseMinimizerProxy(bool forbidSSE)
{
  if (useSSE(forbidSSE)) {
    _residual_function = std::make_shared<CVFPFunctionSSE<double, 256>>();
    _minimizer = std::make_unique<HeadPoseMinimizerSSE>();
  } else {
    _residual_function = std::make_shared<CVFPFunctionNoSSE<double>>();
    _minimizer = std::make_unique<HeadPoseMinimizerNoSSE>();
  }
}

HeadPoseMinimizerProxy::~HeadPoseMinimizerProxy() = default;

bool HeadPoseMinimizerProxy::estimate(const std::vector<TrackingFeature>& features, double dt,
                                      std::vector<double>& x)
{
  const double error = _minimizer->computePose(
      _chain, _previous_features, dt, features, dt, _settings.minimizerType,
      _settings.costFunctionType, _settings.costFunctionThreshold, _position_motion_balance,
      _motion01_dampening, x);
  // The largest double marks a failed fit. It is finite, so isfinite alone would let it through;
  // the remaining tests keep NaN and infinity out of the pose.
  return error != std::numeric_limits<double>::max() && std::isfinite(error) &&
         std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
}

ConstantVelocityMinimizer::Pose HeadPoseMinimizerProxy::delta(const std::vector<double>& x,
                                                              double dt) const
{
  return HeadPoseMinimizer::transform(x, dt);
}

} // namespace HeadTrackerPack
