/*
 * Treats a list of cameras as one unit. start and stop both go through forEveryCamera, which
 * applies a step to each camera, then checks the outcome for the whole group and turns failures
 * into camera errors. accessVideoFrames delivers either a full set of frames or an empty list.
 * Only the handles and the master's index are stored, so the running state is asked of the cameras
 * each time.
 */
#include "posekit/cameras/SynchronizedCameraSet.h"

#include "posekit/cameras/Camera.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"

#include <stdexcept>
#include <string>

namespace CameraPack {

SynchronizedCameraSet::SynchronizedCameraSet(const CameraList& cameras, unsigned sync_master)
    : _cameras(cameras)
{
  // Comes before the numbering, so that an index outside the list throws while no camera has been
  // renumbered.
  setSyncMaster(sync_master);
  for (int i = 0; i < numCameras(); ++i)
    _cameras[std::size_t(i)]->setCameraNumber(i);
}

void SynchronizedCameraSet::setSyncMaster(unsigned index)
{
  if (_cameras.empty() && index == 0) {
    _syncMaster = 0;
    return;
  }
  // The checked access throws before _syncMaster is written, which keeps the old master on a bad
  // index.
  const std::shared_ptr<Camera>& master = _cameras.at(index);
  _syncMaster = index;
  bool refused = false;
  for (std::size_t i = 0; i < _cameras.size() && !refused; ++i) {
    if (i != index && !_cameras[i]->setSyncMaster(master))
      refused = true;
  }
  if (refused)
    Debug::logMessage("WARNING: Cannot synchronize cameras!",
                      Debug::CodeLocation(__LINE__, __FILE__,
                                          "CameraPack::SynchronizedCameraSet::setSyncMaster"));
  // Also reached after a refusal; the cameras slaved before it stay slaved.
  master->resetFrameNumber();
}

template <class Step, class Done>
bool SynchronizedCameraSet::forEveryCamera(Step step, Done done, const char* failure,
                                           const char* function)
{
  const Debug::CodeLocation location(__LINE__, __FILE__, function);
  try {
    for (const std::shared_ptr<Camera>& camera : _cameras)
      step(*camera);
    // Checked after the last step, so a camera that failed without raising an error is noticed
    // too. The error thrown here passes through the first handler unchanged.
    if (!done())
      throw Debug::Error<Camera>("Camera", failure, location);
    return true;
  } catch (const Debug::Error<Camera>&) {
    // This handler has to precede the general one, which would otherwise wrap a camera error a
    // second time.
    throw;
  } catch (const Debug::ProgramError& error) {
    throw Debug::Error<Camera>(error, location);
  }
}

bool SynchronizedCameraSet::start()
{
  return forEveryCamera([](Camera& camera) { camera.start(); }, [this] { return running(); },
                        "Could not start all Cameras", "CameraPack::SynchronizedCameraSet::start");
}

bool SynchronizedCameraSet::stop()
{
  // Negating running() would not do: with one of two cameras still running, running() is already
  // false although the set has not stopped.
  const auto noneRuns = [this] {
    for (const std::shared_ptr<Camera>& camera : _cameras)
      if (camera->running())
        return false;
    return true;
  };
  return forEveryCamera([](Camera& camera) { camera.stop(); }, noneRuns, "Could not stop all Cameras",
                        "CameraPack::SynchronizedCameraSet::stop");
}

bool SynchronizedCameraSet::running() const
{
  for (const std::shared_ptr<Camera>& camera : _cameras)
    if (!camera->running())
      return false;
  return true;
}

bool SynchronizedCameraSet::accessVideoFrames(FrameList& frames)
{
  frames.resize(_cameras.size());
  for (std::size_t i = 0; i < _cameras.size(); ++i) {
    try {
      frames[i] = _cameras[i]->accessVideoFrame();
    } catch (const Debug::ProgramError& error) {
      Debug::logMessage("WARNING: Error in Camera " + std::to_string(i) + ": " + error.messageText(),
                        Debug::CodeLocation(__LINE__, __FILE__,
                                            "CameraPack::SynchronizedCameraSet::accessVideoFrames"));
      // Releases the frames already taken from earlier cameras, so the caller does not see a
      // partial set.
      frames.clear();
      return false;
    }
    if (!frames[i]) {
      frames.clear();
      return false;
    }
  }
  return true;
}

const std::shared_ptr<Camera>& SynchronizedCameraSet::camera(int camera_num) const
{
  DEBUG_PRECONDITION(camera_num >= 0);
  DEBUG_PRECONDITION(camera_num < static_cast<int>(_cameras.size()));
  return _cameras[std::size_t(camera_num)];
}

} // namespace CameraPack
