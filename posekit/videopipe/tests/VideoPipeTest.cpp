/*
 * Drives a complete VideoPipe from a scripted camera through two processor threads to a recording
 * end point, and checks starting, stopping, pausing the cameras, buffer policies and failures.
 * EnginePipe wires the camera, the pipe, a ClockProbe and a second processor; the tests then steer
 * the camera and the pipe and watch the counters that the pipe's threads fill. Because those
 * threads run on their own, results are awaited with eventually, and a LogCapture is made shortly
 * before the call whose messages matter. Tests that expect stop to fail also check that no thread
 * is left running.
 */
#include "posekit/videopipe/VideoPipe.h"

#include "posekit/cameras/ImagePushCamera.h"
#include "posekit/cameras/VideoFramePool.h"
#include "posekit/diagnostics/tests/Eventually.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/videopipe/VideoDataMaker.h"
#include "posekit/videopipe/VideoPipeConfiguration.h"
#include "posekit/videopipe/VideoPipeEndPoint.h"
#include "posekit/videopipe/VideoPipeThreadInterface.h"
#include "posekit/videopipe/tests/PipeTesting.h"
#include "posekit/videopipe/tests/PipeThreadTesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace video_pipe_test {

using testing_support::CountingProcessor;
using testing_support::eventually;
using testing_support::ScriptedCamera;
using VideoPipePack::VideoPipe;
using Mode = ScriptedCamera::Mode;

// Notes the experiment time of every item, on processor thread 1.
class ClockProbe : public CountingProcessor
{
public:
  using CountingProcessor::CountingProcessor;
  // Atomic because the processor thread writes it while the test thread polls it; -1 means that no
  // item has arrived yet.
  std::atomic<double> lastExperimentTime{-1.0};
  // The smallest experiment time since the test last set it.
  std::atomic<double> smallestExperimentTime{1e9};

protected:
  Item processVideoData(const Item& item) override
  {
    lastExperimentTime = item->engineOutputData()->timingOutputData()->experimentTime();
    // Compare and store are two separate steps, which works because the test writes this field
    // only while the cameras are stopped and no item is on its way.
    if (lastExperimentTime < smallestExperimentTime)
      smallestExperimentTime = lastExperimentTime.load();
    return CountingProcessor::processVideoData(item);
  }
};

// The engines' layout over one scripted camera: the data maker on 0, the end point on 3,
// a probe on 1 and a counting processor on 2, processor FIFOs of 2.
struct EnginePipe
{
  // The pipe gets a camera buffer capacity of 4. The processors are added here, before a test
  // starts the pipe, since a running thread refuses new ones.
  explicit EnginePipe(Mode mode = Mode::Deliver, int pool_frames = 16)
      : camera(std::make_shared<ScriptedCamera>(64, 48, ov::image::GRAY_8U, 30.0, pool_frames)),
        pipe(camera, 0, 3, 4, 2), probe(pipe, "Probe"), second(pipe, "Second")
  {
    camera->setMode(mode);
    pipe.addProcessor(&probe, 1);
    pipe.addProcessor(&second, 2);
    pipe.addEndPointProcessor(&recorder);
  }
  std::vector<std::string> threadNames() const
  {
    std::vector<std::string> names;
    for (const auto* thread : pipe.configuration().threads())
      names.push_back(thread->name());
    return names;
  }

  // Members are built in this order and destroyed in reverse: the pipe needs the camera, the
  // processors need the pipe, and the recorder, whose address the pipe is given, still exists
  // while the pipe is destroyed.
  std::shared_ptr<ScriptedCamera> camera;
  testing_support::RecordingEndPoint recorder;
  VideoPipe pipe;
  ClockProbe probe;
  CountingProcessor second;
};

TEST(VideoPipeTest, StartTwiceAndStopWithoutStart)
{
  {
    EnginePipe rig;
    testing_support::LogCapture log;
    // Stopping a pipe that was never started neither fails nor logs anything.
    rig.pipe.stop();
    EXPECT_TRUE(log.lines().empty());
  }
  EnginePipe rig;
  EXPECT_EQ(rig.threadNames(), (std::vector<std::string>{"VPDM", "VPP1", "VPP2", "VPEP"}));
  rig.pipe.start(true);
  testing_support::LogCapture log;
  // A second start must leave the pipe running and must not get as far as the threads, which would
  // complain that they already run.
  rig.pipe.start(true);
  EXPECT_FALSE(log.contains("Thread already started"));
  EXPECT_TRUE(rig.pipe.running());
  ASSERT_TRUE(eventually([&] { return rig.recorder.count() > 3; }));
  EXPECT_GT(rig.pipe.dataMakerRate(), 0.0f);
  EXPECT_GT(rig.pipe.endPointRate(), 0.0f);
  EXPECT_EQ(rig.probe.camera(0), rig.camera);
  EXPECT_EQ(rig.probe.numCameras(), 1);
  rig.pipe.stop();
  EXPECT_FALSE(rig.pipe.running());
}

