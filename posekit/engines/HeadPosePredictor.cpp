/*
 * Moves the tracked head pose ahead in time by two routes that share one history of motion states.
 * processData runs for each frame: it keeps an unpredicted copy, updates the latency average,
 * appends to the history and overwrites the frame's pose. latestOutputData runs on demand: it
 * copies the kept record again and puts in a pose that poseAt reads from the history. Both hold
 * the lock throughout, so the copy, the history and the eyeball offsets stay consistent with each
 * other.
 */
#include "posekit/engines/HeadPosePredictor.h"

#include "posekit/diagnostics/AnyContainer.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/PreciseClock.h"
#include "posekit/foundation/Lock.h"
#include "posekit/headmodel/HeadTrackerData.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/RotationQuaternion.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EyeId.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/videopipe/VideoData.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace ov::engine {

namespace {

constexpr const char* kProcessDataFunction = "ov::engine::HeadPosePredictor::processData";

// Shared by every predictor of the process, so that several engines refused at once
// still log rarely. Only a rate limit: relaxed is enough.
std::atomic<unsigned> refusedFrames{0};

std::shared_ptr<ov::eod::EngineOutputData> deepCopy(const ov::eod::EngineOutputData& record)
{
  return std::shared_ptr<ov::eod::EngineOutputData>(
      static_cast<ov::eod::EngineOutputData*>(record.clone().release()));
}

ov::vector::dVector3 point(const std::vector<double>& values)
{
  return ov::vector::dVector3(values[0], values[1], values[2]);
}

std::vector<double> values(const ov::vector::dVector3& p)
{
  return {p[0], p[1], p[2]};
}

/// Writes the pose and the eyeballs moved with it into the head record.
void writePose(ov::eod::HeadOutputDataV2& head, const ov::projgeom::dEuclidean3D& pose,
               const std::vector<double>& euler_xyz, const std::array<ov::vector::dVector3, 2>& eyeballs_in_head)
{
  head.setPos(values(pose.translation()));
  head.setRotationEuler(euler_xyz);
  for (const int eye : {ov::eod::RIGHT_EYE, ov::eod::LEFT_EYE})
    head.setEyeballPos(eye, values(pose.transformPoint(eyeballs_in_head[static_cast<std::size_t>(eye)])));
}

} // namespace

HeadPosePredictor::HeadPosePredictor(Clock clock)
    : EndPointProcessor(1, "HeadPosePredictor"),
      _predictionPeriodOffset(0, -100, 100, "Prediction Period Offset (ms)"), _dataPrediction(true, "Data Prediction"),
      _clock(clock ? std::move(clock) : Clock([] { return Timer::currentUpTime(); }))
{
  // Before the parameters are added: one lock for the tree, its parameters and the frames.
  shareLockWithParameters();
  addParameter(&_predictionPeriodOffset, false);
  addParameter(&_dataPrediction, false);
}

HeadPosePredictor::~HeadPosePredictor() = default;

void HeadPosePredictor::reset()
{
  ov::thread::Lock lock(&_mutex);
}

void HeadPosePredictor::resetWarningCount() noexcept
{
  refusedFrames.store(0, std::memory_order_relaxed);
}

Property::ParamInt& HeadPosePredictor::predictionPeriodOffset()
{
  ov::thread::Lock lock(&_mutex);
  return _predictionPeriodOffset;
}

Property::ParamBool& HeadPosePredictor::dataPrediction()
{
  return _dataPrediction;
}

double HeadPosePredictor::averageLatency()
{
  ov::thread::Lock lock(&_mutex);
  return _averageLatency;
}

double HeadPosePredictor::averageFrameInterval()
{
  ov::thread::Lock lock(&_mutex);
  return _averageFrameInterval;
}

std::size_t HeadPosePredictor::historySize()
{
  ov::thread::Lock lock(&_mutex);
  return _history.size();
}

void HeadPosePredictor::notifyParameterChanged(Property::ParameterBase* parameter)
{
  ov::thread::Lock lock(&_mutex);
  if (parameter == &_dataPrediction)
    _predictionPeriodOffset.setActive(_dataPrediction.value());
}

