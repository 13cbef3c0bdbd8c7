// The image-push camera functions: creation, the pushes into a camera that the
// test starts and takes frames from itself (no engine), and the frame rate.
#include "posekit/api/ApiCamera.h"
#include "posekit/api/ApiFrame.h"
#include "posekit/api/tests/ApiCameraTesting.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/cameras/tests/CameraSignalRecorders.h"
#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParametersLoader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

namespace api_camera_push_test {

using namespace api_testing;
using testing_support::LogCapture;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The text of a push refused because it brings no usable lens of its own and the camera's lens
// cannot serve a push either. A bad lens passed with the push has another text.
const char* const kLensUnset = "WARNING: If ovCameraSetLensParams has not been called, then "
                               "ovCameraLensParams argument must be non-zero "
                               "and valid.";

// Reads the lens back through the export. A failed read is reported but does not end the test; the
// record then stays zeroed and goes to the caller's comparison.
ovCameraLensParams lensOf(ovCameraHandle handle)
{
  ovCameraLensParams lens{};
  EXPECT_EQ(ovCameraGetLensParams(handle, &lens), OV_API_RC_OK);
  return lens;
}

// Builds the record by value initialisation, so fields not set here are zero. The image handle is
// stored unchecked, which lets tests pass null or invented handles on to the push.
ovCameraVideoFrame frameOf(ovImageHandle image, int32_t number = 0, ovTime time = {0, 0})
{
  ovCameraVideoFrame frame{};
  frame.image = image;
  frame.frame_num = number;
  frame.time = time;
  return frame;
}

// ---- Creation ----

using PushCameraCreation = InitialisedTest;

// Runs creation over a table in which each entry has one fault, then checks the order of two
// messages, the null arguments, and a handle that is already in use.
TEST_F(PushCameraCreation, RefusesEveryBadArgumentWithItsText)
{
  const int32_t zero = 0;
  const int32_t straight = 180;
  // The settings hold pointers, so the integers they point to must outlive the call. 0 and 180 lie
  // just outside the accepted range of 1 to 179.
  ovCameraSettings fovZero{};
  fovZero.approx_fov_deg = &zero;
  ovCameraSettings fovStraight{};
  fovStraight.approx_fov_deg = &straight;
  const struct
  {
    ovCameraVideoFormat format;
    int fifo;
    const ovCameraSettings* settings;
    const char* warning;
  } cases[] = {
      {videoFormat(31), 2, nullptr, "Invalid ovImageCode argument."},
      {videoFormat(0), 2, nullptr, "Invalid ovImageCode argument."},
      {videoFormat(), 0, nullptr, "Failed: max_fifo_len argument must be greater than 0"},
      {videoFormat(OV_API_IMAGECODE_GRAY_8U, 0, 480), 2, nullptr,
       "Camera format resolution width and height must both be greater than 0"},
      {videoFormat(OV_API_IMAGECODE_GRAY_8U, 640, -1), 2, nullptr,
       "Camera format resolution width and height must both be greater than 0"},
      {videoFormat(OV_API_IMAGECODE_YUY2, 641, 480), 2, nullptr,
       "OV_API_IMAGECODE_YUY2 image must have an even number of columns."},
      {videoFormat(OV_API_IMAGECODE_I420, 641, 480), 2, nullptr,
       "OV_API_IMAGECODE_I420 image must have an even number of columns and rows."},
      {videoFormat(OV_API_IMAGECODE_I420, 640, 481), 2, nullptr,
       "OV_API_IMAGECODE_I420 image must have an even number of columns and rows."},
      {videoFormat(OV_API_IMAGECODE_GRAY_8U, 640, 480, 0.0f), 2, nullptr,
       "Camera format is invalid"},
      {videoFormat(), 2, &fovZero,
       "Invalid value for ovCameraSettings.approx_fov_deg. Must be between 1 and 179 degrees"},
      {videoFormat(), 2, &fovStraight,
       "Invalid value for ovCameraSettings.approx_fov_deg. Must be between 1 and 179 degrees"},
  };
  for (const auto& c : cases) {
    // Must start as null, since a handle that already holds a camera is refused with the same
    // return code. It must also still be null afterwards.
    ovCameraHandle handle = nullptr;
    LogCapture log;
    EXPECT_EQ(ovCameraCreateImagePush(&c.format, c.fifo, c.settings, &handle),
              OV_API_RC_INVALID_ARGUMENT)
        << c.warning;
    EXPECT_TRUE(log.contains(std::string("WARNING: ") + c.warning)) << c.warning;
    EXPECT_EQ(handle, nullptr);
  }
  // No refused creation may leave a camera registered behind a null handle, where no caller could
  // destroy it.
  EXPECT_EQ(ov::miravue::cameraRegistry().size(), 0u);

  // The camera library's own refusal of the rate comes first.
  LogCapture log;
  const ovCameraVideoFormat noRate = videoFormat(OV_API_IMAGECODE_GRAY_8U, 640, 480, 0.0f);
  ovCameraHandle handle = nullptr;
  ASSERT_EQ(ovCameraCreateImagePush(&noRate, 2, nullptr, &handle), OV_API_RC_INVALID_ARGUMENT);
  const std::vector<std::string> messages = log.messages();
  // Gives the index of the first message containing the text, or -1 if there is none. The check
  // for at least 0 below is needed because a missing first message, at -1, would otherwise count
  // as earlier than the second.
  const auto at = [&](const std::string& text) {
    for (std::size_t i = 0; i < messages.size(); ++i)
      if (messages[i].find(text) != std::string::npos)
        return static_cast<int>(i);
    return -1;
  };
  EXPECT_GE(at("Invalid format: "), 0);
  EXPECT_LT(at("Invalid format: "), at("Camera format is invalid"));

  const ovCameraVideoFormat format = videoFormat();
  // The handle is still null here, so the null format, and then the null place for the handle, are
  // the only faults.
  EXPECT_EQ(ovCameraCreateImagePush(nullptr, 2, nullptr, &handle), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovCameraCreateImagePush(&format, 2, nullptr, nullptr), OV_API_RC_INVALID_ARGUMENT);
  handle = makePushCamera();
  EXPECT_EQ(ovCameraCreateImagePush(&format, 2, nullptr, &handle), OV_API_RC_INVALID_ARGUMENT)
      << "ovCameraHandle already created.";
}

TEST_F(PushCameraCreation, AcceptsEveryImageCodeAndOddHeightsOfYuy2)
{
  // The sizes go to the edge of what each layout allows: gray takes 63 x 47, odd in both
  // directions, and YUY2 takes 481 rows because only its columns must be even. I420 needs both
  // even.
  const struct
  {
    int32_t code;
    int32_t w, h;
  } accepted[] = {
      {OV_API_IMAGECODE_BGRA_32U, 64, 48}, {OV_API_IMAGECODE_ARGB_32U, 64, 48},
      {OV_API_IMAGECODE_BGR_24U, 64, 48},  {OV_API_IMAGECODE_RGB_24U, 64, 48},
      {OV_API_IMAGECODE_GRAY_16U, 64, 48}, {OV_API_IMAGECODE_GRAY_8U, 63, 47},
      {OV_API_IMAGECODE_I420, 64, 48},     {OV_API_IMAGECODE_YUY2, 640, 481},
  };
  for (const auto& c : accepted) {
    const ovCameraVideoFormat format = videoFormat(c.code, c.w, c.h);
    ovCameraHandle handle = nullptr;
    // A queue of one is the shortest that creation accepts, as 0 is refused.
    EXPECT_EQ(ovCameraCreateImagePush(&format, 1, nullptr, &handle), OV_API_RC_OK) << c.code;
    // Zeroed first, so that a getter that returned OK without writing could not pass the byte
    // comparison with the format given at creation.
    ovCameraVideoFormat current{};
    EXPECT_EQ(ovCameraGetCurrentFormat(handle, &current), OV_API_RC_OK);
    EXPECT_EQ(std::memcmp(&current, &format, sizeof format), 0) << c.code;
  }
}

TEST_F(PushCameraCreation, TheLensIsTheFieldOfViewsAtTheFormatsSizeUnlessGiven)
{
  // Without settings the field of view is 55 degrees, taken over the format's own 320 x 240 and
  // not over a fixed size.
  const ovCameraHandle plain = makePushCamera(videoFormat(OV_API_IMAGECODE_GRAY_8U, 320, 240));
  EXPECT_TRUE(sameLens(lensOf(plain), lensFromHFOV(55, 320, 240)));

  const int32_t degrees = 90;
  ovCameraSettings wide{};
  wide.approx_fov_deg = &degrees;
  const ovCameraHandle second = makePushCamera(videoFormat(), 3, &wide);
  ASSERT_NE(second, plain) << "a second camera of its own";
  EXPECT_TRUE(sameLens(lensOf(second), lensFromHFOV(90, 640, 480)));
  // Each camera keeps the queue length it was created with: 3 was asked for here, while the first
  // camera still has its 2.
  EXPECT_EQ(pushCameraOf(second)->bufferCapacity(), 3);
  EXPECT_EQ(pushCameraOf(plain)->bufferCapacity(), 2);

  // With lens parameters the field of view is neither checked nor used.
  const ovCameraLensParams given = pinholeLens(1280, 960, 900.0);
  const int32_t refused = 0;
  ovCameraSettings both{};
  both.lens_params = &given;
  both.approx_fov_deg = &refused;
  // The zero field of view would be refused on its own, so success shows that it is not looked at.
  // The lens comes back at its 1280 x 960 calibration size, not scaled to the camera's format.
  const ovCameraHandle third = makePushCamera(videoFormat(), 2, &both);
  EXPECT_TRUE(sameLens(lensOf(third), given));
}

// ---- Pushes ----

using Pushes = InitialisedTest;

// Goes through the refusals in turn: a camera not yet started, a camera of another kind, and then,
// once started, images that do not fit. A last accepted push shows that the refused ones left
// nothing in the queue.
TEST_F(Pushes, RefusedBeforeTheCameraRunsToOtherCamerasAndForOtherImages)
{
  const ovCameraHandle camera = makePushCamera();
  const ovImageHandle image = makeImage();
  const ovCameraVideoFrame frame = frameOf(image);
  {
    LogCapture log;
    EXPECT_EQ(ovCameraImagePushBlock(camera, 0, &frame, nullptr, nullptr),
              OV_API_RC_CAMERA_STOPPED);
    // This export has no time-out, so it must notice the stopped camera before it begins to wait;
    // otherwise the test would hang here.
    EXPECT_EQ(ovCameraImagePush(camera, &frame, nullptr, nullptr), OV_API_RC_CAMERA_STOPPED);
    EXPECT_TRUE(log.contains("Failed: Camera has been stopped internally."));
    EXPECT_FALSE(log.contains("WARNING: Failed: Camera has been stopped")) << "a plain message";
  }

  testing_support::TemporaryFolder folder;
  const ovCameraHandle file = makeFileCamera(folder);
  {
    LogCapture log;
    EXPECT_EQ(ovCameraImagePushBlock(file, 0, &frame, nullptr, nullptr),
              OV_API_RC_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("Failed: ov_camera_handle is not an \"Image Push\" camera"));
  }

  // Until the camera runs, a push answers OV_API_RC_CAMERA_STOPPED, which would hide the refusals
  // of the images below.
  pushCameraOf(camera)->start();
  // The images differ from the camera's format in code only, then in size only. The last entry is
  // a non-null value that makeImage did not hand out, which must be recognised as no handle at
  // all.
  const struct
  {
    ovImageHandle image;
    const char* warning;
  } cases[] = {
      {makeImage(OV_API_IMAGECODE_BGR_24U),
       "WARNING: Failed: The image format is inconsistent with the "
       "ovCameraVideoFormat specified by ovCameraCreateImagePush."},
      {makeImage(OV_API_IMAGECODE_GRAY_8U, 320, 240),
       "WARNING: Failed: The image resolution is inconsistent "
       "with the ovCameraFormat specified by ovCameraCreateImagePush."},
      {reinterpret_cast<ovImageHandle>(std::uintptr_t{0x1000}), "WARNING: Invalid ovImageHandle."},
  };
  for (const auto& c : cases) {
    const ovCameraVideoFrame other = frameOf(c.image);
    LogCapture log;
    EXPECT_EQ(ovCameraImagePushBlock(camera, 0, &other, nullptr, nullptr),
              OV_API_RC_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains(c.warning)) << c.warning;
  }
  EXPECT_EQ(ovCameraImagePushBlock(camera, 0, nullptr, nullptr, nullptr),
            OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovCameraImagePushBlock(nullptr, 0, &frame, nullptr, nullptr),
            OV_API_RC_INVALID_ARGUMENT);
  // The frames pushed before carry number 0. With 9 on the accepted one, the first frame taken
  // tells whether any of the refused ones had entered the queue ahead of it.
  const ovCameraVideoFrame accepted = frameOf(image, 9);
  ASSERT_EQ(ovCameraImagePushBlock(camera, 0, &accepted, nullptr, nullptr), OV_API_RC_OK);
  EXPECT_EQ(pushCameraOf(camera)->accessVideoFrame()->frameNumber(), 9u)
      << "nothing refused was queued";
  pushCameraOf(camera)->stop();
}

// Covers the order of the checks in the push: the sign of the time-out first, then the interface
// lock, then whether the interface is initialised, and only then the camera handle.
TEST(PushesUninitialised, ANegativeTimeOutIsRefusedBeforeTheLockAndTheInitialisedCheck)
{
  ASSERT_FALSE(ov::miravue::apiInitialized());
  const ovCameraVideoFrame frame = frameOf(nullptr);
  // The camera handle is null as well, yet the answer is about initialisation, so that check comes
  // before the handle's.
  EXPECT_EQ(ovCameraImagePush(nullptr, &frame, nullptr, nullptr), OV_API_RC_NOT_INITIALIZED);
  EXPECT_EQ(ovCameraImagePushBlock(nullptr, 10, &frame, nullptr, nullptr),
            OV_API_RC_NOT_INITIALIZED);

  // Another thread holds the interface lock meanwhile.
  std::promise<void> locked;
  std::promise<void> release;
  // The lock has to be held by another thread. The mutex is recursive, so this thread could lock
  // it again and the test would prove nothing.
  std::thread holder([&] {
    std::lock_guard<std::recursive_mutex> hold(ov::miravue::apiMutex());
    locked.set_value();
    release.get_future().wait();
  });
  // Waits until the lock is really held. The push below must then return while it is held; if it
  // locked before checking the time-out it would never return, because the release comes after it.
  locked.get_future().wait();
  LogCapture log;
  EXPECT_EQ(ovCameraImagePushBlock(nullptr, -1, &frame, nullptr, nullptr),
            OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("WARNING: Precondition failure: timeout_ms >= 0"));
  // The holder waits for this promise, so it must be set before the join, or both threads would
  // wait for each other.
  release.set_value();
  holder.join();
}

/// An image-push camera of 640 x 480 GRAY_8U with a queue of two, started (as an engine's
/// pipe would start it), and a registered image of its format.
class StartedPushCamera : public InitialisedTest
{
protected:
  // The base goes first, because the camera and image exports need an initialised interface. The
  // camera is started before any test body runs, so pushes are accepted from the first line.
  void SetUp() override
  {
    InitialisedTest::SetUp();
    handle = makePushCamera();
    ASSERT_NE(handle, nullptr);
    camera = pushCameraOf(handle);
    camera->start();
    image = makeImage();
  }
  // The camera is stopped and this fixture's reference dropped before the base's tear-down runs. A
  // test may already have stopped the camera, so stopping has to bear repetition.
  void TearDown() override
  {
    camera->stop();
    camera.reset();
    InitialisedTest::TearDown();
  }