TEST(VideoPipeTest, StopLogsTheTimingReportInThreadOrder)
{
  EnginePipe rig;
  rig.pipe.start(true);
  ASSERT_TRUE(eventually([&] { return rig.recorder.count() > 3; }));
  // Captured only from here, so that messages from the start stay out of the search.
  testing_support::LogCapture log;
  rig.pipe.stop();
  std::string report;
  for (const std::string& message : log.messages())
    if (message.rfind("VideoPipe Timing Report\n", 0) == 0)
      report = message;
  ASSERT_FALSE(report.empty());
  std::size_t at = 0;
  for (const char* block : {"VPDM", "VPP1", "Probe", "VPP2", "Second", "VPEP", "Recorder"}) {
    // Each search begins at the previous hit, so a name that appears only earlier in the report
    // gives npos. Probe must therefore follow VPP1, and Second must follow VPP2.
    const std::size_t found = report.find(block, at);
    ASSERT_NE(found, std::string::npos) << block << " in\n" << report;
    at = found;
  }
  EXPECT_TRUE(log.contains("Stopped VideoPipe"));
}

TEST(VideoPipeTest, StoppingAndStartingTheCameras)
{
  EnginePipe rig;
  testing_support::expectFatal([&] { rig.pipe.stopCameras(); }, "Precondition failure: _running");
  rig.pipe.start(true);
  // Running past 0.2 first gives the later check its meaning: if the clock did not restart, items
  // made after startCameras would still carry times above 0.2 and miss the limit of 0.1.
  ASSERT_TRUE(eventually([&] { return rig.probe.lastExperimentTime > 0.2; }));
  rig.pipe.stopCameras();
  EXPECT_TRUE(rig.pipe.configuration().allThreadsRunning());
  EXPECT_EQ(rig.pipe.endPoint().windowSize(), 0);
  // An item made before the pause may still be on its way; after that nothing comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int seen = rig.probe.processed;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rig.probe.processed, seen);
  // The first run began near 0 and left a small minimum here. With a high value put back, only
  // items made after the restart can bring it below 0.1.
  rig.probe.smallestExperimentTime = 1e9;

  testing_support::LogCapture log;
  rig.pipe.startCameras();
  EXPECT_TRUE(log.contains("Started Cameras"));
  ASSERT_TRUE(eventually([&] { return rig.probe.processed > seen; }));
  EXPECT_LT(rig.probe.smallestExperimentTime, 0.1);
  rig.pipe.stop();
}

TEST(VideoPipeTest, ACameraThatFailsToStartLeavesProductionOff)
{
  EnginePipe rig;
  rig.pipe.start(true);
  rig.pipe.stopCameras();
  // The pipe already runs with its cameras paused, so it is startCameras that meets this failure.
  // The camera's text is expected inside the pipe's own error, hence the search instead of a full
  // comparison.
  rig.camera->setStartRaises(true, true);
  testing_support::LogCapture log;
  try {
    rig.pipe.startCameras();
    ADD_FAILURE() << "no failure";
  } catch (const Debug::Error<VideoPipe>& error) {
    EXPECT_NE(error.messageText().find("Scripted start failure"), std::string::npos) << error.messageText();
  }
  EXPECT_TRUE(log.contains("Error Starting Cameras: "));
  EXPECT_FALSE(rig.pipe.dataMaker().enabled());
  rig.camera->setStartRaises(false, true);
  rig.pipe.stop();
}

