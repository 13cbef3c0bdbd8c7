/*
 * Drives the camera context against a fake driver that records its calls and can be scripted to
 * fail. Frames are grabbed through nextFrame(), which either lays the image over a locked driver
 * buffer or copies it and unlocks at once. A released image queues its unlock, and the next grab
 * carries it out, so driver calls stay on the grabbing thread. Further tests follow the restart
 * after a failed lock, the links between a sync master and its slaves, device access and the
 * settings dialog. A context is constructed on a camera record, started, grabbed from and stopped,
 * in that order.
 */
#include "posekit/cameras/PtGreyCameraContext.h"
#include "posekit/cameras/tests/CameraTestSupport.h"
#include "posekit/cameras/tests/PtGreyFakeDriver.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/ImageBase.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace pt_grey_camera_context_test {

using namespace CameraPack::PtGrey;
using testing_support::LogCapture;
namespace cd = platform::cameradriver;
using Step = cd::FakeCameraDriver::LockStep;

// The restart pause is static and outlives a test: it is set to 0 so that restarts do not wait,
// and back to 1000 afterwards for whatever runs next in the same program.
class PtGreyCameraContextTest : public testing_support::PtGreyDriverTest
{
protected:
  void SetUp() override
  {
    PtGreyDriverTest::SetUp();
    PtGreyCameraContext::setRestartPauseForTesting(0);
  }
  void TearDown() override
  {
    PtGreyCameraContext::setRestartPauseForTesting(1000);
    PtGreyDriverTest::TearDown();
  }

  /// The first camera's record, after the given cameras are on the bus.
  PtGreyCameraInfo onBus(const std::vector<FakeCamera>& cameras)
  {
    for (const FakeCamera& c : cameras)
      driver.addCamera(c);
    return PtGreyInfo::instance().cameraInfo(0);
  }

  // Asking for the list already looks at the bus, so an empty result has to be forgotten with
  // uninitialize() before the default camera is added, or the camera would not be found. A test
  // that has put its own cameras on the bus skips this step. Channel -1 restores no memory
  // channel.
  std::shared_ptr<PtGreyCameraContext> open(int capacity, int format = 0, int channel = -1)
  {
    if (PtGreyInfo::instance().cameraInfoList().empty()) {
      PtGreyInfo::instance().uninitialize();
      onBus({camera(100)});
    }
    const PtGreyCameraInfo info = PtGreyInfo::instance().cameraInfo(0);
    return std::make_shared<PtGreyCameraContext>(info, format, capacity, channel);
  }

  /// The frame's image, or null when nextFrame failed.
  static std::shared_ptr<const ov::image::ImageBase> grab(const std::shared_ptr<PtGreyCameraContext>& context,
                                                          ov::camera::VideoFrame& frame)
  {
    if (!context->nextFrame(context, frame, {}))
      return nullptr;
    return frame.sourceImage().sourceImage();
  }

  // An image laid over a driver buffer has a memory owner that returns the buffer on release; a
  // copied image has none.
  static bool shares(const std::shared_ptr<const ov::image::ImageBase>& image)
  {
    return image && image->memoryOwner() != nullptr;
  }
};

TEST_F(PtGreyCameraContextTest, ConstructionResetsTheCameraAndRestoresAChannelOnlyWhenGiven)
{
  auto c = camera(100);
  c.memoryChannels = 2;
  onBus({c});
  auto context = open(16);
  EXPECT_EQ(driver.registerWrites(100).front(), std::make_pair(0x000u, 0x80000000u));
  EXPECT_EQ(driver.count("setImageTimestamping on"), 1);
  EXPECT_EQ(driver.count("restoreFromMemoryChannel 1"), 0);
  auto restored = open(16, 0, 1);
  EXPECT_EQ(driver.count("restoreFromMemoryChannel 1"), 1);
}

TEST_F(PtGreyCameraContextTest, TheDriverGetsThreeBuffersMoreThanMayBeLocked)
{
  LogCapture log;
  auto context = open(16);
  // The capacity of 16 plus 3 gives 19 buffers; a capacity of 0 still leaves 3.
  EXPECT_EQ(driver.openedBufferCounts(), std::vector<unsigned int>{19});
  EXPECT_TRUE(log.contains("Initializing PointGrey driver with: 19 buffers"));
  auto none = open(0);
  EXPECT_EQ(driver.openedBufferCounts().back(), 3u);
}