  // Pushes with a time-out of 0, so a full queue gives a failure at once instead of a wait. Tests
  // that push more than twice must take frames in between.
  ovReturnCode push(const ovCameraLensParams* lens = nullptr, const ovRect2i* rect = nullptr,
                    int32_t number = 0)
  {
    const ovCameraVideoFrame frame = frameOf(image, number);
    return ovCameraImagePushBlock(handle, 0, &frame, lens, rect);
  }

  /// The 2D transforms of the chain of the next queued frame's image.
  std::size_t takeTransforms2D()
  {
    // Takes a frame out of the queue with each call. The 99 for a missing frame is a size no test
    // expects, so an empty queue cannot pass for a chain without transforms.
    const auto frame = camera->accessVideoFrame();
    return frame ? frame->sourceImage().sourceImage()->transformChain().chainedTransform2D().size()
                 : 99u;
  }

  /// An ovCameraImagePush of the frame on a thread of its own, given 50 ms from its start to
  /// reach its wait.
  std::future<ovReturnCode> waitingPush(const ovCameraVideoFrame& frame)
  {
    std::promise<void> started;
    std::future<void> running = started.get_future();
    // The frame is copied into the task, which outlives this call. The future of std::async waits
    // in its destructor until the task ends, so a test must release the push by a stop or by
    // making room, or it hangs on leaving its scope.
    auto result = std::async(std::launch::async, [this, frame, &started] {
      started.set_value();
      return ovCameraImagePush(handle, &frame, nullptr, nullptr);
    });
    // The pause is counted from when the thread is running, so a slow thread start does not use up
    // the 50 ms.
    running.wait();
    std::this_thread::sleep_for(50ms);
    return result;
  }

