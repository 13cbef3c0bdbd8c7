/*
 * Calls process() on a maker and checks the item it builds from one frame of each camera, or the
 * empty pointer it returns when it cannot build one. The maker reaches its cameras and its rate
 * through a fake pipe, so tests script those and call process() again. An item needs running
 * cameras and an enabled maker, and its experiment time counts from the first frame after the
 * start time was reset. Frames are on loan from the cameras' pools, and several tests count them
 * to show that a failed call keeps none.
 */
#include "posekit/videopipe/VideoDataMaker.h"

#include "posekit/cameras/ImagePushCamera.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Create.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/PipeTesting.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace video_data_maker_test {

using testing_support::ScriptedCamera;
using VideoPipePack::Private::VideoDataMaker;
using VideoPipePack::VideoData;
using Clock = std::chrono::steady_clock;
using ov::timer::PreciseTimeValue;

// Reads the seconds on the experiment clock from the item's timing record. It does not check for
// null, so the item must have its output records.
double experimentTime(const VideoData& item)
{
  return item.engineOutputData()->timingOutputData()->experimentTime();
}

// A maker over started scripted cameras and a fake pipe.
struct Rig
{
  // The parameter hides the member of the same name: the bare name is the number of cameras, and
  // this->cameras is the list just built from it.
  explicit Rig(int cameras, unsigned master = 0, double second_rate = 30.0)
      : cameras(makeCameras(cameras, second_rate)), pipe(testing_support::cameraList(this->cameras), master),
        maker(pipe)
  {
    pipe.cameraSet().start();
    // Resetting before enabling makes the first frame produced the zero point of the experiment
    // clock.
    maker.resetStartTime();
    maker.setEnabled(true);
  }
  // Only camera 1 gets the given rate, so with a single camera the rate has no effect.
  static testing_support::Cameras makeCameras(int count, double second_rate)
  {
    testing_support::Cameras made = testing_support::scriptedCameras(count);
    if (count > 1)
      made[1] = std::make_shared<ScriptedCamera>(64, 48, ov::image::GRAY_8U, second_rate);
    return made;
  }
  // Adds up the frames that are out of all the pools. Zero means that neither the maker nor an
  // item still holds one.
  int framesInUse() const
  {
    int in_use = 0;
    for (const auto& camera : cameras)
      in_use += camera->pool()->elementsInUse();
    return in_use;
  }

  // Members are built in this order and destroyed in reverse. The pipe needs the cameras and the
  // maker needs the pipe, so the order must not change.
  testing_support::Cameras cameras;
  testing_support::FakeVideoPipe pipe;
  VideoDataMaker maker;
};

TEST(VideoDataMakerTest, AnItemCarriesTheMastersNumberTheLowestRateAndThePipesRate)
{
  Rig rig(2, 1, 15.0);
  // The two numbers are far apart so that the winner is plain. Camera 1 is the master, so the item
  // and both frames carry 7, and camera 0's frame loses its 100.
  rig.cameras[0]->setNextFrameNumber(100);
  rig.cameras[1]->setNextFrameNumber(7);
  // Differs from the camera rate of 15, so mixing up the two rate fields would show.
  rig.pipe.setDataMakerRate(29.0f);
  const std::shared_ptr<VideoData> item = rig.maker.process();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->numCameras(), 2);
  EXPECT_EQ(item->frameNumber, 7);
  EXPECT_EQ(item->videoFrame(0).frameNumber(), 7u);
  EXPECT_EQ(item->videoFrame(1).frameNumber(), 7u);
  EXPECT_EQ(item->engineOutputData()->frameNumber(), 7u);
  EXPECT_EQ(item->cameraFrameRate, 15.0f);
  EXPECT_EQ(item->pipeFrameRate, 29.0f);
  EXPECT_EQ(item->processorPosition, 0);
  ASSERT_TRUE(item->engineOutputData()->engineStateOutputData());
  EXPECT_EQ(item->engineOutputData()->engineStateOutputData()->state(), 0);
}