TEST_F(PtGreyCameraContextTest, WithoutCapacityEveryFrameIsCopiedAndUnlockedAtOnce)
{
  auto context = open(0);
  ASSERT_TRUE(context->start(true));
  ov::camera::VideoFrame frame;
  // Four grabs are one more than the three buffers that exist at capacity 0, so the loop also runs
  // past a full round of them.
  for (int i = 0; i < 4; ++i) {
    LogCapture log;
    const auto image = grab(context, frame);
    ASSERT_TRUE(image) << i;
    EXPECT_FALSE(shares(image));
    EXPECT_TRUE(log.contains("Deep copy!"));
    EXPECT_EQ(driver.lockedCount(), 0);
  }
}

TEST_F(PtGreyCameraContextTest, TheLastLockableBufferIsCopiedUntilAnImageIsReleased)
{
  auto context = open(16);
  ASSERT_TRUE(context->start(true));
  std::vector<std::shared_ptr<const ov::image::ImageBase>> held;
  // Of the 16 lockable buffers, 15 may stay with images. Each frame object dies at the end of its
  // turn, which leaves the entry in held as the image's owner.
  for (int i = 0; i < 15; ++i) {
    ov::camera::VideoFrame frame;
    held.push_back(grab(context, frame));
    ASSERT_TRUE(shares(held.back())) << i;
  }
  {
    ov::camera::VideoFrame frame;
    EXPECT_FALSE(shares(grab(context, frame)));
  }
  // This leaves 14 images holding buffers, so the next one can be the fifteenth again and needs no
  // copy.
  held.erase(held.begin());
  ov::camera::VideoFrame frame;
  EXPECT_TRUE(shares(grab(context, frame))); // the grab drained the queued unlock first
  EXPECT_EQ(driver.lockedCount(), 15);
}

TEST_F(PtGreyCameraContextTest, ARowStrideOffThe32ByteGridIsCopied)
{
  auto context = open(16);
  ASSERT_TRUE(context->start(true));
  // The scripted stride of 648 is 20 * 32 + 8, so it misses the grid, while the usual 640 is 20 *
  // 32. A -1 leaves a value of the step at its default.
  driver.scriptLocks({Step{Step::Frame, -1, 648, -1, 1}});
  ov::camera::VideoFrame frame;
  const auto image = grab(context, frame);
  ASSERT_TRUE(image);
  EXPECT_FALSE(shares(image));
  EXPECT_EQ(driver.lockedCount(), 0);
}

TEST_F(PtGreyCameraContextTest, AnImageReleasedAfterARestartOfCaptureUnlocksNothing)
{
  auto context = open(4);
  ASSERT_TRUE(context->start(true));
  auto frame = std::make_unique<ov::camera::VideoFrame>();
  auto image = grab(context, *frame);
  ASSERT_TRUE(shares(image));
  // The image's buffer was locked in the capture that ends here. After the restart the same buffer
  // index may belong to a new frame, so the old release must not unlock it.
  ASSERT_TRUE(context->stop());
  ASSERT_TRUE(context->start(true));
  frame.reset();
  image.reset();
  // Cleared after the releases, because a queued unlock would show up during the next grab. The
  // next image keeps its own buffer locked and so adds no unlock call.
  driver.clearCalls();
  ov::camera::VideoFrame next;
  ASSERT_TRUE(grab(context, next));
  const auto calls = driver.calls();
  // rfind with position 0 matches at the start of the text, which makes this a test for the
  // prefix.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("unlock", 0) == 0; }),
            0);
}

TEST_F(PtGreyCameraContextTest, ImagesReleasedOnOtherThreadsAreUnlockedByTheGrabThread)
{
  auto context = open(8);
  ASSERT_TRUE(context->start(true));
  std::vector<std::thread> releasers;
  // At most four releasing threads are open at a time, which stays below the capacity of 8. The
  // loop's own pointer goes at the end of each turn, so the last release can fall on either
  // thread.
  for (int i = 0; i < 200; ++i) {
    auto frame = std::make_shared<ov::camera::VideoFrame>();
    ASSERT_TRUE(context->nextFrame(context, *frame, {}));
    releasers.emplace_back([frame]() mutable { frame.reset(); });
    if (releasers.size() == 4) {
      for (std::thread& t : releasers)
        t.join();
      releasers.clear();
    }
  }
  for (std::thread& t : releasers)
    t.join();
  ov::camera::VideoFrame last;
  ASSERT_TRUE(grab(context, last));
  // The last grab has drained the unlocks queued by the joined threads, so at most its own buffer
  // is still locked.
  EXPECT_LE(driver.lockedCount(), 1);
  EXPECT_TRUE(context->stop());
}

