/*
 * Exercises a camera whose frames are pushed by client code and taken with accessVideoFrame, with
 * a bounded queue between the two. The helpers build a stopped camera, a cleared image and a push
 * with default lens and homography, so a test spells out only what it varies. A camera needs a
 * format and a capacity before it is started and used; from then on pushing and taking may happen
 * on different threads, and stop ends both kinds of waiting. Frame numbers serve as markers that
 * tell which push a taken frame came from.
 */
#include "posekit/cameras/ImagePushCamera.h"

#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/cameras/tests/CameraSignalRecorders.h"
#include "posekit/cameras/tests/CameraTestSupport.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Create.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace image_push_camera_test {

using CameraPack::ImagePushCamera;
using CameraPack::VideoFormat;
using CameraPack::VideoFrame;
using ov::image::ImageBase;
using ov::image::coords::LensParameters;
using ov::vector::iVector2;
using Clock = std::chrono::steady_clock;

constexpr int kCols = 64;
constexpr int kRows = 48;
const VideoFormat kFormat(ov::image::GRAY_8U, 30.0, kCols, kRows);

// The centre lies midway between the first and last pixel: (31.5, 23.5) for 64x48. With k1 left at
// 0 the lens has no distortion; tests that need distortion pass -0.2.
LensParameters lens(double k1 = 0.0)
{
  return LensParameters(60, 60, (kCols - 1) / 2.0, (kRows - 1) / 2.0, 0, k1, kCols, kRows);
}

ov::matrix::dMatrix3x3 identity()
{
  ov::matrix::dMatrix3x3 h;
  h.fill(0.0);
  h(0, 0) = h(1, 1) = h(2, 2) = 1.0;
  return h;
}

std::shared_ptr<ImageBase> image(ov::image::ImageCode code = ov::image::GRAY_8U, int cols = kCols,
                                 int rows = kRows)
{
  // Cleared right after creation, so that no test depends on what a new image happens to hold.
  std::shared_ptr<ImageBase> result = ov::image::ops::create::create(code, iVector2(cols, rows));
  ov::image::ops::create::clear(*result);
  return result;
}

/// A stopped camera with the test format and, when given, a buffer capacity.
std::unique_ptr<ImagePushCamera> camera(int capacity = 2)
{
  const CameraPack::CameraInstanceInfo info("ImagePushCamera", 0, "ImagePushCamera", {kFormat}, "", "",
                                            55.0f);
  auto result = std::make_unique<ImagePushCamera>(info, lens(), ov::geom::EuclideanTransform3Adaptor<double>());
  result->setVideoFormat(kFormat);
  // camera(0) skips this call and leaves the capacity unset, which is not the same as setting it
  // to 0: an unset capacity makes start throw, while 0 lets it run.
  if (capacity > 0)
    result->setBufferCapacity(capacity);
  return result;
}

// The time is derived from the number, so frame 14 carries 1014.0 and both can be checked
// together. The default image is made anew on each call, as default arguments are evaluated per
// call, so queued frames do not share one. A time-out of 0 returns at once, a positive one waits
// that many milliseconds, and a negative one waits without limit.
bool push(ImagePushCamera& camera, int timeout_ms, int frameNumber = 0,
          const std::shared_ptr<const ImageBase>& pushed = image(),
          const ov::matrix::dMatrix3x3& homography = identity())
{
  return camera.push(pushed, timeout_ms, lens(), {}, homography, frameNumber,
                     ov::timer::PreciseTimeValue(1000.0 + frameNumber));
}

// Returns a reference to an image held through the frame, so the caller has to keep the frame
// while using it.
const ImageBase& sourceOf(const VideoFrame& frame)
{
  return *frame.sourceImage().sourceImage();
}

// The cast drops fractions of a millisecond: 99.9 ms elapsed is reported as 99.
std::chrono::milliseconds since(Clock::time_point start)
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

using testing_support::FormatSignal;
using testing_support::StartedSignal;