  /// Fills the queue: two frames nobody takes.
  void fillQueue()
  {
    // Two pushes match the queue length given by makePushCamera's default; with a longer queue the
    // later pushes would find room and not wait.
    ASSERT_EQ(push(), OV_API_RC_OK);
    ASSERT_EQ(push(), OV_API_RC_OK);
  }

  ovCameraHandle handle = nullptr;
  // An owner besides the handle's registration, so the camera can still be stopped and read after
  // a test has destroyed the handle.
  std::shared_ptr<CameraPack::ImagePushCamera> camera;
  ovImageHandle image = nullptr;
};

TEST_F(StartedPushCamera, AFrameKeepsItsNumberAndTimeUnchanged)
{
  // The second frame has both a lower number and an earlier time than the first, so renumbering,
  // sorting or forcing times upwards would show. 999999 is the largest microsecond part below a
  // full second.
  const ovCameraVideoFrame late = frameOf(image, 41, {1700000000, 250000});
  const ovCameraVideoFrame early = frameOf(image, 7, {12, 999999});
  ASSERT_EQ(ovCameraImagePushBlock(handle, 0, &late, nullptr, nullptr), OV_API_RC_OK);
  // The push without a time-out returns at once, as only one of the two places is taken.
  ASSERT_EQ(ovCameraImagePush(handle, &early, nullptr, nullptr), OV_API_RC_OK);
  const auto first = camera->accessVideoFrame();
  const auto second = camera->accessVideoFrame();
  EXPECT_EQ(first->frameNumber(), 41u);
  EXPECT_EQ(first->utcTime(),
            ov::timer::PreciseTimeValue::fromSecondsAndMicroseconds(1700000000, 250000));
  EXPECT_EQ(second->frameNumber(), 7u) << "numbers need not increase";
  EXPECT_EQ(second->utcTime(), ov::timer::PreciseTimeValue::fromSecondsAndMicroseconds(12, 999999));
}

TEST_F(StartedPushCamera, AnImageSmallerThanItsCalibrationGetsTheResizeHomography)
{
  // Calibrated at twice the image's 640 x 480 in both directions, so the resize has the factor
  // 0.5.
  const ovCameraLensParams large = pinholeLens(1280, 960, 1000.0);
  ASSERT_EQ(push(&large), OV_API_RC_OK);
  const auto frame = camera->accessVideoFrame();
  const auto& chain = frame->sourceImage().sourceImage()->transformChain();
  ASSERT_EQ(chain.chainedTransform2D().size(), 1u);
  // A pixel of the calibration image lands on half its coordinates, pixel centres on pixel
  // centres.
  const ov::image::coords::ImageTransformChain calibration(ov::miravue::toLensParameters(large));
  for (const ov::vector::dVector2& pixel :
       {ov::vector::dVector2(0.0, 0.0), ov::vector::dVector2(1279.0, 959.0),
        ov::vector::dVector2(400.0, 100.0)}) {
    // Goes from a calibration pixel to lens coordinates by the plain chain and back to a pixel by
    // the frame's chain. With centres half a pixel in, the result is (p + 0.5) * 0.5 - 0.5, which
    // is 0.5 p - 0.25: pixel 0 gives -0.25, 400 gives 199.75 and 1279 gives 639.25.
    const ov::vector::dVector2 mapped = chain.p_from_l(calibration.l_from_p(pixel));
    EXPECT_NEAR(mapped[0], pixel[0] * 0.5 - 0.25, 1e-9);
    EXPECT_NEAR(mapped[1], pixel[1] * 0.5 - 0.25, 1e-9);
  }

  const ovCameraLensParams own = pinholeLens(640, 480);
  ASSERT_EQ(push(&own), OV_API_RC_OK);
  EXPECT_EQ(takeTransforms2D(), 0u) << "calibrated at the image's size";
  // The rectangle is the part of the calibration image that the pushed image shows, given as
  // origin and size. At the origin and of the image's size it needs no transform, although the
  // calibration is larger.
  const ovRect2i whole{0, 0, 640, 480};
  ASSERT_EQ(push(&large, &whole), OV_API_RC_OK);
  EXPECT_EQ(takeTransforms2D(), 0u) << "the rectangle is the image";
  // Of the image's size again, but starting at (640, 480), so the shift alone calls for a
  // transform.
  const ovRect2i corner{640, 480, 640, 480};
  ASSERT_EQ(push(&large, &corner), OV_API_RC_OK);
  EXPECT_EQ(takeTransforms2D(), 1u);

  // One side is zero at a time, so each is checked by itself. Refused pushes queue nothing, so no
  // frame needs taking here.
  for (const ovRect2i empty : {ovRect2i{0, 0, 0, 480}, ovRect2i{0, 0, 640, 0}}) {
    LogCapture log;
    EXPECT_EQ(push(&large, &empty), OV_API_RC_INVALID_ARGUMENT);
    EXPECT_TRUE(
        log.contains("WARNING: Failed: The src_rect argument must have greater than zero size."));
  }
}

TEST_F(StartedPushCamera, APushesOwnLensHoldsForItsFrameAlone)
{
  // A camera whose lens was set at creation to a record that the camera takes but a push
  // does not.
  ovCameraLensParams unset = pinholeLens();
  // ovCameraSetLensParams refuses a principal point x of 0, so the creation settings are used to
  // put such a record on the camera.
  unset.principal_point.x = 0.0;
  ovCameraSettings settings{};
  settings.lens_params = &unset;
  const ovCameraHandle blank = makePushCamera(videoFormat(), 2, &settings);
  pushCameraOf(blank)->start();
  const ovCameraVideoFrame frame = frameOf(image);
  {
    LogCapture log;
    EXPECT_EQ(ovCameraImagePushBlock(blank, 0, &frame, nullptr, nullptr),
              OV_API_RC_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains(kLensUnset));
  }
  const ovCameraLensParams own = pinholeLens();
  // The same frame passes once it brings a lens, so the refusal above was due to the camera's lens
  // alone.
  EXPECT_EQ(ovCameraImagePushBlock(blank, 0, &frame, &own, nullptr), OV_API_RC_OK);
  EXPECT_TRUE(sameLens(lensOf(blank), unset)) << "the camera's own lens stays unset";
  const auto taken = pushCameraOf(blank)->accessVideoFrame();
  // Recovers the lens from the queued image's chain, which shows that the push's lens, not the
  // camera's, went into it.
  EXPECT_EQ(ov::image::coords::lensParametersFromImageTransformChain(
                taken->sourceImage().sourceImage()->transformChain()),
            ov::miravue::toLensParameters(own));
  // The fixture's tear-down stops only its own camera, so this one is stopped here.
  pushCameraOf(blank)->stop();
}

TEST_F(StartedPushCamera, LensesThatWouldMakeTheChainNonFiniteAreRefused)
{
  ovCameraLensParams notANumber = pinholeLens();
  notANumber.k1 = std::numeric_limits<double>::quiet_NaN();
  ovCameraLensParams zeroPoint = pinholeLens();
  zeroPoint.principal_point.x = 0.0;
  // A bad lens given with the push is named as a bad argument. It does not fall back on the
  // camera's lens, which would have let the push through.
  for (const ovCameraLensParams& lens : {notANumber, zeroPoint}) {
    LogCapture log;
    EXPECT_EQ(push(&lens), OV_API_RC_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("WARNING: Failed: Invalid ovCameraLensParams argument."));
  }

  // Of no calibration height: set on the camera, but no push can resize from it, unless a
  // rectangle names the part of the calibration image.
  ovCameraLensParams noHeight = pinholeLens();
  noHeight.calib_res.h = 0;
  ASSERT_EQ(ovCameraSetLensParams(handle, &noHeight), OV_API_RC_OK);
  {
    LogCapture log;
    EXPECT_EQ(push(), OV_API_RC_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains(kLensUnset));
  }
  // Passing the same record with the push does not help: the missing height is refused from either
  // source.
  EXPECT_EQ(push(&noHeight), OV_API_RC_INVALID_ARGUMENT);
  const ovRect2i whole{0, 0, 640, 480};
  // With the rectangle the calibration height is not needed. It has the image's size and starts at
  // the origin, so the chain gets no transform.
  EXPECT_EQ(push(nullptr, &whole), OV_API_RC_OK);
  EXPECT_EQ(takeTransforms2D(), 0u);
}

TEST_F(StartedPushCamera, AFullQueueRefusesAfterTheTimeOutAndAStopReleasesAWaitingPush)
{
  fillQueue();
  const ovCameraVideoFrame frame = frameOf(image);
  const auto start = Clock::now();
  EXPECT_EQ(ovCameraImagePushBlock(handle, 100, &frame, nullptr, nullptr), OV_API_RC_PUSH_FAILED);
  const auto waited = Clock::now() - start;
  // The lower bound leaves 5 ms for timer inaccuracy. The upper one is wide, to tell a wait that
  // ends from one that does not even on a busy machine.
  EXPECT_GE(waited, 95ms);
  EXPECT_LT(waited, 5s);

  auto waiting = waitingPush(frame);
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout) << "waits without a limit";
  // The queue is still full, so only the stop can end the wait, and the push then reports a
  // failure although it had no time-out.
  camera->stop();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), OV_API_RC_PUSH_FAILED);
}

