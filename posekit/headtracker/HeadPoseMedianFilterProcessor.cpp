/*
 * Feeds the first two Euler angles as one point into a sliding window filter and writes the answer
 * back into the frame. Settings reach the window through three setters, called directly or by
 * notifyParameterChanged when a parameter changes. A direct call changes the window alone and
 * leaves the parameter's value as it was.
 */
#include "posekit/headtracker/HeadPoseMedianFilterProcessor.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/headtracker/detail/FilteredHeadPose.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/videopipe/VideoData.h"

namespace HeadTrackerPack {

HeadPoseMedianFilterProcessor::HeadPoseMedianFilterProcessor(VideoPipePack::VideoPipeInterface& pipe)
    : VideoProcessor("HeadPoseMedianFilterProcessor", pipe), _windowSize(20, 1, 30, "window size"),
      _weightExponent(1.0f, 0.0f, 3.0f, "weight exponent"),
      _meanMargin(5.0f, 0.0f, 15.0f, "mean margin (deg)"), _window(20, 0.0)
{
  // Declared before the parameters are added, so that they guard their values with the
  // processor's mutex: one lock for frames and changes.
  shareLockWithParameters();
  addParameter(&_windowSize, true);
  addParameter(&_weightExponent, true);
  addParameter(&_meanMargin, true);
  // Brings the window in line with the two parameters' defaults. The size needs no such call,
  // because 20 already went to the window's constructor.
  setWeightExponent(1.0);
  setMeanMargin(5.0);
}

HeadPoseMedianFilterProcessor::~HeadPoseMedianFilterProcessor() = default;

void HeadPoseMedianFilterProcessor::setWindowSize(int window_size)
{
  ov::thread::Lock lock(&_mutex);
  // The parameter's range of 1 to 30 meets this by itself; a direct call is checked for the lower
  // bound only.
  DEBUG_PRECONDITION(window_size>0);
  _window.setWindowSize(window_size);
}

void HeadPoseMedianFilterProcessor::setWeightExponent(double exponent)
{
  ov::thread::Lock lock(&_mutex);
  _window.setExponent(exponent);
}

void HeadPoseMedianFilterProcessor::setMeanMargin(double degrees)
{
  ov::thread::Lock lock(&_mutex);
  _window.setMargin(degrees);
}

void HeadPoseMedianFilterProcessor::notifyParameterChanged(Property::ParameterBase* parameter)
{
  // The setters lock this mutex again, which works only because it is recursive. The parameter is
  // recognised by its address, and one that matches none of the three is ignored.
  ov::thread::Lock lock(&_mutex);
  if (parameter == &_windowSize)
    setWindowSize(_windowSize.value());
  else if (parameter == &_weightExponent)
    setWeightExponent(_weightExponent.value());
  else if (parameter == &_meanMargin)
    setMeanMargin(_meanMargin.value());
}

VideoPipePack::VideoProcessor::Item HeadPoseMedianFilterProcessor::processVideoData(const Item& item)
{
  ov::thread::Lock lock(&_mutex);
  const std::shared_ptr<ov::eod::HeadOutputDataV2> head = item ? detail::trackedHead(*item) : nullptr;
  if (!head) {
    _restart = true;
    return item;
  }
  if (_restart) {
    // The restarting frame's angles do not enter the window.
    _window.clear();
    // For tracked frames A and B after a gap, A empties the window and passes unchanged, and B is
    // the first whose angles are given to the filter.
    _restart = false;
    return item;
  }
  const std::vector<double> pos = head->pos();
  const std::vector<double> rot = head->rotationEuler();
  const ov::vector::dVector3 p(pos[0], pos[1], pos[2]);
  const ov::vector::dVector3 r(rot[0], rot[1], rot[2]);
  const SignalProcessingPack::SlidingWindowFilter::Point o = _window.filter({r[0], r[1]});
  // The position is passed as both old and new and r[2] is kept, so only the first two angles
  // differ.
  detail::writeFilteredPose(*item, *head, p, r, p, ov::vector::dVector3(o[0], o[1], r[2]));
  return item;
}

} // namespace HeadTrackerPack
