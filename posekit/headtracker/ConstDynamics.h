#pragma once
// HeadTrackerPack::ConstDynamics and HeadTrackerPack::ConstDynamicsFunction:
// one motion of the head, of constant position, velocity or acceleration,
// fitted to the tracking features of the last few frames at once.
//
// The state x: a rotation vector x[0..2] (radians) and a translation x[3..5]
// (metres), the correction of the reference pose at the window's first time;
// then, by the model, the angular velocity x[6..8], the linear velocity
// x[9..11], and for "CONST_LAAV" the linear acceleration x[12..14], for
// "CONST_ACCELERATION" the angular acceleration x[12..14] and the linear
// acceleration x[15..17].
//
// The function keeps one TrackingFeaturesFunction per frame of its window in
// a ring and the window's frame times; the first frame of a window is stored
// twice, so its pose pair compares the features at one pose.
//
// Bound to one thread: the tracker's processing thread.

#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/headmodel/TrackingFeature.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/RobustLeastSquaresFunction.h"

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace HeadTrackerPack {

template <typename T> class TrackingFeaturesFunction;

/// The kinematic models by name, with their state dimensions:
/// "CONST_ACCELERATION" 18, "CONST_LAAV" 15, "CONST_POSITION" 6,
/// "CONST_VELOCITY" 12.
const std::map<std::string, unsigned>& kinematicModels();

template <typename T> class ConstDynamics
{
public:
  using Pose = ov::projgeom::Euclidean3D<double>;
  using PoseSequence = std::vector<Pose>;
  using TimeSequence = std::vector<ov::timer::PreciseTimeValue>;

  /// "CONST_POSITION" until another model is set.
  ConstDynamics();

  /// - requires (fatal): "Condition failure: i!=kinematic_models.end()" for
  ///   a name missing from the table.
  void setKinematicModel(const std::string& name);
  const std::string& modelName() const noexcept { return _model->first; }
  unsigned stateDim() const noexcept { return _model->second; }

  /// The poses at the times of the motion x of dimension state_dim from
  /// reference o (rotation of x[0..2], translation x[3..5]); times relative
  /// to the first one. An empty list leaves poses unchanged. The velocity and
  /// acceleration models need at least two strictly increasing times.
  /// - requires (fatal): state_dim 6, 12, 15 or 18; x holds state_dim values.
  void computeConstantDynamics(const T* x, unsigned state_dim, const TimeSequence& times,
                               const Pose& reference, PoseSequence& poses) const;

private:
  std::map<std::string, unsigned>::const_iterator _model;
  ov::timer::PreciseTimeValue _time_unit{1.0};
};

template <typename T, std::size_t N>
class ConstDynamicsFunction : public ov::optimization::proto::RobustLeastSquaresFunction<T>
{
public:
  using Chain = ov::image::coords::ImageTransformChain;
  using Pose = ov::projgeom::Euclidean3D<double>;
  using PoseSequence = std::vector<Pose>;

  /// The model, num_frames per-frame functions, the vectorised ones with useSSE.
  ConstDynamicsFunction(const std::string& model, unsigned num_frames, bool useSSE);
  ~ConstDynamicsFunction() override;

  void f(const T* x, T* residuals) override;
  /// Stored and passed to every per-frame function.
  void setCostFunctionType(int type) override;
  void setCostFunctionThreshold(T threshold) override;

  /// A new ring of n per-frame functions and an empty window, unless n is
  /// the ring size already.
  void setNumFrames(unsigned n);
  /// Empties the window.
  void clearWindow();
  /// Adds the frame to the window (the first one twice), drops the oldest
  /// time beyond the ring size plus one, prepares the ring entry, takes pose
  /// as the reference and sets the counts: parameters min(state_dim, 6 m)
  /// and the residuals of the m newest entries, m = times - 1.
  void addFrame(const ov::timer::PreciseTimeValue& time, const Chain& chain,
                const std::vector<TrackingFeature>& features, const Pose& pose, double balance);
  /// One pose per stored time: the motion at the distinct times, a repeated
  /// time repeating the pose before it.
  void computePoses(const T* x, unsigned state_dim, PoseSequence& poses) const;
  /// The pose at the newest time and the velocity of its Euler angles (x, y,
  /// z order) and translation over the last interval (zeros for fewer than
  /// three times or a zero interval).
  /// - requires (fatal): "!_times.empty()".
  void computePoseVelocity(const std::vector<T>& x, Pose& pose, std::vector<T>& velocity) const;

  /// The number of distinct increasing times in the window.
  std::size_t distinctTimes() const;
  const std::deque<ov::timer::PreciseTimeValue>& times() const noexcept { return _times; }
  std::size_t ringSize() const noexcept { return _ring.size(); }
  std::size_t ringPosition() const noexcept { return _ring_position; }
  const ConstDynamics<T>& dynamics() const noexcept { return _dynamics; }

private:
  ConstDynamics<T> _dynamics;
  bool _useSSE;
  std::vector<std::shared_ptr<TrackingFeaturesFunction<T>>> _ring;
  std::size_t _ring_position = 0;
  Pose _reference;
  std::deque<ov::timer::PreciseTimeValue> _times;
};

extern template class ConstDynamics<double>;
extern template class ConstDynamicsFunction<double, 256>;

} // namespace HeadTrackerPack
