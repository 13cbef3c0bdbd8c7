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
#include <string>

namespace GainControllerPack {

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
  const ov::thread::Lock lock(mutex());
  _measures.push_back({measure, weight});
  measure->controller = this;
}

bool GainControllerBase::hasGainControlMeasure(const GainControlMeasure* measure) const
{
  const ov::thread::Lock lock(const_cast<GainControllerBase*>(this)->mutex());
  return std::any_of(_measures.begin(), _measures.end(),
                     [measure](const MeasureEntry& entry) { return entry.measure == measure; });
}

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
  const ov::thread::Lock lock(mutex());
  _measures.erase(findGainControlMeasure(measure));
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
  if (!_loop)
    return;
  if (_loop->isRunning())
    _loop->stop();
  {
    const ov::thread::Lock lock(mutex());
    for (MeasureEntry& entry : _measures)
      entry.measure->controller = nullptr;
  }
  _loop.reset();
}

} // namespace GainControllerPack
