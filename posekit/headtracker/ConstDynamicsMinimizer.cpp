/*
 * Adds each video frame to the window of a ConstDynamicsFunction, minimises over the state _x and
 * returns the pose and velocity at the newest frame. The fit works in camera coordinates:
 * computePose takes the tracker's pose there with the chain's world-to-camera transform and brings
 * the result back with its inverse. _x lives on between frames to seed the next fit, and reset
 * clears it together with the window.
 */
#include "posekit/headtracker/ConstDynamicsMinimizer.h"

#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/ImageBase.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"

#include <algorithm>

namespace HeadTrackerPack {

template <typename T, std::size_t N>
ConstDynamicsMinimizer<T, N>::ConstDynamicsMinimizer(const MinimizerSettings& settings,
                                                     const std::string& model, unsigned num_frames,
                                                     bool forbidSSE)
    : _function(std::make_shared<Function>(model, num_frames, useSSE(forbidSSE)))
{
  // Both pointers share one object, so the frames added through _function are part of the problem
  // the base class minimises.
  this->_residual_function = _function;
  this->setMinimizerSettings(settings);
}

template <typename T, std::size_t N> ConstDynamicsMinimizer<T, N>::~ConstDynamicsMinimizer() = default;

template <typename T, std::size_t N> void ConstDynamicsMinimizer<T, N>::reset()
{
  _function->clearWindow();
  _x.clear();
}

template <typename T, std::size_t N>
void ConstDynamicsMinimizer<T, N>::updateSettings(RdHeadTrackerSettings& settings, double pixels_per_mm)
{
  // At least one frame, because addFrame requires a ring that is not empty and takes indices
  // modulo its size.
  _function->setNumFrames(static_cast<unsigned>(std::max(settings.headPoseMinimizerNumFrames().value(), 1)));
  _position_motion_balance = settings.headPoseMinimizerPositionMotionBalance().value();
  this->applyRdHeadTrackerSettings(settings, pixels_per_mm);
}

template <typename T, std::size_t N>
bool ConstDynamicsMinimizer<T, N>::computePose(const Frame& frame,
                                               const std::vector<TrackingFeature>& features,
                                               Pose& pose, std::vector<T>& velocity)
{
  const auto& chain = frame.sourceImage().sourceImage()->transformChain();
  const Pose s = ov::image::coords::toEuclidean3D(chain.worldToCameraTransform());
  _function->addFrame(frame.upTime(), chain, features, s.compose(pose), _position_motion_balance);
  const std::size_t n = _function->numberOfUnknowns();
  // As the window fills, n may go from 6 to 12: the new velocities start at zero while values
  // already there stay.
  if (_x.size() != n)
    _x.resize(n, T(0));
  // addFrame has just made the new pose the reference, so a correction found against the previous
  // reference no longer applies. The derivatives are kept as the starting guess.
  std::fill_n(_x.begin(), std::min<std::size_t>(6, n), T(0));
  // Frames of one time leave no interval to measure a motion over: the
  // kinematics would refuse the window.
  const bool measurable = n <= 6 || _function->distinctTimes() >= 2;
  if (!measurable || !this->minimize(_x)) {
    reset();
    return false;
  }
  Pose camera_pose;
  _function->computePoseVelocity(_x, camera_pose, velocity);
  pose = s.inverse().compose(camera_pose);
  return true;
}

template class ConstDynamicsMinimizer<double, 256>;

} // namespace HeadTrackerPack