TEST(ImagePushCamera, BufferCapacityAndTheStartStopCycle)
{
  auto cam = camera(0);
  EXPECT_EQ(cam->typeName(), "ImagePushCamera");
  EXPECT_FALSE(cam->running());
  EXPECT_FALSE(cam->pausable());
  EXPECT_FALSE(cam->hasCameraController());
  EXPECT_EQ(cam->gainControllerType(), "NullGainController");
  EXPECT_EQ(cam->bufferCapacity(), -1) << "no capacity yet";

  // Without a capacity the pool cannot be sized: refused, and the camera stays stopped.
  try {
    // Caught by hand because the title and the message are compared too. ADD_FAILURE covers the
    // path where nothing is thrown.
    cam->start();
    ADD_FAILURE() << "started without a capacity";
  } catch (const Debug::Error<CameraPack::Camera>& error) {
    EXPECT_EQ(error.title(), "CameraPack::Camera");
    EXPECT_EQ(error.message(), "Buffer capacity not set");
  }
  EXPECT_FALSE(cam->running());
  // Since -1 is what an unset capacity reads as, negative values are refused, and the refused call
  // leaves the old value in place.
  testing_support::expectFatal([&] { cam->setBufferCapacity(-2); }, "Precondition failure: capacity >= 0");
  EXPECT_EQ(cam->bufferCapacity(), -1);

  // A capacity of 0 starts (its pool still has a frame to fill) but queues nothing.
  cam->setBufferCapacity(0);
  EXPECT_EQ(cam->bufferCapacity(), 0);
  cam->start();
  EXPECT_TRUE(cam->running());
  EXPECT_FALSE(push(*cam, 0, 1)) << "no room in a queue of capacity 0";
  cam->stop();

  cam->setBufferCapacity(3);
  EXPECT_EQ(cam->bufferCapacity(), 3);
  StartedSignal started;
  // The count is read as soon as start returns, so the slot has to run inside the emitting call;
  // hence the direct connection.
  cam->startedSignal().connect(started.slot, ov::pattern::signalslot::policy::DirectConnection());
  cam->start();
  cam->start();
  EXPECT_TRUE(cam->running());
  EXPECT_EQ(started.count, 1) << "starting a running camera sends nothing";
  // The capacity is fixed while the camera runs; the change from 3 to 1 below needs a stop first.
  testing_support::expectFatal([&] { cam->setBufferCapacity(5); }, "Precondition failure: !running()");

  // Stopping drops what is queued; a restart begins empty and pushes again.
  ASSERT_TRUE(push(*cam, 0, 1));
  cam->stop();
  cam->stop();
  EXPECT_FALSE(cam->running());
  EXPECT_EQ(cam->accessVideoFrame(), nullptr) << "a stopped camera does not wait";
  cam->setBufferCapacity(1);
  cam->start();
  EXPECT_EQ(started.count, 2);
  // Had frame 1 survived the stop, it would fill the single place and this push would fail. Frame
  // 2 coming out first confirms that the queue was emptied.
  ASSERT_TRUE(push(*cam, 0, 2));
  EXPECT_FALSE(push(*cam, 0, 3)) << "the new capacity of 1";
  const auto frame = cam->accessVideoFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->frameNumber(), 2u);
}

TEST(ImagePushCamera, RefusedPushesChangeNothing)
{
  auto cam = camera();
  testing_support::LogCapture log;
  // The format and capacity are set, and only the start is lacking. That is a refusal with a
  // warning, not a fatal error.
  EXPECT_FALSE(push(*cam, 0));
  EXPECT_TRUE(log.contains("WARNING: Push failed: camera has not been started"));

  cam->start();
  // Each row departs from 64x48 GRAY_8U in a single property (66 columns, 46 rows or another
  // code), so each comparison is tested on its own.
  struct Row
  {
    const char* what;
    std::shared_ptr<ImageBase> pushed;
  } rows[] = {
      {"another width", image(ov::image::GRAY_8U, kCols + 2, kRows)},
      {"another height", image(ov::image::GRAY_8U, kCols, kRows - 2)},
      {"another code", image(ov::image::BGR_24U)},
  };
  for (const Row& row : rows) {
    // A new capture for each row, so that a warning logged for an earlier row cannot satisfy this
    // one.
    testing_support::LogCapture refused;
    EXPECT_FALSE(push(*cam, 0, 0, row.pushed)) << row.what;
    EXPECT_TRUE(refused.contains("WARNING: Push failed: provided image and specified VideoFormat are inconsistent"))
        << row.what;
  }
  // A null image breaks a precondition and ends in a fatal error, unlike a mismatched image, which
  // only makes push return false.
  testing_support::expectFatal([&] { push(*cam, 0, 0, nullptr); }, "Precondition failure: src_ptr");

  // The frame rate plays no part: the queue still takes its full capacity.
  ASSERT_TRUE(cam->setVideoFormat(VideoFormat(ov::image::GRAY_8U, 60.0, kCols, kRows)));
  // Both places of the capacity of 2 are still free, which shows that none of the refused pushes
  // took one up.
  EXPECT_TRUE(push(*cam, 0, 1));
  EXPECT_TRUE(push(*cam, 0, 2));
  EXPECT_EQ(cam->accessVideoFrame()->frameNumber(), 1u);

  // This camera has neither a format nor been started. The fatal error about the format, in place
  // of the warning about the missing start, shows that the format is checked first.
  auto unformatted = std::make_unique<ImagePushCamera>(
      CameraPack::CameraInstanceInfo("ImagePushCamera", 0, "Unknown", {}, "", "", 55.0f), lens(),
      ov::geom::EuclideanTransform3Adaptor<double>());
  testing_support::expectFatal([&] { push(*unformatted, 0); },
                               "Precondition failure: _current_format.isValid()");
}

