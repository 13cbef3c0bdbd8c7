/*
 * Averages the brightness errors of the attached measures and hands the result for each camera to
 * controlGain. adjustGains makes one pass over the cameras, and the enabled parameter starts,
 * resumes or pauses the loop object. Controllers list their measures and measures list their
 * holders, so both sides have to change together under the attachment lock. Where that lock and a
 * controller's own are both needed, the attachment lock is taken first.
 */
#include "posekit/cameras/GainControllerBase.h"

#include "posekit/cameras/Camera.h"
#include "posekit/cameras/CameraController.h"
#include "posekit/cameras/GainControlMeasure.h"
#include "posekit/cameras/GainControllerLoop.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/ThreadPriority.h"
#include "posekit/foundation/Lock.h"

#include <algorithm>
#include <mutex>
#include <string>

namespace GainControllerPack {

namespace {

// Guards every measure's controller and the list of controllers holding it.
// A process-wide lock, since a measure and a controller can each be destroyed
// on any thread: with one lock per side, the two destructions would take them
// in opposite orders.
std::mutex& attachmentMutex()
{
  static std::mutex mutex;
  return mutex;
}

} // namespace

GainControllerBase::GainControllerBase(const CameraList& cameras)
    : _cameras(cameras), enabled(false, "Enabled"), updatePeriod(17, 16, 1000, "Update Period"),
      targetBrightness(110.0f, 75.0f, 160.0f, "Target Brightness")
{
  // One slider step per grey level.
  targetBrightness.setSteps(86);
  addParameter(&enabled, true);
  addParameter(&updatePeriod, true);
  addParameter(&targetBrightness, true);
  _loop = std::make_unique<GainControllerLoop>(this);
}

GainControllerBase::~GainControllerBase()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  shutdownLoop();
  DEBUG_DESTRUCTOR_GUARD_END
}

void GainControllerBase::notifyParameterChanged(Property::ParameterBase* parameter)
{
  if (parameter != &enabled)
    return;
  const bool on = enabled.value();
  updatePeriod.setActive(on);
  targetBrightness.setActive(on);
  // There is no loop yet during construction, and none after shutdownLoop.
  if (!_loop)
    return;
  if (on) {
    _loop->resume();
    if (!_loop->isRunning())
      _loop->start();
  } else {
    _loop->pause();
  }
}

void GainControllerBase::addGainControlMeasure(GainControlMeasure* measure, float weight)
{
  const std::lock_guard<std::mutex> links(attachmentMutex());
  const ov::thread::Lock lock(mutex());
  // A measure may be entered more than once, each entry with its own weight, yet _heldBy lists
  // this controller once. The measure's controller field names whichever controller took it last.
  _measures.push_back({measure, weight});
  std::vector<GainControllerBase*>& heldBy = measure->_heldBy;
  if (std::find(heldBy.begin(), heldBy.end(), this) == heldBy.end())
    heldBy.push_back(this);
  measure->controller = this;
}

// The caller holds the attachment lock. The back-pointer is cleared only if it names this
// controller, as another may have taken the measure since. Repeating the call for a duplicate
// entry changes nothing.
void GainControllerBase::forget(GainControlMeasure& measure)
{
  std::erase(measure._heldBy, this);
  if (measure.controller == this)
    measure.controller = nullptr;
}

void GainControllerBase::detachEverywhere(GainControlMeasure& measure) noexcept
{
  const std::lock_guard<std::mutex> links(attachmentMutex());
  for (GainControllerBase* holder : measure._heldBy) {
    // Waits for a cycle reading the measure to end; the next one no longer sees it.
    const ov::thread::Lock lock(holder->mutex());
    std::erase_if(holder->_measures,
                  [&measure](const MeasureEntry& entry) { return entry.measure == &measure; });
  }
  measure._heldBy.clear();
  measure.controller = nullptr;
}

bool GainControllerBase::hasGainControlMeasure(const GainControlMeasure* measure) const
{
  const ov::thread::Lock lock(const_cast<GainControllerBase*>(this)->mutex());
  return std::any_of(_measures.begin(), _measures.end(),
                     [measure](const MeasureEntry& entry) { return entry.measure == measure; });
}

