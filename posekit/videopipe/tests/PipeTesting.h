#pragma once
// Small helpers of the pipe's tests: scripted cameras as a camera list, and the
// check that a call fails with a fatal program error of a given message.

#include "posekit/cameras/SynchronizedCameraSet.h"
#include "posekit/diagnostics/ProgramError.h"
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