TEST(ImagePushCamera, AFullQueueMakesThePusherWaitForRoomOrFail)
{
  auto cam = camera(2);
  cam->start();
  ASSERT_TRUE(push(*cam, 0, 1));
  ASSERT_TRUE(push(*cam, 0, 2));

  testing_support::LogCapture log;
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(push(*cam, 0, 3));
  EXPECT_LT(since(start), std::chrono::milliseconds(1000)) << "time-out 0 does not wait";
  EXPECT_TRUE(log.contains("WARNING: Push failed: input fifo is full"));
  start = Clock::now();
  EXPECT_FALSE(push(*cam, 100, 3));
  // The bound is 95 and not 100 to leave a margin for timer granularity and for the truncation in
  // since.
  EXPECT_GE(since(start), std::chrono::milliseconds(95));

  // A taker makes room while the pusher waits.
  auto pusher = std::async(std::launch::async, [&] { return push(*cam, 10000, 3); });
  // Gives the pusher time to reach its wait on the full queue. The result does not hang on it: a
  // pusher that starts late finds the place already free and still returns true.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(cam->accessVideoFrame()->frameNumber(), 1u);
  // Waiting for the pusher before the next takes makes certain that frame 3 is queued behind frame
  // 2.
  EXPECT_TRUE(pusher.get());
  EXPECT_EQ(cam->accessVideoFrame()->frameNumber(), 2u);
  EXPECT_EQ(cam->accessVideoFrame()->frameNumber(), 3u) << "nothing dropped for the late frame";
}