// The caller must hold the controller's lock while it uses the iterator. Among duplicate entries
// the first is found; a measure without an entry fails the postcondition.
std::vector<GainControllerBase::MeasureEntry>::iterator
GainControllerBase::findGainControlMeasure(const GainControlMeasure* measure)
{
  auto i = std::find_if(_measures.begin(), _measures.end(),
                        [measure](const MeasureEntry& entry) { return entry.measure == measure; });
  DEBUG_POSTCONDITION(i != _measures.end());
  return i;
}

void GainControllerBase::removeGainControlMeasure(const GainControlMeasure* measure)
{
  const std::lock_guard<std::mutex> links(attachmentMutex());
  const ov::thread::Lock lock(mutex());
  const auto i = findGainControlMeasure(measure);
  // Taken before the erase invalidates the iterator. The links go only with the measure's last
  // entry; that check locks mutex() again, so the lock has to be re-entrant.
  GainControlMeasure& removed = *i->measure;
  _measures.erase(i);
  if (!hasGainControlMeasure(&removed))
    forget(removed);
}

void GainControllerBase::setGainControlMeasureWeight(const GainControlMeasure* measure, float weight)
{
  const ov::thread::Lock lock(mutex());
  findGainControlMeasure(measure)->weight = weight;
}

bool GainControllerBase::controlsCamera(const std::shared_ptr<CameraPack::Camera>& camera) const
{
  const ov::thread::Lock lock(const_cast<GainControllerBase*>(this)->mutex());
  return std::find(_cameras.begin(), _cameras.end(), camera) != _cameras.end();
}

// A positive result means too bright. With target 110 and scales of 0 to 255, a reading of 140 at
// weight 1 and one of 95 at weight 3 give (30/255 - 3 * 15/255) / 4, about -0.015. Without a
// usable reading the result is 0.
float GainControllerBase::computeError(int cameraIndex)
{
  const float target = targetBrightness.value();
  float weightedSum = 0.0f;
  float weightSum = 0.0f;
  try {
    for (const MeasureEntry& entry : _measures) {
      const BrightnessReading reading = entry.measure->brightness(cameraIndex);
      if (!reading.valid)
        continue;
      const float lo = entry.measure->minBrightness(cameraIndex);
      const float hi = entry.measure->maxBrightness(cameraIndex);
      // An empty scale has no error to speak of (and would divide by zero).
      if (!(hi > lo))
        continue;
      weightedSum += entry.weight * ((reading.brightness - target) / (hi - lo));
      weightSum += entry.weight;
    }
  } catch (const Debug::ProgramError& error) {
    // The partial sums are dropped, and the wait spaces out the warnings if the failure repeats.
    Debug::logMessage(std::string("WARNING: Error occurred in GainController loop: ") + error.what(),
                      DEBUG_CODE_LOCATION);
    Thread::msleep(100);
    return 0.0f;
  }
  return weightSum > 0.0f ? weightedSum / weightSum : 0.0f;
}

int GainControllerBase::adjustGains()
{
  for (int i = 0; i < static_cast<int>(_cameras.size()); ++i) {
    CameraPack::Camera& camera = *_cameras[static_cast<std::size_t>(i)];
    // A camera without a controller has nothing a control law could move.
    if (!camera.cameraControllerSet())
      continue;
    // The camera controller's lock comes before this controller's, and both are released between
    // cameras. An error of exactly 0 leaves the gain alone.
    const ov::thread::Lock cameraLock(camera.cameraController().mutex());
    const ov::thread::Lock lock(mutex());
    const float error = computeError(i);
    if (error != 0.0f)
      controlGain(i, error);
  }
  return updatePeriod.value();
}

void GainControllerBase::shutdownLoop()
{
  // The loop goes first: it holds no attachment lock, but a cycle holds this
  // controller's lock.
  if (_loop && _loop->isRunning())
    _loop->stop();
  {
    const std::lock_guard<std::mutex> links(attachmentMutex());
    const ov::thread::Lock lock(mutex());
    for (MeasureEntry& entry : _measures)
      forget(*entry.measure);
    _measures.clear();
  }
  // A second call finds nothing left to stop or forget.
  _loop.reset();
}

} // namespace GainControllerPack