TEST(VideoDataMakerTest, TheExperimentClockAndTheWallClock)
{
  Rig rig(1);
  // Sets the up time and the wall-clock time of the next frame and the step between frames. The
  // second frame is thus at 50.04 s up time, and its wall clock reads 123 + 40 = 163 ms.
  rig.cameras[0]->scriptTimes(PreciseTimeValue(50.0), PreciseTimeValue::fromSecondsAndMilliseconds(1700000000, 123),
                              0.04);
  auto first = rig.maker.process();
  ASSERT_TRUE(first);
  EXPECT_EQ(experimentTime(*first), 0.0);
  const auto& timing = *first->engineOutputData()->timingOutputData();
  EXPECT_EQ(timing.gmtSeconds(), 1700000000);
  EXPECT_EQ(timing.gmtMilliseconds(), 123);
  EXPECT_DOUBLE_EQ(first->upTime.toSeconds(), 50.0);

  auto second = rig.maker.process();
  ASSERT_TRUE(second);
  // Needs a tolerance, because 50.04 - 50.0 is not exactly 0.04 in floating point.
  EXPECT_NEAR(experimentTime(*second), 0.04, 1e-9);
  EXPECT_EQ(second->engineOutputData()->timingOutputData()->gmtMilliseconds(), 163);

  // Disabled: nothing, though the cameras run; enabled again: the clock goes on.
  rig.maker.setEnabled(false);
  EXPECT_FALSE(rig.maker.process());
  EXPECT_EQ(rig.cameras[0]->accessCount(), 2) << "a disabled maker asks no camera";
  rig.maker.setEnabled(true);
  auto third = rig.maker.process();
  ASSERT_TRUE(third);
  // The camera was not asked while the maker was disabled, so its script took no step: the third
  // frame is at 50.08, and the clock still counts from 50.0.
  EXPECT_NEAR(experimentTime(*third), 0.08, 1e-9);

  // The next frame, at 50.12, becomes the new zero point.
  rig.maker.resetStartTime();
  const auto restarted = rig.maker.process();
  ASSERT_TRUE(restarted);
  EXPECT_EQ(experimentTime(*restarted), 0.0);

  // A frame from before the start of the clock (the pool's four frames free again).
  first.reset();
  second.reset();
  third.reset();
  // The clock now starts at 50.12, so a frame at 10.0 would give a negative experiment time. The
  // maker treats that as a fatal condition.
  rig.cameras[0]->scriptTimes(PreciseTimeValue(10.0), PreciseTimeValue(1700000000.0), 0.04);
  testing_support::expectFatal([&] { rig.maker.process(); },
                               "Condition failure: frame_up_time >= _start_up_time");
}

TEST(VideoDataMakerTest, NoItemWithoutEveryFrameOrWhileTheCamerasAreStopped)
{
  Rig rig(2);
  rig.cameras[1]->setMode(ScriptedCamera::Mode::NoFrame);
  EXPECT_FALSE(rig.maker.process());
  // Camera 0 had already delivered its frame when camera 1 had none, so that frame must have been
  // given back.
  EXPECT_EQ(rig.framesInUse(), 0);
  rig.cameras[1]->setMode(ScriptedCamera::Mode::Deliver);
  EXPECT_TRUE(rig.maker.process());

  rig.pipe.cameraSet().stop();
  EXPECT_FALSE(rig.maker.process());
  // One access comes from the failed attempt and one from the successful one. The call on stopped
  // cameras adds none.
  EXPECT_EQ(rig.cameras[0]->accessCount(), 2);
}

TEST(VideoDataMakerTest, ACameraErrorWhileBuildingIsAWarningAndReleasesTheFrames)
{
  Rig rig(2);
  rig.cameras[1]->setErrorText("format lost");
  // Makes the camera fail when it is asked for its format, not when it delivers a frame. The error
  // therefore comes while both frames are already held.
  rig.cameras[1]->setFormatRaises(true);
  testing_support::LogCapture log;
  EXPECT_FALSE(rig.maker.process());
  EXPECT_TRUE(log.contains("WARNING: Format failure: format lost"));
  EXPECT_EQ(rig.cameras[0]->accessCount(), 1);
  EXPECT_EQ(rig.framesInUse(), 0) << "the frames went back to their pools";
  rig.cameras[1]->setFormatRaises(false);
  EXPECT_TRUE(rig.maker.process());
}