TEST_F(PtGreyCameraContextTest, RawFramesAreConvertedAndAFailedConversionDeliversTheRawImage)
{
  auto colour = camera(100, {{5, 4}});
  colour.type = 1;
  colour.framePixelFormat = 512;
  onBus({colour});
  auto context = open(4);
  ASSERT_TRUE(context->start(true));
  ov::camera::VideoFrame frame;
  auto image = grab(context, frame);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->imageCode(), ov::image::BGR_24U);
  // 640 pixels of three bytes each make a row of 1920 bytes.
  EXPECT_EQ(image->stepBytes(), 1920);

  // A failed conversion must not cost the frame: the caller gets the unconverted gray image, with
  // no warning logged.
  driver.failConversion(true);
  LogCapture log;
  ov::camera::VideoFrame rawFrame;
  image = grab(context, rawFrame);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->imageCode(), ov::image::GRAY_8U);
  EXPECT_FALSE(log.contains("WARNING"));
}

TEST_F(PtGreyCameraContextTest, AFailedLockRestartsTheCameraAndTheFrameCountGoesOn)
{
  auto context = open(4);
  ASSERT_TRUE(context->start(true));
  ov::camera::VideoFrame frame;
  ASSERT_TRUE(grab(context, frame));
  ASSERT_TRUE(grab(context, frame));
  EXPECT_EQ(frame.frameNumber(), 1u);
  // Gives the register a value other than zero, so that the restart's write of 0 and the write
  // that puts the old value back can be told apart.
  driver.setRegister(100, 0x610, 0x80000000u);
  for (const Step::Kind kind : {Step::Timeout, Step::Error}) {
    driver.scriptLocks({Step{kind, -1, -1, -1, 1}});
    driver.clearCalls();
    LogCapture log;
    ov::camera::VideoFrame failed;
    EXPECT_FALSE(context->nextFrame(context, failed, {}));
    EXPECT_TRUE(log.contains("WARNING: Camera has stopped responding. Attempting to restart the camera."));
    const auto calls = driver.calls();
    // Gives the position of the first matching call. A call that was not made yields calls.size(),
    // so it fails as the earlier one of a pair.
    const auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    // The restart has to stop capture, switch the register to 0 and back, and destroy the old
    // driver context before it creates and starts a new one.
    EXPECT_LT(at("stop"), at("setCameraRegister 0x610=0x0"));
    EXPECT_LT(at("setCameraRegister 0x610=0x0"), at("setCameraRegister 0x610=0x80000000"));
    EXPECT_LT(at("destroyContext"), at("createContext"));
    EXPECT_LT(at("createContext"), at("startLockNext 5 3"));
    EXPECT_TRUE(context->isRunning());
  }
  EXPECT_EQ(driver.liveContexts(), 1);
  ASSERT_TRUE(grab(context, frame));
  // The two good frames were numbers 0 and 1. The two failed grabs used up no number, and the new
  // driver contexts did not start the count again, so this is 2.
  EXPECT_EQ(frame.frameNumber(), 2u);
}

TEST_F(PtGreyCameraContextTest, AnImageThatDoesNotFitItsBufferIsAFailedLock)
{
  auto context = open(4);
  ASSERT_TRUE(context->start(true));
  // Capacity 4 gives 7 buffers with indexes 0 to 6, so 7 is the first one out of range. In the
  // second step 600 rows of 640 bytes need 384000 bytes, where a 640 x 480 gray image takes
  // 307200.
  const std::vector<Step> cases{Step{Step::Frame, 7, -1, -1, 1},    // index beyond the 7 buffers
                                Step{Step::Frame, -1, 640, 600, 1}, // rows x stride beyond the buffer
                                Step{Step::Frame, -1, 320, -1, 1}}; // a stride shorter than a row
  for (const Step& step : cases) {
    driver.scriptLocks({step});
    LogCapture log;
    ov::camera::VideoFrame frame;
    EXPECT_FALSE(context->nextFrame(context, frame, {}));
    EXPECT_TRUE(log.contains("does not fit its buffer"));
    EXPECT_TRUE(log.contains("Attempting to restart the camera."));
    EXPECT_EQ(driver.lockedCount(), 0);
  }
  // The restart leaves the context usable: the next unscripted frame arrives normally.
  ov::camera::VideoFrame frame;
  EXPECT_TRUE(grab(context, frame));
}