void HeadPosePredictor::processData(Position current, Position /*oldest*/)
{
  ov::thread::Lock lock(&_mutex);
  const VideoPipePack::VideoData& data = **current;
  const std::shared_ptr<ov::eod::EngineOutputData> record = data.engineOutputData();
  if (!record) {
    // The history goes but _latestCopy stays, so a query still gets the last record, with its pose
    // unchanged.
    _history.clear();
    return;
  }
  // Taken before anything below writes to the record, so that latestOutputData starts from the
  // measured pose and not from an already predicted one.
  _latestCopy = deepCopy(*record);

  const std::shared_ptr<ov::eod::HeadOutputDataV2> head = record->headOutputData();
  using TrackerData = std::shared_ptr<HeadTrackerPack::HeadTrackerData>;
  const TrackerData tracker =
      head && head->trackState() && data.extraData().contains<TrackerData>() ? data.extraData().get<TrackerData>()
                                                                              : TrackerData();
  if (!tracker) {
    // A gap in tracking breaks the motion: without the clearing, poseAt would interpolate between
    // states from before and after the gap.
    _history.clear();
    return;
  }

  PredictionHistoryEntry entry;
  entry.stamp = data.upTime;
  for (unsigned i = 0; i < 12; ++i)
    entry.state[i] = tracker->w_kalman_state[i];
  // Stored relative to the head, so that writePose can carry the eyeballs along rigidly with
  // whatever pose it is given.
  for (const int eye : {ov::eod::RIGHT_EYE, ov::eod::LEFT_EYE})
    _eyeballsInHead[static_cast<std::size_t>(eye)] = tracker->w_RT_h.inverseTransformPoint(point(head->eyeballPos(eye)));

  const double latency = (_clock() - entry.stamp).toSeconds();
  // The average starts at 0 and moves by a hundredth of the difference per frame: at a constant
  // 0.05 s it is 0.0005 after one frame and about 0.032 after a hundred.
  _averageLatency = 0.99 * _averageLatency + 0.01 * latency;
  if (const std::shared_ptr<ov::eod::TimingOutputData> timing = record->timingOutputData())
    timing->setDelay(static_cast<float>(_averageLatency));

  // With an average of 0.04 s an offset of 20 ms gives 0.06 s, and an offset of -100 ms gives 0,
  // since the pose is not moved back in time.
  const double horizon = std::max(0.0, _predictionPeriodOffset.value() / 1000.0 + _averageLatency);
  const bool predicting = _dataPrediction.value();
  // The moved pose is stored under the unchanged capture stamp, so poses read from the history
  // carry the same lead.
  if (predicting)
    for (unsigned i = 0; i < 6; ++i)
      entry.state[i] += entry.state[i + 6] * horizon;
  // Reached with prediction off as well, so the history is already filled when it is switched on.
  _history.push_back(entry);
  while (_history.size() > kHistoryLength)
    _history.pop_front();
  if (!predicting)
    return;

  if (_averageLatency < 0.0 || _averageLatency > kMaxLatency) {
    // fetch_add returns the count before the increment: counts 0, 60, 120 and so on log, the first
    // refused frame included.
    if (refusedFrames.fetch_add(1, std::memory_order_relaxed) % kWarningPeriod == 0) {
      char text[64];
      std::snprintf(text, sizeof text, "%.6f", _averageLatency);
      Debug::logMessage("WARNING: Time difference very large, ignoring prediction: " + std::string(text),
                        Debug::CodeLocation(__LINE__, __FILE__, kProcessDataFunction));
    }
    return;
  }

  const ov::projgeom::dEuclidean3D predicted = tracker->predictedw_RT_h(horizon);
  const ov::vector::dVector3 euler = predicted.rotation().toEulerAngles(ov::geom::XYZ);
  writePose(*head, predicted, values(euler), _eyeballsInHead);
}

// The caller must hold the lock and make sure that the history is not empty; latestOutputData does
// both.
bool HeadPosePredictor::poseAt(const ov::timer::PreciseTimeValue& t, std::array<double, 6>& pose) const
{
  const PredictionHistoryEntry& newest = _history.back();
  if (newest.stamp < t) {
    const double dt = (t - newest.stamp).toSeconds();
    for (unsigned i = 0; i < 6; ++i)
      pose[i] = newest.state[i] + dt * newest.state[i + 6];
    return true;
  }
  const PredictionHistoryEntry& oldest = _history.front();
  if (t <= oldest.stamp) {
    std::copy_n(oldest.state.begin(), 6, pose.begin());
    return true;
  }
  // The first entry not earlier than t, and the one before it.
  const auto next = std::find_if(_history.begin(), _history.end(),
                                 [&](const PredictionHistoryEntry& entry) { return !(entry.stamp < t); });
  if (next == _history.end() || next == _history.begin())
    return false;
  const auto previous = std::prev(next);
  // Greater than zero, because previous is earlier than t and next is not, so the divisions below
  // are defined.
  const double span = (next->stamp - previous->stamp).toSeconds();
  // With entries at 1.00 s and 1.04 s and t at 1.03 s, the next one weighs 0.75 and the previous
  // one 0.25.
  const double next_weight = (t - previous->stamp).toSeconds() / span;
  const double previous_weight = (next->stamp - t).toSeconds() / span;
  // Angles as plain numbers: the tracker's angles do not wrap between two frames.
  for (unsigned i = 0; i < 6; ++i)
    pose[i] = next->state[i] * next_weight + previous->state[i] * previous_weight;
  return true;
}

std::shared_ptr<ov::eod::EngineOutputData> HeadPosePredictor::latestOutputData()
{
  ov::thread::Lock lock(&_mutex);
  if (!_latestCopy)
    return {};
  // Copied a second time, so that the pose written below and changes by the caller do not reach
  // the stored record.
  std::shared_ptr<ov::eod::EngineOutputData> copy = deepCopy(*_latestCopy);
  const std::shared_ptr<ov::eod::HeadOutputDataV2> head = copy->headOutputData();
  if (!head || !head->trackState() || _history.empty())
    return copy;

  const ov::timer::PreciseTimeValue now = _clock();
  if (_history.size() > 1) {
    const double interval = (_history.back().stamp - _history[_history.size() - 2].stamp).toSeconds();
    _averageFrameInterval = 0.99 * _averageFrameInterval + 0.01 * interval;
  }
  ov::timer::PreciseTimeValue target = now;
  // At an average interval of 0.04 s the target lies 0.05 s before now.
  target -= 1.25 * _averageFrameInterval;

  std::array<double, 6> pose{};
  if (!poseAt(target, pose))
    return copy;
  const std::vector<double> euler{pose[0], pose[1], pose[2]};
  const ov::projgeom::dEuclidean3D transform(
      ov::projgeom::ops::toRotationQuaternion(ov::vector::dVector3(pose[0], pose[1], pose[2]), ov::geom::XYZ),
      ov::vector::dVector3(pose[3], pose[4], pose[5]));
  writePose(*head, transform, euler, _eyeballsInHead);
  return copy;
}

} // namespace ov::engine
