/*
 * Builds camera sets from scripted cameras and takes them through numbering and slaving, starting,
 * fetching frames and stopping. The test and the set share the same camera objects, so a test can
 * change a camera's behaviour after the set exists and read its call counters afterwards. Slaving
 * happens while the set is being constructed, so refusals and log captures for it have to be in
 * place before that. Failures come out in two ways: fetching reports them by returning false with
 * an empty list, while start and stop throw.
 */
#include "posekit/cameras/SynchronizedCameraSet.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/videopipe/tests/PipeTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace synchronized_camera_set_test {

using CameraPack::SynchronizedCameraSet;
using testing_support::cameraList;
using testing_support::ScriptedCamera;
using testing_support::scriptedCameras;

// Counts matching lines, not matches: a line that holds the text twice counts once. An exact count
// shows that a warning came once, which a plain search for the text could not.
long countOf(const std::vector<std::string>& lines, const std::string& text)
{
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(SynchronizedCameraSetTest, AnEmptySetRunsAndHasNoFrames)
{
  SynchronizedCameraSet set({}, 0);
  EXPECT_EQ(set.numCameras(), 0);
  EXPECT_TRUE(set.running());
  // The list goes in with two entries, so finding it empty afterwards shows that the call clears
  // what the caller passed in.
  SynchronizedCameraSet::FrameList frames(2);
  EXPECT_TRUE(set.accessVideoFrames(frames));
  EXPECT_TRUE(frames.empty());
  EXPECT_TRUE(set.start());
  EXPECT_TRUE(set.stop());
  // Master 0 is accepted for a set without cameras, but 1 is already out of range.
  EXPECT_THROW(SynchronizedCameraSet({}, 1), std::out_of_range);
}

TEST(SynchronizedCameraSetTest, NumbersTheCamerasAndSlavesThemToTheMaster)
{
  const auto cameras = scriptedCameras(3);
  EXPECT_EQ(cameras[0]->cameraNumber(), -1) << "no number before a set";
  SynchronizedCameraSet set(cameraList(cameras), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cameras[std::size_t(i)]->cameraNumber(), i);
    EXPECT_EQ(set.camera(i), cameras[std::size_t(i)]);
  }
  EXPECT_EQ(set.syncMaster(), 1u);
  EXPECT_EQ(cameras[0]->syncMasterCalls(), 1);
  EXPECT_EQ(cameras[1]->syncMasterCalls(), 0) << "the master is not its own slave";
  EXPECT_EQ(cameras[2]->syncMasterCalls(), 1);
  // Only the master's reset counter is checked here; the slaves' counters are left open.
  EXPECT_EQ(cameras[1]->resetFrameNumberCalls(), 1);

  // With three cameras the valid masters are 0 to 2, so 3 is the first bad value. The range check
  // has to come before the new master is stored, or the old value would be lost.
  EXPECT_THROW(set.setSyncMaster(3), std::out_of_range);
  EXPECT_EQ(set.syncMaster(), 1u) << "unchanged";
}

TEST(SynchronizedCameraSetTest, AFirstSlaveRefusingStopsTheSlavingWithOneWarning)
{
  const auto cameras = scriptedCameras(3);
  // Has to be set before the set is built, because the constructor is what asks the cameras to
  // follow the master.
  cameras[1]->setRefusesSyncMaster(true);
  testing_support::LogCapture log;
  SynchronizedCameraSet set(cameraList(cameras), 0);
  EXPECT_EQ(cameras[1]->syncMasterCalls(), 1);
  EXPECT_EQ(cameras[2]->syncMasterCalls(), 0) << "not asked after the refusal";
  EXPECT_EQ(countOf(log.lines(), "WARNING: Cannot synchronize cameras!"), 1);
  EXPECT_EQ(cameras[0]->resetFrameNumberCalls(), 1) << "the master is reset all the same";
}