TEST_F(PtGreyCameraContextTest, AFireWireCameraStartsAtTheSlowCodeAndSetsItsRateRegister)
{
  auto firewire = camera(100, {{5, 2}, {5, 6}});
  // This driver name makes the record report a camera that is not on the USB driver, which is what
  // selects the start path tested here.
  firewire.driverName = "pgrcam.sys";
  const PtGreyCameraInfo info = onBus({firewire});
  ASSERT_FALSE(info.usbDriver);
  struct Case { int format; const char* start; bool writes; };
  for (const Case& c : {Case{1, "startLockNext 5 3", true}, Case{0, "startLockNext 5 3", false}}) {
    auto context = std::make_shared<PtGreyCameraContext>(info, c.format, 4, -1);
    // Drops the calls made by the construction, so the counts below are those of start() alone.
    // Both formats start with the same code, and format 1 adds the write of the rate register.
    driver.clearCalls();
    ASSERT_TRUE(context->start(true));
    EXPECT_EQ(driver.count(c.start), 1);
    EXPECT_EQ(driver.count("setCameraRegister 0x600=0xa0000000"), c.writes ? 1 : 0);
  }
}

TEST_F(PtGreyCameraContextTest, TheFormatCannotChangeWhileRunning)
{
  auto context = open(4);
  ASSERT_TRUE(context->start(true));
  // A caller must stop the context before choosing a format; doing it while running is fatal, not
  // a warning.
  testing_support::expectFatal([&] { context->setFormatIndex(0, 4, true); }, "Precondition failure: !_is_running");
}

TEST_F(PtGreyCameraContextTest, AMasterStartsAndSynchronisesItsLiveSlavesButNeverStopsThem)
{
  onBus({camera(100), camera(200), camera(300), camera(400)});
  auto context = [](int index) {
    return std::make_shared<PtGreyCameraContext>(PtGreyInfo::instance().cameraInfo(index), 0, 2, -1);
  };
  auto master = context(0);
  auto slave1 = context(1);
  auto slave2 = context(2);
  auto expired = context(3);
  ASSERT_TRUE(PtGreyCameraContext::linkSyncMaster(master, slave1));
  ASSERT_TRUE(PtGreyCameraContext::linkSyncMaster(master, expired));
  ASSERT_TRUE(PtGreyCameraContext::linkSyncMaster(master, slave2));
  // The link does not keep a slave alive. This one sits between the two live slaves, so skipping
  // it must not lose the slave linked after it.
  expired.reset();
  ASSERT_TRUE(master->start(true));
  EXPECT_TRUE(slave1->isRunning());
  EXPECT_TRUE(slave2->isRunning());
  // The master comes first, followed by its live slaves in the order they were linked.
  EXPECT_EQ(driver.lastSyncedContexts(),
            (std::vector<cd::Context>{driver.contextOf(100), driver.contextOf(200), driver.contextOf(300)}));
  EXPECT_EQ(driver.count("syncForLockNext 3"), 1);
  ASSERT_TRUE(master->stop());
  EXPECT_TRUE(slave1->isRunning());
  // The slaves are still running from the first start, and the master must synchronise with them
  // again all the same.
  ASSERT_TRUE(master->start(true));
  EXPECT_EQ(driver.count("syncForLockNext 3"), 2); // the expired entry is gone: still three
}