TEST(VideoPipeTest, TheCameraBufferCapacity)
{
  const CameraPack::VideoFormat format(ov::image::GRAY_8U, 30.0, 32, 24);
  // A capacity of 0 or -1 leaves the camera's own 3 in place, while 5 replaces it.
  for (const int capacity : {0, -1, 5}) {
    auto camera = std::make_shared<CameraPack::ImagePushCamera>(
        CameraPack::CameraInstanceInfo("ImagePushCamera", 0, "ImagePushCamera", {format}, "", "", 55.0f),
        ov::image::coords::LensParameters(30, 30, 15.5, 11.5, 0, 0, 32, 24),
        ov::geom::EuclideanTransform3Adaptor<double>());
    camera->setVideoFormat(format);
    camera->setBufferCapacity(3);
    VideoPipe pipe(camera, 0, 3, capacity, 2);
    EXPECT_EQ(camera->bufferCapacity(), capacity > 0 ? capacity : 3);
    if (capacity == 5) {
      // No pushes: stopping the cameras and the pipe still returns.
      pipe.start(true);
      pipe.stopCameras();
      pipe.startCameras();
      pipe.stop();
    }
  }
}

TEST(VideoPipeTest, TwoHundredFramesUnderBothPolicies)
{
  for (const int policy : {0, 2}) {
    EnginePipe rig(Mode::Block);
    // At 2 ms an item the second processor falls behind and its FIFO of 2 fills. Policy 0 then
    // drops items, so fewer than 200 arrive; policy 2 makes the pushing thread wait, so all 200
    // arrive in sequence.
    rig.second.sleepMs = 2;
    rig.pipe.setBufferPolicy(policy);
    rig.pipe.start(true);
    for (int i = 0; i < 200; ++i) {
      // The camera must be waiting before it is released, so that each release lets one frame
      // through.
      ASSERT_TRUE(rig.camera->waitUntilBlocked(5000));
      rig.camera->release();
    }
    if (policy == 2) {
      // Only the waiting policy has a known final count; with policy 0 the number of drops depends
      // on timing.
      ASSERT_TRUE(eventually([&] { return rig.recorder.count() == 200; }));
    }
    rig.pipe.stop();
    const std::vector<int> frames = rig.recorder.frames();
    if (policy == 0) {
      EXPECT_LT(frames.size(), 200u);
    } else {
      EXPECT_TRUE(testing_support::consecutive(frames));
    }
    EXPECT_EQ(rig.camera->pool()->elementsInUse(), 0u) << policy;
  }
}

TEST(VideoPipeTest, APipeStartsAgainAfterStop)
{
  EnginePipe rig;
  for (int round = 0; round < 2; ++round) {
    // The recorder is not renewed between the rounds, so each round measures from its own starting
    // count.
    const int before = rig.recorder.count();
    rig.pipe.start(true);
    ASSERT_TRUE(eventually([&] { return rig.recorder.count() > before + 2; })) << round;
    rig.pipe.stop();
  }
}

TEST(VideoPipeTest, AFailingProcessorUnderTheWaitingPolicyStillLetsThePipeStop)
{
  EnginePipe rig;
  rig.probe.raises = true;
  rig.pipe.setBufferPolicy(2);
  rig.pipe.start(true);
  // Index 1 is VPP1, the probe's thread. Its loop has to end before stop is called, so that stop
  // meets a failure that has already happened.
  ASSERT_TRUE(eventually([&] { return !rig.pipe.configuration().threads()[1]->isRunning(); }));
  testing_support::LogCapture log;
  try {
    rig.pipe.stop();
    ADD_FAILURE() << "no failure";
  } catch (const Debug::Error<VideoPipe>& error) {
    EXPECT_EQ(error.messageText(), "Error occured when stopping VideoPipe threads");
  }
  EXPECT_TRUE(log.contains("Failed to stop thread: VPP1. Error: Processor failed: processor failure in Probe"));
  // VPP1's failure must not cut the stop short: the threads after it have to be stopped as well.
  for (const auto* thread : rig.pipe.configuration().threads())
    EXPECT_FALSE(thread->isRunning()) << thread->name();
  EXPECT_EQ(rig.camera->pool()->elementsInUse(), 0u);
}

TEST(VideoPipeTest, ACameraThatFailsToStopStillHasTheThreadsStopped)
{
  EnginePipe rig;
  rig.pipe.start(true);
  rig.camera->setStopWorks(false);
  try {
    rig.pipe.stop();
    ADD_FAILURE() << "no failure";
  } catch (const Debug::Error<VideoPipe>& error) {
    EXPECT_NE(error.messageText().find("Could not stop all Cameras"), std::string::npos) << error.messageText();
  }
  for (const auto* thread : rig.pipe.configuration().threads())
    EXPECT_FALSE(thread->isRunning()) << thread->name();
  // The pipe could not stop the camera, so the test does it once stopping works again, before the
  // rig is destroyed.
  rig.camera->setStopWorks(true);
  rig.camera->stop();
}

} // namespace video_pipe_test