TEST(ImagePushCamera, StopWakesAWaitingTakerAndAWaitingPusher)
{
  auto cam = camera(1);
  cam->start();
  auto taker = std::async(std::launch::async, [&] { return cam->accessVideoFrame(); });
  // Makes it likely that the taker is already waiting when stop runs. If it starts later it finds
  // a stopped camera and gets null at once, so the expected result is the same either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  cam->stop();
  EXPECT_EQ(taker.get(), nullptr);

  cam->start();
  // Fills the only place, so the next push has nothing to do but wait.
  ASSERT_TRUE(push(*cam, 0, 1));
  // A pusher that waits without limit must not keep stop from running.
  auto pusher = std::async(std::launch::async, [&] { return push(*cam, -1, 2); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  cam->stop();
  // The pusher set no time limit, so only stop can have released it, and the released push reports
  // failure. Frame 2 never entered the queue.
  EXPECT_FALSE(pusher.get());
  EXPECT_FALSE(cam->running());
}

TEST(ImagePushCamera, FramesArriveInPushOrderWithTheClientsNumbersAndTimes)
{
  constexpr int kFrames = 200;
  auto cam = camera(3);
  cam->start();
  // Written by the consumer alone and read here only after join, so it needs no lock. It holds on
  // to all 200 frames although the capacity is 3: the capacity bounds what is queued, not what
  // takers keep.
  std::vector<std::shared_ptr<VideoFrame>> taken;
  // The loop ends after the last expected frame or on a null frame, which is what a stopped camera
  // returns.
  std::thread consumer([&] {
    while (auto frame = cam->accessVideoFrame()) {
      taken.push_back(frame);
      if (taken.size() == kFrames)
        break;
    }
  });
  // A flag and not an ASSERT inside the loop: an ASSERT would leave the test at once, and
  // destroying a std::thread that has not been joined terminates the program.
  bool pushed = true;
  for (int i = 0; i < kFrames && pushed; ++i)
    pushed = push(*cam, 10000, 7 * i);
  if (!pushed)
    cam->stop(); // lets the consumer go
  consumer.join();
  ASSERT_TRUE(pushed);
  ASSERT_EQ(taken.size(), std::size_t(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    // The numbers go 0, 7, 14 and so on, so a camera that counted frames by itself would be found
    // out at the second one.
    EXPECT_EQ(taken[i]->frameNumber(), std::uint32_t(7 * i));
    EXPECT_EQ(taken[i]->utcTime(), ov::timer::PreciseTimeValue(1000.0 + 7 * i));
    if (i > 0) {
      // Written as "not earlier than", so two frames with an equal up time pass.
      EXPECT_FALSE(taken[i]->upTime() < taken[i - 1]->upTime()) << i;
    }
  }
}

TEST(ImagePushCamera, AlignedPlanesAreSharedAndOthersCopied)
{
  auto cam = camera();
  cam->start();
  std::shared_ptr<ImageBase> aligned = image();
  // The test rests on this: a plane is shared only if its row step is a multiple of 32, and 64
  // one-byte pixels can meet that without padding.
  ASSERT_EQ(aligned->stepBytes() % 32, 0);
  std::memset(aligned->rowPointer(0), 9, std::size_t(aligned->stepBytes()) * kRows);
  // Noted now because the test gives up its own pointer to the image before the address is
  // compared.
  const unsigned char* client_pixels = aligned->rowPointer(0);
  ASSERT_TRUE(push(*cam, 0, 1, aligned));

  // A row step that is no multiple of 32 over aligned client memory.
  const int step = kCols + 8;
  // A step of 72 leaves a remainder of 8 when divided by 32, so the step alone rules out sharing.
  // The block is 72 * 48 = 3456 bytes, itself a multiple of 32 as aligned_alloc requires, and it
  // is released with free to match.
  std::shared_ptr<unsigned char> memory(
      static_cast<unsigned char*>(std::aligned_alloc(32, std::size_t(step) * kRows)), &std::free);
  std::memset(memory.get(), 5, std::size_t(step) * kRows);
  std::shared_ptr<ImageBase> unaligned = ov::image::ops::create::create(ov::image::GRAY_8U, iVector2(0, 0));
  unaligned->shareMemory(iVector2(kCols, kRows), memory.get(), step, memory);
  ASSERT_TRUE(push(*cam, 0, 2, unaligned));

  // The weak pointer watches the image without keeping it alive. After the reset below, the test
  // has no strong reference left, so the pushed frame must be what holds it.
  const std::weak_ptr<ImageBase> client = aligned;
  aligned.reset();
  auto shared = cam->accessVideoFrame();
  ASSERT_TRUE(shared);
  EXPECT_TRUE(sourceOf(*shared).sharesMemory());
  EXPECT_EQ(sourceOf(*shared).rowPointer(0), client_pixels);
  EXPECT_FALSE(client.expired()) << "the frame keeps the client's image alive";
  EXPECT_EQ(sourceOf(*shared).rowPointer(kRows - 1)[kCols - 1], 9);

  const auto copied = cam->accessVideoFrame();
  ASSERT_TRUE(copied);
  EXPECT_FALSE(sourceOf(*copied).sharesMemory());
  EXPECT_NE(sourceOf(*copied).rowPointer(0), memory.get());
  EXPECT_EQ(sourceOf(*copied).rowPointer(kRows - 1)[kCols - 1], 5);
  // The lens passed to push belongs to the frame's chain only; the client's image had none and
  // still has none.
  EXPECT_FALSE(unaligned->transformChain().hasLensParameters()) << "the pushed image is not changed";

  // Once the frame goes back to the pool, the client's image goes too.
  shared.reset();
  EXPECT_TRUE(client.expired());
}

TEST(ImagePushCamera, FramesCarryTheLensPoseAndAHomographyBeyondTheIdentity)
{
  auto cam = camera(4);
  cam->start();
  ov::matrix::dMatrix3x3 nearly = identity();
  // This entry and the next are each off by exactly 2^-23, the tolerance itself, so the limit
  // counts as still being the identity.
  nearly(0, 2) = 1.1920928955078125e-7;
  nearly(1, 1) = 1.0 - 1.1920928955078125e-7;
  ov::matrix::dMatrix3x3 shift = identity();
  // The shift of 2 pixels alone takes this matrix well beyond the tolerance; 2.4e-7 is about twice
  // the limit.
  shift(0, 2) = 2.0;
  shift(1, 2) = 2.4e-7;

  // The pushed image's own chain is replaced, not extended.
  std::shared_ptr<ImageBase> pushed = image();
  pushed->setImageTransformChain(ov::image::coords::ImageTransformChain(lens(-0.2)));
  // Distortion and shift are planted here to be noticed: if the image's own chain came through,
  // plainChain would show a distorted lens and one 2D transform.
  pushed->appendTransform(ov::image::coords::HomographyTransform(shift), false);
  ASSERT_TRUE(push(*cam, 0, 1, pushed, nearly));
  ASSERT_TRUE(push(*cam, 0, 2, image(), shift));

  const auto plain = cam->accessVideoFrame();
  const auto shifted = cam->accessVideoFrame();
  const auto& plainChain = sourceOf(*plain).transformChain();
  EXPECT_TRUE(plainChain.hasLensParameters());
  EXPECT_FALSE(plainChain.hasLensDistortion()) << "the pushed lens, not the image's";
  EXPECT_TRUE(plainChain.chainedTransform2D().isEmpty()) << "within 2^-23 of the identity";
  const auto& shiftedChain = sourceOf(*shifted).transformChain();
  ASSERT_EQ(shiftedChain.chainedTransform2D().size(), 1u);
  const iVector2 centre(kCols / 2, kRows / 2);
  // The plain chain takes pixel (32, 24) to lens coordinates without a shift, and the shifted
  // chain takes it back with the homography applied, so x goes from 32 to 34.
  EXPECT_NEAR(shiftedChain.p_from_l(plainChain.l_from_p(ov::vector::dVector2(centre[0], centre[1])))[0],
              centre[0] + 2.0, 1e-9);
  EXPECT_EQ(pushed->transformChain().chainedTransform2D().size(), 1u);
}

TEST(ImagePushCamera, RectificationGivesTheFrameARectifiedCopy)
{
  const CameraPack::CameraInstanceInfo info("ImagePushCamera", 0, "ImagePushCamera", {kFormat}, "", "", 55.0f);
  // Built here and not with camera(), whose lens has no distortion and would leave nothing to
  // rectify.
  ImagePushCamera cam(info, lens(-0.2), ov::geom::EuclideanTransform3Adaptor<double>());
  cam.setVideoFormat(kFormat);
  cam.setBufferCapacity(1);
  cam.setRectifySourceImages(true);
  cam.start();
  const std::shared_ptr<ImageBase> pushed = image();
  ASSERT_TRUE(cam.push(pushed, 0, lens(-0.2), {}, identity(), 1, ov::timer::PreciseTimeValue(1.0)));
  const auto frame = cam.accessVideoFrame();
  EXPECT_TRUE(sourceOf(*frame).transformChain().isRectified());
  // An aligned image would otherwise be shared at the same address, so a different address shows
  // that the rectified pixels have memory of their own and the client's are left alone.
  EXPECT_NE(sourceOf(*frame).rowPointer(0), pushed->rowPointer(0));
}

TEST(ImagePushCamera, VideoFormatChangesWhileStoppedAndRunning)
{
  auto cam = camera();
  FormatSignal signal;
  cam->videoFormatChangedSignal().connect(signal.slot, ov::pattern::signalslot::policy::DirectConnection());
  const VideoFormat faster(ov::image::GRAY_8U, 60.0, kCols, kRows);
  const VideoFormat larger(ov::image::GRAY_8U, 30.0, kCols * 2, kRows * 2);

  EXPECT_TRUE(cam->setVideoFormat(kFormat));
  EXPECT_TRUE(signal.received.empty()) << "the same format changes nothing";
  // Half a hertz apart: the call succeeds, yet no signal goes out.
  EXPECT_TRUE(cam->setVideoFormat(VideoFormat(ov::image::GRAY_8U, 30.5, kCols, kRows)));
  EXPECT_TRUE(signal.received.empty()) << "rates less than 1 Hz apart count as equal";
  EXPECT_TRUE(cam->setVideoFormat(larger));
  EXPECT_TRUE(cam->setVideoFormat(kFormat));
  // The two entries come from the change to the larger size and the change back. The value is
  // false when more than the rate differs.
  EXPECT_EQ(signal.received, (std::vector<bool>{false, false}));

  cam->start();
  EXPECT_TRUE(cam->setVideoFormat(faster));
  EXPECT_EQ(signal.received.back(), true) << "a rate-only change";
  EXPECT_FALSE(cam->setVideoFormat(larger));
  // The rate equals the current 60 Hz, so the image code is the only thing that can cause the
  // refusal. Refused changes send no signal, which leaves the count at 2 + 1 = 3.
  EXPECT_FALSE(cam->setVideoFormat(VideoFormat(ov::image::BGR_24U, 60.0, kCols, kRows)));
  EXPECT_EQ(signal.received.size(), 3u);
  EXPECT_EQ(cam->currentVideoFormat().frameRate(), 60.0);
  EXPECT_EQ(cam->currentVideoFormat().size(), iVector2(kCols, kRows));
}

TEST(ImagePushCamera, FramesOutliveTheirCamera)
{
  // Declared outside the block so that it is still held when the camera is destroyed.
  std::shared_ptr<VideoFrame> frame;
  {
    auto cam = camera(2);
    cam->start();
    ASSERT_TRUE(push(*cam, 0, 4));
    ASSERT_TRUE(push(*cam, 0, 5));
    frame = cam->accessVideoFrame();
  } // destroyed running, with a frame still queued
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->frameNumber(), 4u);
  // The size is read after the camera is gone, so the frame must keep its image alive by itself.
  EXPECT_EQ(sourceOf(*frame).size(), iVector2(kCols, kRows));
}

TEST(ImagePushCamera, DetectorAndFactory)
{
  CameraPack::ImagePushCameraDetector detector;
  const CameraPack::CameraDetectionResult detected = detector.detect();
  EXPECT_EQ(detected.typeName(), "ImagePushCamera");
  // The value -1 is no count of devices: there is one description, and the factory below makes two
  // cameras from it.
  EXPECT_EQ(detected.numAvail(), -1);
  ASSERT_EQ(detected.instanceInfo().size(), 1u);
  const CameraPack::CameraInstanceInfo& description = detected.instanceInfo().front();
  EXPECT_EQ(description.typeName(), "ImagePushCamera");
  EXPECT_EQ(description.instanceIndex(), 0);
  EXPECT_EQ(description.modelName().toStdString(), "Unknown");
  EXPECT_TRUE(description.possibleFormats().empty());
  EXPECT_TRUE(description.lensParamsFile().isEmpty());
  EXPECT_TRUE(description.extrinsicsFile().isEmpty());
  EXPECT_FLOAT_EQ(description.approxHFOV(), 55.0f);

  // As the C interface asks for one: any index, the client's format.
  CameraPack::CameraFactory factory;
  factory.addDetector(detector);
  const CameraPack::CameraInstanceInfo request("ImagePushCamera", -1, "ImagePushCamera", {kFormat}, "", "",
                                               55.0f);
  // The two requests are identical, but each gets a camera of its own, with the index -1 replaced
  // by 0 and then 1.
  const auto first = factory.access(request);
  const auto second = factory.access(request);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->instanceInfo().instanceIndex(), 0);
  EXPECT_EQ(second->instanceInfo().instanceIndex(), 1);
  EXPECT_EQ(first->typeName(), "ImagePushCamera");
  EXPECT_EQ(first->currentVideoFormat(), kFormat);

  CameraPack::registerImagePushCameraType();
  // Registering the type a second time has to be harmless, so the check comes after both calls.
  CameraPack::registerImagePushCameraType();
  EXPECT_EQ(CameraPack::CameraFactoryHolder::instance().numAvailable("ImagePushCamera"), -1);
  // The holder's factory is shared by the whole program, so it is emptied to keep this
  // registration from reaching other tests.
  CameraPack::CameraFactoryHolder::instance().clear();
}

// A taker waits as long as the camera runs: one still waiting after more than a second gets
// the frame pushed then.
TEST(ImagePushCamera, ATakerWaitsWithoutLimitWhileTheCameraRuns)
{
  auto cam = camera(2);
  cam->start();
  auto taker = std::async(std::launch::async, [&] { return cam->accessVideoFrame(); });
  // A timeout here is the wanted outcome: the taker has not returned. If it gave up by itself
  // after a second, the future would be ready with a null frame.
  EXPECT_EQ(taker.wait_for(std::chrono::milliseconds(1300)), std::future_status::timeout);
  ASSERT_TRUE(push(*cam, 0, 9));
  const std::shared_ptr<VideoFrame> frame = taker.get();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->frameNumber(), 9u);
  cam->stop();
}

} // namespace image_push_camera_test