TEST_F(PtGreyCameraContextTest, AChosenMasterLeavesItsOwnMasterAndKeepsItsSlaves)
{
  onBus({camera(100), camera(200), camera(300)});
  auto context = [](int index) {
    return std::make_shared<PtGreyCameraContext>(PtGreyInfo::instance().cameraInfo(index), 0, 2, -1);
  };
  auto a = context(0);
  auto b = context(1);
  auto c = context(2);
  ASSERT_TRUE(PtGreyCameraContext::linkSyncMaster(a, b));
  ASSERT_TRUE(PtGreyCameraContext::linkSyncMaster(b, c)); // b leaves a, and becomes c's master
  // a has lost its one slave, so it starts alone and makes no synchronising call.
  ASSERT_TRUE(a->start(true));
  EXPECT_FALSE(b->isRunning());
  EXPECT_EQ(driver.count("syncForLockNext 2"), 0);
  ASSERT_TRUE(b->start(true));
  EXPECT_TRUE(c->isRunning());
  EXPECT_EQ(driver.lastSyncedContexts(), (std::vector<cd::Context>{driver.contextOf(200), driver.contextOf(300)}));
}

TEST_F(PtGreyCameraContextTest, DeviceAccessWarnsWithTheDriverCallsNameAndText)
{
  auto context = open(4);
  ASSERT_TRUE(context->start(true));
  LogCapture log;
  EXPECT_FALSE(context->restoreFromMemoryChannel(0));
  EXPECT_TRUE(log.contains("WARNING: Cannot restore memory channel while running"));
  // Makes the next driver call of that name fail; the warning then joins the driver function's
  // name and the driver's error text.
  driver.failNext("setCameraRegister");
  EXPECT_FALSE(context->setCameraRegister(0x1500, 1));
  EXPECT_TRUE(log.contains("WARNING: flycaptureSetCameraRegister failed: failed"));
  std::uint32_t value = 0;
  driver.failNext("getCameraRegister");
  EXPECT_FALSE(context->getCameraRegister(0x1500, value));
  EXPECT_TRUE(log.contains("WARNING: flycaptureGetCameraRegister failed: failed"));
  cd::PropertyFlags flags;
  int a = 0;
  int b = 0;
  // No failNext is needed here, since the fake refuses property 99 by itself.
  EXPECT_FALSE(context->getCameraPropertyEx(99, flags, a, b));
  EXPECT_TRUE(log.contains("WARNING: flycaptureGetCameraPropertyEx failed: failed"));
  EXPECT_EQ(context->numMemoryChannels(), 0);
}

TEST_F(PtGreyCameraContextTest, TheDialogIsMadeAndBoundOnFirstUseAndNotToggledWhileOpen)
{
  auto context = open(4);
  EXPECT_FALSE(PtGreyCameraContext::hasDriverControlPanel());
  // With no dialog library installed this must pass quietly. It makes no dialog, so the first call
  // after the installation still has to create and bind one.
  context->showCameraDriverControlPanel(0);
  cd::FakeDialogLibrary dialogs;
  cd::installDialogLibraryForTesting(&dialogs);
  EXPECT_TRUE(PtGreyCameraContext::hasDriverControlPanel());
  context->showCameraDriverControlPanel(42);
  context->showCameraDriverControlPanel(42);
  // The first call creates the dialog, binds it, reads the window state and toggles it open for
  // parent 42. The second reads the state, finds the window open and leaves it, as another toggle
  // would close it.
  EXPECT_EQ(dialogs.calls(), (std::vector<std::string>{"createContext", "initializeSettingsDialog",
                                                       "getSettingsWindowState", "toggleSettingsWindowState 42",
                                                       "getSettingsWindowState"}));
  // Destroying the context calls into the dialog library. It is done by hand because the context
  // was declared first and would otherwise outlive dialogs.
  context.reset();
  EXPECT_EQ(dialogs.calls().back(), "destroyContext");
}

TEST_F(PtGreyCameraContextTest, DestroyingARunningContextStopsCaptureFirst)
{
  auto context = open(4);
  ASSERT_TRUE(context->start(true));
  auto frame = std::make_unique<ov::camera::VideoFrame>();
  auto image = grab(context, *frame);
  ASSERT_TRUE(shares(image));
  driver.clearCalls();
  // The image still holds a buffer here but does not keep the context alive, so this runs the
  // destructor.
  context.reset();
  const auto calls = driver.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "stop");
  EXPECT_EQ(calls.back(), "destroyContext");
  image.reset(); // the image kept its buffer; its release finds no context
  frame.reset();
  EXPECT_EQ(driver.writesAfterRelease(), 0);
  EXPECT_EQ(driver.liveContexts(), 0);
}

} // namespace pt_grey_camera_context_test