TEST(VideoDataMakerTest, SwitchingOffNeverWaitsForACameraAndDropsTheFrameItWaitedFor)
{
  Rig rig(1);
  rig.cameras[0]->setMode(ScriptedCamera::Mode::Block);
  // The call blocks inside the camera, so it needs a thread of its own while the test goes on
  // switching the maker.
  auto made = std::async(std::launch::async, [&] { return rig.maker.process(); });
  ASSERT_TRUE(rig.cameras[0]->waitUntilBlocked(20000));

  const auto start = Clock::now();
  // These three calls would hang if process() held a lock that they need while it waits for the
  // camera.
  rig.maker.setEnabled(false);
  rig.maker.resetStartTime();
  // Production is on again before the frame arrives. Looking only at the enabled flag after the
  // wait would let the old frame through, so the maker has to notice that it was switched off in
  // between.
  rig.maker.setEnabled(true);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "no wait for the blocked camera";
  // A zero wait only asks for the state. It shows that the three calls returned while process()
  // was still waiting.
  EXPECT_EQ(made.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "still blocked";

  rig.cameras[0]->release();
  EXPECT_FALSE(made.get()) << "the frame taken while production was switched off is dropped";
  EXPECT_EQ(rig.framesInUse(), 0);

  // Stopping the camera also ends a wait.
  auto stopped = std::async(std::launch::async, [&] { return rig.maker.process(); });
  ASSERT_TRUE(rig.cameras[0]->waitUntilBlocked(20000));
  rig.pipe.cameraSet().stop();
  EXPECT_FALSE(stopped.get());
}

TEST(VideoDataMakerTest, PushedFramesComeOutInPushOrder)
{
  const CameraPack::VideoFormat format(ov::image::GRAY_8U, 30.0, 32, 24);
  // The image is 32 x 24 pixels, and 15.5 and 11.5 are the middles of the pixel ranges 0 to 31 and
  // 0 to 23.
  auto camera = std::make_shared<CameraPack::ImagePushCamera>(
      CameraPack::CameraInstanceInfo("ImagePushCamera", 0, "ImagePushCamera", {format}, "", "", 55.0f),
      ov::image::coords::LensParameters(30, 30, 15.5, 11.5, 0, 0, 32, 24),
      ov::geom::EuclideanTransform3Adaptor<double>());
  camera->setVideoFormat(format);
  // All three frames are pushed before the first is taken out, so the buffer must hold at least
  // three.
  camera->setBufferCapacity(4);
  testing_support::FakeVideoPipe pipe({camera}, 0);
  pipe.cameraSet().start();
  VideoDataMaker maker(pipe);
  maker.resetStartTime();
  maker.setEnabled(true);

  std::shared_ptr<ov::image::ImageBase> image =
      ov::image::ops::create::create(ov::image::GRAY_8U, ov::vector::iVector2(32, 24));
  ov::image::ops::create::clear(*image);
  ov::matrix::dMatrix3x3 identity;
  // Sets every element before the diagonal, so the identity does not depend on what the default
  // constructor leaves in the matrix.
  identity.fill(0.0);
  identity(0, 0) = identity(1, 1) = identity(2, 2) = 1.0;
  for (int n : {11, 12, 13})
    ASSERT_TRUE(camera->push(image, 1000, camera->lensParams(), {}, identity, n,
                             PreciseTimeValue(1700000000.0 + n)));
  for (int n : {11, 12, 13}) {
    const auto item = maker.process();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->frameNumber, n);
    // The time given with the push comes through unchanged, for example 1700000011 for frame 11.
    EXPECT_EQ(item->utcTime.seconds(), 1700000000 + n);
    EXPECT_EQ(item->engineOutputData()->timingOutputData()->gmtSeconds(), 1700000000 + n);
  }
  pipe.cameraSet().stop();
  EXPECT_FALSE(maker.process()) << "a stopped camera set";
}

} // namespace video_data_maker_test
