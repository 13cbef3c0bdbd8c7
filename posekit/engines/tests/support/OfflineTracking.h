#pragma once
// An offline file tracking run as the C interface sets it up, for the tests and benchmarks
// that drive the head tracking engine on a movie in process: the movie's file camera and the
// engine's controls.

#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/CameraInstanceInfo.h"
#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/engines/HeadTrackerEngineV2.h"
#include "posekit/videopipe/FileCamera.h"

#include <memory>
#include <string>

namespace engine_movie_test {

/// The file camera the C interface makes of a movie with a field of view and no lens file:
/// played once, every frame numbered as the file numbers it.
inline std::shared_ptr<CameraPack::FileCamera> movieCamera(const std::string& path, int fov_deg)
{
  CameraPack::registerFileCameraType();
  CameraPack::CameraInstanceInfo info(CameraPack::FileCamera::kTypeName, -1, CameraPack::FileCamera::kTypeName,
                                      {}, "", "", static_cast<float>(fov_deg));
  info.setMovieFile(ov::string::String(path.c_str()));
  auto camera =
      std::dynamic_pointer_cast<CameraPack::FileCamera>(CameraPack::CameraFactoryHolder::instance().access(info));
  if (camera) {
    camera->setLoop(false);
    camera->setReadFrameNumberFromFile(true);
  }
  return camera;
}

/// The controls of an offline run on an initialised engine: every frame tracked as fast as it
/// goes, the widest depth range, no restart time-out, no UDP output.
inline void setOfflineTracking(ov::engine::HeadTrackerEngineV2& engine)
{
  auto& controls = engine.engineControls();
  controls.realtimeTracking().set(false);
  controls.trackingRangeMin().set(controls.trackingRangeMin().minimum());
  controls.trackingRangeMax().set(controls.trackingRangeMax().maximum());
  controls.restartTrackingTimeout().set(0.0f);
  controls.logToUDP().set(false);
}

} // namespace engine_movie_test