TEST(SynchronizedCameraSetTest, ACameraWithoutAFrameEndsTheCallWithAnEmptyList)
{
  const auto cameras = scriptedCameras(3);
  SynchronizedCameraSet set(cameraList(cameras), 0);
  SynchronizedCameraSet::FrameList frames;
  // A complete fetch first fills the list and raises every access count to 1. The failing fetch
  // then has old frames to clear, and a count still at 1 shows that camera 2 was left out.
  ASSERT_TRUE(set.accessVideoFrames(frames));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_TRUE(frames[0] && frames[1] && frames[2]);

  cameras[1]->setMode(ScriptedCamera::Mode::NoFrame);
  EXPECT_FALSE(set.accessVideoFrames(frames));
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(cameras[2]->accessCount(), 1) << "the third camera is not asked";
}

TEST(SynchronizedCameraSetTest, ACameraErrorBecomesAWarningAndFalse)
{
  const auto cameras = scriptedCameras(3);
  SynchronizedCameraSet set(cameraList(cameras), 0);
  cameras[1]->setMode(ScriptedCamera::Mode::Raise);
  cameras[1]->setErrorText("lens cap on");
  testing_support::LogCapture log;
  SynchronizedCameraSet::FrameList frames;
  EXPECT_FALSE(set.accessVideoFrames(frames));
  EXPECT_TRUE(frames.empty());
  // Cameras are asked in order, so the error in camera 1 ends the call before camera 2 has its
  // turn.
  EXPECT_EQ(cameras[2]->accessCount(), 0);
  // The number in the warning is the camera's zero-based number in the set.
  EXPECT_EQ(countOf(log.lines(), "WARNING: Error in Camera 1: Access failure: lens cap on"), 1);
}

TEST(SynchronizedCameraSetTest, StartAndStopFailures)
{
  struct Row
  {
    const char* what;
    // Chooses the call under test: start() when true, stop() when false.
    bool starting;
    bool works;
    int raises; // 0 none, 1 a program error, 2 the camera's own
    std::string message;
    // An error that the set makes itself, or passes on unchanged, has one trace entry. A program
    // error that it wraps in a camera error has two.
    size_t traceLength; // of the error that leaves the set
  } rows[] = {
      {"a camera that does not start", true, false, 0, "Could not start all Cameras", 1},
      {"a camera that does not stop", false, false, 0, "Could not stop all Cameras", 1},
      {"the camera's own error", true, true, 2, "Scripted start failure", 1},
      {"another program error is wrapped", true, true, 1, "Scripted start failure", 2},
  };
  for (const Row& row : rows) {
    const auto cameras = scriptedCameras(2);
    SynchronizedCameraSet set(cameraList(cameras), 0);
    if (!row.starting) {
      // A stop can only be tested on a running set, so this start has to succeed before the fault
      // is put into camera 1.
      ASSERT_TRUE(set.start());
    }
    if (row.starting)
      cameras[1]->setStartWorks(row.works);
    else
      cameras[1]->setStopWorks(row.works);
    if (row.raises != 0)
      cameras[1]->setStartRaises(true, row.raises == 2);
    try {
      // Both calls report failure by throwing, so reaching the next line means that the failure
      // was lost.
      row.starting ? set.start() : set.stop();
      ADD_FAILURE() << row.what << ": no failure";
    } catch (const Debug::Error<CameraPack::Camera>& error) {
      EXPECT_EQ(error.message(), row.message) << row.what;
      EXPECT_EQ(error.trace().size(), row.traceLength) << row.what;
      // The title is checked only where the set made the error itself; in the raising rows the
      // error starts in the camera.
      if (row.raises == 0) {
        EXPECT_EQ(error.title(), "Camera") << row.what;
      }
    }
    // Camera 0 is handled before the faulty camera 1 and is not rolled back: it keeps running
    // after a failed start and stays stopped after a failed stop.
    EXPECT_EQ(cameras[0]->running(), row.starting) << row.what << ": the first camera stays as it went";
  }
}

TEST(SynchronizedCameraSetTest, CameraIndexPreconditions)
{
  const auto cameras = scriptedCameras(2);
  SynchronizedCameraSet set(cameraList(cameras), 0);
  // The indices -1 and 2 lie just outside the valid range of 0 to 1, and each end has a
  // precondition with its own message.
  testing_support::expectFatal([&] { set.camera(-1); }, "Precondition failure: camera_num >= 0");
  testing_support::expectFatal([&] { set.camera(2); },
                               "Precondition failure: camera_num < static_cast<int>(_cameras.size())");
}

} // namespace synchronized_camera_set_test
