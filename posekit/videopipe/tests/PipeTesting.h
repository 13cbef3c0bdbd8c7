#pragma once
// Small helpers of the pipe's tests: scripted cameras as a camera list, and the
// check that a call fails with a fatal program error of a given message.

#include "posekit/cameras/SynchronizedCameraSet.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/ScriptedCamera.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

using Cameras = std::vector<std::shared_ptr<ScriptedCamera>>;

inline Cameras scriptedCameras(int count, double frame_rate = 30.0)
{
  Cameras cameras;
  for (int i = 0; i < count; ++i)
    cameras.push_back(std::make_shared<ScriptedCamera>(64, 48, ov::image::GRAY_8U, frame_rate));
  return cameras;
}

inline CameraPack::SynchronizedCameraSet::CameraList cameraList(const Cameras& cameras)
{
  return {cameras.begin(), cameras.end()};
}

/// An item as the pipe's processor threads see it: a frame of each camera, the frame
/// number, and its engine state record.
inline std::shared_ptr<VideoPipePack::VideoData> pipeItem(const Cameras& cameras, int frame_number)
{
  auto made = VideoPipePack::VideoData::create(static_cast<int>(cameras.size()));
  VideoPipePack::VideoData::FrameList frames;
  for (const auto& camera : cameras)
    frames.push_back(camera->accessVideoFrame());
  made->setVideoFrames(frames);
  made->frameNumber = frame_number;
  std::shared_ptr<ov::eod::EngineStateOutputData> state(new ov::eod::EngineStateOutputData());
  state->setState(ov::eod::EngineStateOutputData::CREATED);
  made->engineOutputData()->addSubObject(state);
  return made;
}

/// Runs the call and expects a Debug::FatalProgramError (not the non-fatal kind) with
/// exactly this message, titled "Fatal Error".
template <class Call>
void expectFatal(Call call, const std::string& message)
{
  try {
    call();
    ADD_FAILURE() << "no failure, expected: " << message;
  } catch (const Debug::ProgramError& error) {
    ADD_FAILURE() << "a non-fatal error: " << error.messageText();
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(error.title(), "Fatal Error") << message;
  }
}

} // namespace testing_support
