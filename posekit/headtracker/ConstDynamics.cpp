/*
 * Turns one state vector into a pose for each frame time of a sliding window, and each
 * neighbouring pair of poses into residuals for a least-squares solver. addFrame fills the window
 * and sets the counts of unknowns and residuals, f evaluates a trial state, and
 * computePoseVelocity reads the solved state out. Ring and times move together: with m + 1 times
 * stored, the m newest ring entries are in use. f must write exactly as many residuals as addFrame
 * announced.
 */
#include "posekit/headtracker/ConstDynamics.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/headmodel/HeadPoseMinimizer.h"
#include "posekit/headtracker/TrackingFeaturesFunction.h"
#include "posekit/numerics/Kinematics.h"

namespace HeadTrackerPack {

const std::map<std::string, unsigned>& kinematicModels()
{
  // ConstDynamics keeps an iterator into this map, which stays valid because the map is static and
  // never modified.
  static const std::map<std::string, unsigned> kinematic_models{
      {"CONST_ACCELERATION", 18}, {"CONST_LAAV", 15}, {"CONST_POSITION", 6}, {"CONST_VELOCITY", 12}};
  return kinematic_models;
}

template <typename T> ConstDynamics<T>::ConstDynamics() : _model(kinematicModels().find("CONST_POSITION"))
{
}

template <typename T> void ConstDynamics<T>::setKinematicModel(const std::string& name)
{
  const auto& kinematic_models = kinematicModels();
  const auto i = kinematic_models.find(name);
  DEBUG_CONDITION(i!=kinematic_models.end());
  _model = i;
}

template <typename T>
void ConstDynamics<T>::computeConstantDynamics(const T* x, unsigned state_dim, const TimeSequence& times,
                                               const Pose& reference, PoseSequence& poses) const
{
  DEBUG_PRECONDITION(state_dim==6||state_dim==12||state_dim==15||state_dim==18);
  if (times.empty())
    return;
  const auto v3 = [x](unsigned i) { return ov::vector::dVector3(x[i], x[i + 1], x[i + 2]); };
  // The correction is composed on the right of the reference, so six leading zeros start the
  // motion exactly at the reference.
  const Pose start = reference.compose(Pose(ov::kinematics::fromRotationVector(v3(0)), v3(3)));
  switch (state_dim) {
  case 6:
    poses.assign(times.size(), start);
    break;
  case 12:
    // The linear velocity x[9..11] is passed before the angular one x[6..8], the reverse of their
    // order in the state. The calls below also differ in where the accelerations go, so check each
    // argument list separately.
    ov::kinematics::computeConstantVelocity(times, start, v3(9), v3(6), poses);
    break;
  case 15:
    ov::kinematics::computeConstantLAAV(times, start, v3(9), v3(12), v3(6), poses);
    break;
  default:
    ov::kinematics::computeConstantAcceleration(times, start, v3(9), v3(6), v3(15), v3(12),
                                                _time_unit, poses);
    break;
  }
}

template <typename T, std::size_t N>
ConstDynamicsFunction<T, N>::ConstDynamicsFunction(const std::string& model, unsigned num_frames,
                                                   bool useSSE)
    : ov::optimization::proto::RobustLeastSquaresFunction<T>(0, 0), _useSSE(useSSE)
{
  _dynamics.setKinematicModel(model);
  setNumFrames(num_frames);
}

template <typename T, std::size_t N> ConstDynamicsFunction<T, N>::~ConstDynamicsFunction() = default;

template <typename T, std::size_t N> void ConstDynamicsFunction<T, N>::setCostFunctionType(int type)
{
  ov::optimization::proto::RobustLeastSquaresFunction<T>::setCostFunctionType(type);
  for (auto& entry : _ring)
    entry->setCostFunctionType(type);
}

template <typename T, std::size_t N>
void ConstDynamicsFunction<T, N>::setCostFunctionThreshold(T threshold)
{
  ov::optimization::proto::RobustLeastSquaresFunction<T>::setCostFunctionThreshold(threshold);
  for (auto& entry : _ring)
    entry->setCostFunctionThreshold(threshold);
}

template <typename T, std::size_t N> void ConstDynamicsFunction<T, N>::setNumFrames(unsigned n)
{
  // Settings may be applied again with the same count; returning here keeps the frames already
  // gathered.
  if (n == _ring.size())
    return;
  _ring.clear();
  for (unsigned i = 0; i < n; ++i) {
    std::shared_ptr<TrackingFeaturesFunction<T>> entry;
    if (_useSSE)
      entry = std::make_shared<TrackingFeaturesFunctionSSE<T, N>>();
    else
      entry = std::make_shared<TrackingFeaturesFunctionNoSSE<T>>();
    // The setters reach only the entries that exist when they are called, so new ones take the
    // stored cost settings here.
    entry->setCostFunctionType(this->costFunctionType());
    entry->setCostFunctionThreshold(this->costFunctionThreshold());
    _ring.push_back(entry);
  }
  clearWindow();
}

template <typename T, std::size_t N> void ConstDynamicsFunction<T, N>::clearWindow()
{
  // The ring entries keep their old contents, but none is read again before addFrame refills it,
  // because the number in use follows from the number of times.
  _times.clear();
  _ring_position = 0;
  this->setNumberOfUnknowns(0);
  this->setNumberOfResiduals(0);
}

template <typename T, std::size_t N>
void ConstDynamicsFunction<T, N>::addFrame(const ov::timer::PreciseTimeValue& time, const Chain& chain,
                                           const std::vector<TrackingFeature>& features,
                                           const Pose& pose, double balance)
{
  DEBUG_PRECONDITION(!_ring.empty());
  // Without the second copy m would be 0, and the first frame would have neither unknowns nor
  // residuals.
  if (_times.empty())
    _times.push_back(time);
  _times.push_back(time);
  // Each ring entry spans two neighbouring times, so a ring of 3 goes with at most 4 times.
  if (_times.size() > _ring.size() + 1)
    _times.pop_front();
  _ring[_ring_position]->initialize(chain, features, balance);
  _ring_position = (_ring_position + 1) % _ring.size();
  _reference = pose;
  const std::size_t m = _times.size() - 1;
  // The model grows with the window: "CONST_ACCELERATION" has 6, 12, then 18 unknowns for m = 1,
  // 2, 3, and "CONST_LAAV" 6, 12, then 15. Each of these is a dimension computeConstantDynamics
  // accepts.
  this->setNumberOfUnknowns(static_cast<std::uint32_t>(std::min<std::size_t>(_dynamics.stateDim(), 6 * m)));
  std::uint32_t residuals = 0;
  // Goes from the oldest entry in use to the newest. With a ring of 3, position 1 and m = 2 it
  // visits (3 + 1 - 2) % 3 = 2, then 0. Adding the ring size first keeps the unsigned difference
  // from going below zero.
  for (std::size_t k = 0; k < m; ++k)
    residuals += _ring[(_ring.size() + _ring_position - m + k) % _ring.size()]->numberOfResiduals();
  this->setNumberOfResiduals(residuals);
}

template <typename T, std::size_t N> std::size_t ConstDynamicsFunction<T, N>::distinctTimes() const
{
  std::size_t count = 0;
  for (std::size_t i = 0; i < _times.size(); ++i)
    if (i == 0 || _times[i] > _times[i - 1])
      ++count;
  return count;
}

template <typename T, std::size_t N>
void ConstDynamicsFunction<T, N>::computePoses(const T* x, unsigned state_dim, PoseSequence& poses) const
{
  typename ConstDynamics<T>::TimeSequence kept;
  std::vector<std::size_t> repeated;
  for (std::size_t i = 0; i < _times.size(); ++i) {
    // The kinematics get strictly increasing times only. For a time that does not increase, the
    // index of the pose to be copied is noted instead.
    if (kept.empty() || kept.back() < _times[i])
      kept.push_back(_times[i]);
    else
      repeated.push_back(i - 1);
  }
  // computeConstantDynamics leaves poses alone when there are no times, so old contents have to go
  // first.
  poses.clear();
  _dynamics.computeConstantDynamics(x, state_dim, kept, _reference, poses);
  // Times {5, 5, 6} give poses for 5 and 6 and the repeated index 0; copying pose 0 restores one
  // pose per time. The indices ascend, so each insertion finds the earlier repeats already in
  // place.
  for (std::size_t index : repeated)
    poses.insert(poses.begin() + static_cast<std::ptrdiff_t>(index), poses[index]);
}

template <typename T, std::size_t N> void ConstDynamicsFunction<T, N>::f(const T* x, T* r)
{
  PoseSequence poses;
  computePoses(x, this->numberOfUnknowns(), poses);
  const std::size_t n = _times.size();
  T* out = r;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // The same entries in the same order as in addFrame, with m = n - 1. For a full ring of 3 at
    // position 0, 3 + 0 - 4 wraps below zero and the + 1 brings it back to 0, which unsigned
    // arithmetic permits.
    auto& entry = _ring[(_ring.size() + _ring_position - n + 1 + i) % _ring.size()];
    // The returned count moves the output on, so residuals lie one after another, oldest pair
    // first.
    out += entry->computeResiduals(poses[i], poses[i + 1], out);
  }
}

template <typename T, std::size_t N>
void ConstDynamicsFunction<T, N>::computePoseVelocity(const std::vector<T>& x, Pose& pose,
                                                      std::vector<T>& velocity) const
{
  DEBUG_PRECONDITION(!_times.empty());
  PoseSequence poses;
  computePoses(x.data(), static_cast<unsigned>(x.size()), poses);
  pose = poses.back();
  velocity.assign(6, T(0));
  const std::size_t n = _times.size();
  // Two poses are just the doubled first frame, with no interval between them.
  if (poses.size() < 3)
    return;
  const double dt = (_times[n - 1] - _times[n - 2]).toSeconds();
  // Written as a negation so that a NaN interval is turned away together with zero and negative
  // ones.
  if (!(dt > 0.0))
    return;
  const auto last = HeadPoseMinimizer::toState(poses[poses.size() - 1]);
  const auto before = HeadPoseMinimizer::toState(poses[poses.size() - 2]);
  for (std::size_t k = 0; k < 6; ++k)
    velocity[k] = (last[k] - before[k]) / dt;
}

template class ConstDynamics<double>;
template class ConstDynamicsFunction<double, 256>;

} // namespace HeadTrackerPack