TEST_F(StartedPushCamera, AWaitingPushLeavesTheInterfaceToTheOtherThreads)
{
  fillQueue();
  const ovCameraVideoFrame frame = frameOf(image, 3);
  auto waiting = waitingPush(frame);
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);

  // The calls run on a thread of their own so that, if they block on the interface lock, the
  // bounded wait below reports it instead of the test thread hanging.
  auto others = std::async(std::launch::async, [&] {
    ovCameraType type = OV_API_CAMERA_NUM_TYPES;
    const ovCameraLensParams lens = pinholeLens();
    return ovCameraGetType(handle, &type) == OV_API_RC_OK &&
           type == OV_API_CAMERA_TYPE_IMAGE_PUSH &&
           ovCameraSetLensParams(handle, &lens) == OV_API_RC_OK;
  });
  ASSERT_EQ(others.wait_for(5s), std::future_status::ready)
      << "the other exports do not wait for the push";
  EXPECT_TRUE(others.get());

  // Room in the queue lets the push through.
  ASSERT_TRUE(camera->accessVideoFrame());
  // Taking one frame freed one of the two places, which is enough for the single waiting push.
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), OV_API_RC_OK);
}

TEST_F(StartedPushCamera, ACameraDestroyedDuringAPushRefusesIt)
{
  fillQueue();
  const ovCameraVideoFrame frame = frameOf(image);
  auto waiting = waitingPush(frame);
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
  // ovCameraDestroy sets the handle it is given to null, so a copy is passed and the fixture's
  // member keeps its value.
  ovCameraHandle destroyed = handle;
  ASSERT_EQ(ovCameraDestroy(&destroyed), OV_API_RC_OK);
  // Makes room exactly as in the test before, where the push then succeeds. Here the handle was
  // destroyed during the wait, so the push must look again once it wakes and fail.
  ASSERT_TRUE(camera->accessVideoFrame());
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), OV_API_RC_PUSH_FAILED);
}

