/*
 * Runs six independent filters over the tracked head's position and Euler angles and writes the
 * result back into the same frame. A restart flag, true at first and after each frame without a
 * head, chooses between priming the filters and filtering, so that values from before a gap do not
 * blend into the pose after it. Whichever way is taken, the item passed in is the item returned.
 */
#include "posekit/headtracker/HeadPoseLowPassFilterProcessor.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/headtracker/detail/FilteredHeadPose.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/videopipe/VideoData.h"

#include <string>

namespace HeadTrackerPack {

namespace {

void requireAxis(int axis)
{
  // Callers check before casting to std::size_t, where an axis of -1 would become a huge index.
  DEBUG_PRECONDITION(axis>=0);
  DEBUG_PRECONDITION(axis<3);
}

} // namespace

HeadPoseLowPassFilterProcessor::HeadPoseLowPassFilterProcessor(VideoPipePack::VideoPipeInterface& pipe)
    : VideoProcessor("HeadPoseLowPassFilterProcessor", pipe)
{
  using SignalProcessingPack::FilterLevel;
  for (int k = 0; k < 3; ++k) {
    _levelPos[k] = std::make_unique<Property::ParamInt>(
        0, FilterLevel::MIN_FILT, FilterLevel::MAX_FILT, "Filter Level (Pos) - Axis:" + std::to_string(k));
    _levelRot[k] = std::make_unique<Property::ParamInt>(
        0, FilterLevel::MIN_FILT, FilterLevel::MAX_FILT, "Filter Level (Rot) - Axis:" + std::to_string(k));
    _filterPos[k] = std::make_unique<SignalProcessingPack::IIRLowPassFilter>(0);
    _filterRot[k] = std::make_unique<SignalProcessingPack::IIRLowPassFilter>(0);
  }
}

HeadPoseLowPassFilterProcessor::~HeadPoseLowPassFilterProcessor() = default;

Property::ParamInt& HeadPoseLowPassFilterProcessor::filterLevelPos(int axis)
{
  ov::thread::Lock lock(&_mutex);
  requireAxis(axis);
  // The lock ends with this call, but the reference stays valid for the processor's lifetime,
  // since the parameters are created once in the constructor and not replaced.
  return *_levelPos[static_cast<std::size_t>(axis)];
}

Property::ParamInt& HeadPoseLowPassFilterProcessor::filterLevelRot(int axis)
{
  ov::thread::Lock lock(&_mutex);
  requireAxis(axis);
  return *_levelRot[static_cast<std::size_t>(axis)];
}

VideoPipePack::VideoProcessor::Item HeadPoseLowPassFilterProcessor::processVideoData(const Item& item)
{
  ov::thread::Lock lock(&_mutex);
  // An empty item counts as a frame without a head: it sets the restart flag and is passed on.
  const std::shared_ptr<ov::eod::HeadOutputDataV2> head = item ? detail::trackedHead(*item) : nullptr;
  if (!head) {
    _restart = true;
    return item;
  }
  const std::vector<double> pos = head->pos();
  const std::vector<double> rot = head->rotationEuler();
  const ov::vector::dVector3 p(pos[0], pos[1], pos[2]);
  const ov::vector::dVector3 r(rot[0], rot[1], rot[2]);
  if (_restart) {
    for (std::size_t k = 0; k < 3; ++k) {
      // Priming does not read the level parameters; they are first applied at the next tracked
      // frame.
      _filterPos[k]->reset(p[k]);
      _filterRot[k]->reset(r[k]);
    }
    _restart = false;
    return item;
  }

  ov::vector::dVector3 p_new;
  ov::vector::dVector3 r_new;
  for (std::size_t k = 0; k < 3; ++k) {
    // Copied on every filtered frame because nothing here is notified when a level changes.
    _filterPos[k]->setFilterLevel(_levelPos[k]->value());
    p_new[k] = _filterPos[k]->filter(p[k]);
  }
  for (std::size_t k = 0; k < 3; ++k) {
    _filterRot[k]->setFilterLevel(_levelRot[k]->value());
    r_new[k] = _filterRot[k]->filter(r[k]);
  }
  // Takes the old pose beside the new one, since the eyeball centres must follow the head's
  // change.
  detail::writeFilteredPose(*item, *head, p, r, p_new, r_new);
  return item;
}

} // namespace HeadTrackerPack