// ---- Frame rate ----

TEST_F(StartedPushCamera, TheFrameRateChangesWhileRunningByOneHertzOrMore)
{
  testing_support::FormatSignal signal;
  // Connected directly, so that the recorder has been called by the time the setter returns and
  // the checks need no waiting.
  camera->videoFormatChangedSignal().connect(signal.slot,
                                             ov::pattern::signalslot::policy::DirectConnection());
  // NaN needs a case of its own: every ordered comparison with it is false, so a plain test for
  // "less than or equal to 0" would let it through.
  for (float refused : {0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN()}) {
    LogCapture log;
    EXPECT_EQ(ovCameraImagePushSetFrameRate(handle, refused), OV_API_RC_INVALID_ARGUMENT)
        << refused;
    EXPECT_TRUE(log.contains("Frame-rate must be > 0"));
  }
  ovCameraVideoFormat format{};
  // From 30 to 30.5 is a change of 0.5 Hz. The call succeeds, but neither the format nor the
  // signal shows it.
  EXPECT_EQ(ovCameraImagePushSetFrameRate(handle, 30.5f), OV_API_RC_OK);
  ASSERT_EQ(ovCameraGetCurrentFormat(handle, &format), OV_API_RC_OK);
  EXPECT_EQ(format.frame_rate, 30.0f) << "within 1 Hz the format stays";
  EXPECT_TRUE(signal.received.empty());

  // A change of 15 Hz is taken over, and the signal fires once for it. The single entry also shows
  // that the earlier calls sent nothing.
  EXPECT_EQ(ovCameraImagePushSetFrameRate(handle, 15.0f), OV_API_RC_OK);
  ASSERT_EQ(ovCameraGetCurrentFormat(handle, &format), OV_API_RC_OK);
  EXPECT_EQ(format.frame_rate, 15.0f);
  EXPECT_EQ(signal.received, std::vector<bool>{true}) << "only the rate changed";

  testing_support::TemporaryFolder folder;
  const ovCameraHandle file = makeFileCamera(folder);
  EXPECT_EQ(ovCameraImagePushSetFrameRate(file, 15.0f), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovCameraImagePushSetFrameRate(nullptr, 15.0f), OV_API_RC_INVALID_ARGUMENT);
}

} // namespace api_camera_push_test
