// The capture source over the scripted capture system and the real C
// interface, pushing into a recording target that may hold the images.

#include "viewhub/CaptureSource.h"

#include "platform/videocapture/CaptureSystem.h"
#include "platform/videocapture/fake/FakeCaptureSystem.h"

#include "posekit/ov_api.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtGui/QImage>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace viewhub {
namespace {

namespace vc = platform::videocapture;
using namespace std::chrono_literals;

constexpr const char* kPath = "/dev/video3";
constexpr std::int64_t kFirstNs = 5'000'000'000;
// About 30 frames a second. Start and step are both multiples of 100 ns, so the conversion to 100
// ns units in the time check loses nothing.
constexpr std::int64_t kStepNs = 33'333'300;

// The info holds plane addresses, not pixels. Tests read through them while hold keeps the images
// alive.
struct Pushed
{
  std::int32_t frameNum;
  ovTime time;
  ovImageInfo info;
};

// Records every push; holding, it keeps a reference to each image until
// releaseHeld.
class RecordingTarget
{
public:
  bool hold = false;

  // The returned function captures this, so the recorder must outlive a source that still pushes.
  // When holding, the extra reference is taken before the push returns, which keeps the image
  // alive after the caller lets go of its own.
  CaptureSource::PushTarget target()
  {
    return [this](const ovCameraVideoFrame& frame, const ovCameraLensParams&) {
      Pushed p{frame.frame_num, frame.time, {}};
      ovImageGetInfo(frame.image, &p.info);
      std::lock_guard lock(_mutex);
      if (hold) {
        ovImageAddRef(frame.image);
        _held.push_back(frame.image);
      }
      _pushed.push_back(p);
      _changed.notify_all();
      return OV_API_RC_OK;
    };
  }
  // Counts pushes since the recorder was built, as nothing resets the list; pushes made before the
  // call count as well. Gives false after 5 s.
  bool waitFor(std::size_t n)
  {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, 5s, [&] { return _pushed.size() >= n; });
  }
  // Returns a copy, so a test can walk the records while further pushes arrive.
  std::vector<Pushed> pushed()
  {
    std::lock_guard lock(_mutex);
    return _pushed;
  }
  // The handles are swapped out under the lock and destroyed after it is released, so a push never
  // waits while images are being given back. With nothing held it does nothing, which TearDown
  // relies on.
  void releaseHeld()
  {
    std::vector<ovImageHandle> held;
    {
      std::lock_guard lock(_mutex);
      held.swap(_held);
    }
    for (ovImageHandle& image : held)
      ovImageDestroy(&image);
  }

private:
  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<Pushed> _pushed;
  std::vector<ovImageHandle> _held;
};

class CaptureRun : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_EQ(ovAPIInit(), OV_API_RC_OK); }
  // Held images and the list's strings belong to the library, so both are let go before the quit.
  void TearDown() override
  {
    recorder.releaseHeld();
    list.clear();
    ovAPIQuit();
  }

  // Returns a reference into the fake, so a test can still change the camera's script before
  // opening it. One size and one rate give the camera a single media type.
  vc::FakeCaptureSystem::Device& addCamera(std::uint32_t pixel = vc::kPixelYUYV)
  {
    auto& cam = fake.addDevice(kPath, "Depth Cam 3D");
    fake.addFormat(cam, pixel, {{640, 480}}, {{1, 30}});
    cam.firstFrameTimeNs = kFirstNs;
    cam.frameTimeStepNs = kStepNs;
    return cam;
  }

  // Enumerates afresh on each call, so cameras added since the last one are found; the index
  // refers to that new list. The seams send frames to the recorder and infrared levels to
  // irLevels.
  std::unique_ptr<CaptureSource> open(int device = 0)
  {
    list.enumerate();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_GT(list.devices().size(), std::size_t(device));
    CaptureSource::Seams seams;
    seams.push = recorder.target();
    seams.ir = [this](unsigned level) {
      irLevels.push_back(level);
      return 0;
    };
    ovCameraLensParams lens{};
    return std::make_unique<CaptureSource>(list, device, 0, nullptr, lens, seams);
  }

  // Waits until the source's driver holds n buffers.
  static bool driverHolds(const CaptureSource& source, int n)
  {
    // Up to 500 polls 10 ms apart, about 5 s. The count is read once more after the loop, and that
    // reading decides the result.
    for (int i = 0; i < 500 && source.buffersWithDriver() != n; ++i)
      std::this_thread::sleep_for(10ms);
    return source.buffersWithDriver() == n;
  }

  // Members are destroyed in reverse, so the list goes before the scoped installation, and that
  // before the fake it points to.
  vc::FakeCaptureSystem fake;
  vc::ScopedCaptureSystem use{fake};
  CaptureDeviceList list;
  RecordingTarget recorder;
  std::vector<unsigned> irLevels;
};

// A shared image borrows the driver's buffer. Of 16 buffers, three held images leave 13 with the
// driver, and dropping the references brings the count back to 16.
TEST_F(CaptureRun, SharedFramesGoBackToTheDriverOnRelease)
{
  addCamera();
  recorder.hold = true;
  auto source = open();
  fake.releaseFrames(kPath, 3);
  ASSERT_TRUE(recorder.waitFor(3));
  const auto pushed = recorder.pushed();
  ASSERT_TRUE(driverHolds(*source, 13)) << "three buffers stay with the library";
  for (std::size_t i = 0; i < pushed.size(); ++i) {
    EXPECT_EQ(pushed[i].frameNum, pushed[0].frameNum + std::int32_t(i));
    EXPECT_EQ(pushed[i].info.format, OV_API_IMAGECODE_YUY2);
    // 640 pixels at 2 bytes each.
    EXPECT_EQ(pushed[i].info.step_bytes[0], 1280);
    // Shared: the driver's bytes of frame i, in place.
    const auto* bytes = static_cast<const std::uint8_t*>(pushed[i].info.plane_addr[0]);
    EXPECT_EQ(bytes[0], std::uint8_t(i));
    // In units of 100 ns. For i = 1, before the offset: 5,033,333,300 ns gives 50,333,333 units,
    // which is 5 s with 333,333 units left over, or 33,333 microseconds.
    const std::int64_t t = (kFirstNs + std::int64_t(i) * kStepNs) / 100 + source->realtimeOffset();
    EXPECT_EQ(pushed[i].time.secs, t / 10'000'000);
    EXPECT_EQ(pushed[i].time.usecs, (t % 10'000'000) / 10);
  }
  // The frame times are wall-clock times: the offset is realtime - monotonic.
  const double wallMinusMonotonic =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch() -
                                    std::chrono::steady_clock::now().time_since_epoch())
          .count();
  // Dividing by 1e7 turns 100 ns units into seconds. The tolerance of one second covers the clocks
  // being read at different moments.
  EXPECT_NEAR(double(source->realtimeOffset()) / 1e7, wallMinusMonotonic, 1.0);
  recorder.releaseHeld();
  EXPECT_TRUE(driverHolds(*source, 16));
}

// Twenty frames are held although there are 16 buffers. If all were shared, the driver would run
// out after the sixteenth and the wait for 20 would fail.
TEST_F(CaptureRun, CopiesWhileTheDriverRunsLow)
{
  addCamera();
  recorder.hold = true;
  auto source = open();
  fake.releaseFrames(kPath, 20);
  ASSERT_TRUE(recorder.waitFor(20));
  // 14 shared frames leave 2 with the driver; the six after them are copied.
  EXPECT_TRUE(driverHolds(*source, 2));
  const auto pushed = recorder.pushed();
  // Starts at the first copied frame. Its buffer has gone back to the driver by now, so a correct
  // first byte shows that the image has bytes of its own.
  for (std::size_t i = 14; i < pushed.size(); ++i) {
    const auto* bytes = static_cast<const std::uint8_t*>(pushed[i].info.plane_addr[0]);
    EXPECT_EQ(bytes[0], std::uint8_t(i)) << "a copy of frame " << i;
  }
  recorder.releaseHeld();
  EXPECT_TRUE(driverHolds(*source, 16));
}

TEST_F(CaptureRun, ShortBuffersAreDropped)
{
  addCamera().shortBuffers = true;
  auto source = open();
  fake.releaseFrames(kPath, 4);
  // There is no push to wait for, so a fixed pause gives an unwanted one time to show up.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(recorder.pushed().empty());
  EXPECT_TRUE(driverHolds(*source, 16)) << "dropped buffers go back to the driver";
}

TEST_F(CaptureRun, JpegFramesArriveAsBgra)
{
  QImage picture(640, 480, QImage::Format_RGB32);
  picture.fill(qRgb(200, 100, 50));
  QByteArray jpeg;
  QBuffer out(&jpeg);
  out.open(QIODevice::WriteOnly);
  // Stops the test here if Qt cannot write JPEG, before the source is involved.
  ASSERT_TRUE(picture.save(&out, "JPEG", 95));
  auto& cam = addCamera(vc::kPixelMJPG);
  cam.frameData.assign(jpeg.begin(), jpeg.end());
  auto source = open();
  ASSERT_TRUE(list.devices()[0].mediaTypes[0].convert);
  fake.releaseFrames(kPath, 1);
  ASSERT_TRUE(recorder.waitFor(1));
  const Pushed p = recorder.pushed()[0];
  EXPECT_EQ(p.info.format, OV_API_IMAGECODE_BGRA_32U);
  EXPECT_EQ(p.info.res.w, 640);
  EXPECT_EQ(p.info.res.h, 480);
  EXPECT_TRUE(driverHolds(*source, 16)) << "the buffer goes back once decoded";
}

TEST_F(CaptureRun, BrokenOrOversizedJpegFramesAreDropped)
{
  // A header announcing 5000 x 5000, then nothing; and bytes that are no JPEG.
  QImage big(5000, 8, QImage::Format_RGB32);
  big.fill(0);
  QByteArray oversized;
  QBuffer out(&oversized);
  out.open(QIODevice::WriteOnly);
  // This is a complete picture, 5000 pixels wide and 8 high, against a camera format of 640x480.
  // It is refused for its size, while the 4096 letters in the second round are refused because
  // they do not decode.
  ASSERT_TRUE(big.save(&out, "JPEG"));
  addCamera(vc::kPixelMJPG).frameData.assign(oversized.begin(), oversized.end());
  auto source = open();
  for (const QByteArray& bytes : {oversized, QByteArray(4096, 'x')}) {
    // The source is already streaming, so the bytes are exchanged inside withDevice instead of
    // through the reference from addCamera.
    fake.withDevice(kPath, [&](vc::FakeCaptureSystem::Device& d) {
      d.frameData.assign(bytes.begin(), bytes.end());
    });
    fake.releaseFrames(kPath, 2);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(recorder.pushed().empty());
    EXPECT_TRUE(driverHolds(*source, 16));
  }
}

TEST_F(CaptureRun, StopWhileFramesFlowReturnsWithinASecond)
{
  addCamera();
  fake.setFreeRunning(kPath, true);
  // The same device is opened ten times in a row, so stopping and destroying a source must also
  // leave it ready for the next one.
  for (int i = 0; i < 10; ++i) {
    auto source = open();
    std::this_thread::sleep_for(20ms);
    // Times the stop alone, without opening or destroying the source.
    const auto start = std::chrono::steady_clock::now();
    source->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms) << i;
    source.reset();
  }
  // Shows that frames did flow, otherwise the stops would have been timed on an idle source.
  EXPECT_FALSE(recorder.pushed().empty());
}

TEST_F(CaptureRun, TestReadTakesAndGivesBackOneBuffer)
{
  addCamera();
  auto source = open();
  // With the source stopped before the frame is released, testRead is what takes the frame, not
  // the running capture. The buffer is back when it returns, so the count is read without waiting.
  source->stop();
  fake.releaseFrames(kPath, 1);
  EXPECT_TRUE(source->testRead());
  EXPECT_EQ(source->buffersWithDriver(), 16);
  EXPECT_TRUE(recorder.pushed().empty());
  EXPECT_FALSE(source->testRead()) << "no frame within 2 s";
}

TEST_F(CaptureRun, OpeningFailuresNameTheCall)
{
  addCamera();
  list.enumerate();
  // Set after the enumeration, so the device is on the list and the failure comes from the
  // source's constructor.
  fake.withDevice(kPath, [](vc::FakeCaptureSystem::Device& d) { d.openError = EBUSY; });
  try {
    CaptureSource source(list, 0, 0, nullptr, ovCameraLensParams{}, {recorder.target(), {}});
    FAIL() << "opened a busy device";
  } catch (const CaptureError& e) {
    EXPECT_EQ(e.error(), EBUSY);
    EXPECT_NE(std::string(e.what()).find("open on /dev/video3"), std::string::npos) << e.what();
  }
}

TEST_F(CaptureRun, TheReleaseCallbackLivesFromTheFirstSourceToTheLast)
{
  addCamera();
  EXPECT_FALSE(CaptureSource::releaseCallbackRegistered());
  // The second round shows that the callback can be registered again after the last source has
  // gone.
  for (int round = 0; round < 2; ++round) {
    auto first = open();
    EXPECT_TRUE(CaptureSource::releaseCallbackRegistered());
    first.reset();
    EXPECT_FALSE(CaptureSource::releaseCallbackRegistered()) << round;
  }
  // Two at once: the second does not register again, the first going keeps it.
  auto& second = fake.addDevice("/dev/video5", "Second Cam");
  fake.addFormat(second, vc::kPixelYUYV, {{640, 480}}, {{1, 30}});
  auto a = open(0);
  auto b = open(1);
  a.reset();
  EXPECT_TRUE(CaptureSource::releaseCallbackRegistered());
  recorder.hold = true;
  fake.releaseFrames("/dev/video5", 1);
  ASSERT_TRUE(recorder.waitFor(1));
  // One held image leaves 15 of the 16 buffers with the driver, so the later return to 16 depends
  // on the release.
  ASSERT_TRUE(driverHolds(*b, 15));
  recorder.releaseHeld();
  EXPECT_TRUE(driverHolds(*b, 16)) << "the callback still reaches the source left";
  b.reset();
  EXPECT_FALSE(CaptureSource::releaseCallbackRegistered());
}

// Once the server has shut the library down, frames are neither made into
// images nor pushed, and the source goes without calling the library. (In a
// child process of its own, which also shows the first frame number.)
TEST_F(CaptureRun, NoLibraryCallAfterTheQuit)
{
  // The threadsafe style runs this test again from its start in a new process. The library quit
  // and the quit flag stay in that child, and the parent still ends with its normal TearDown.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  addCamera();
  // Exit codes tell the failures apart: 2 no first frame, 5 a first number other than 0, 4 frames
  // not taken or buffers not returned, 3 a push after the quit. One frame before the quit and
  // three after it make the four counted by framesMade.
  EXPECT_EXIT(
      {
        auto source = open();
        fake.releaseFrames(kPath, 1);
        if (!recorder.waitFor(1))
          std::exit(2);
        // A fresh process: its frame numbers count from 0.
        if (recorder.pushed()[0].frameNum != 0)
          std::exit(5);
        ovAPIQuit();
        CaptureSource::setLibraryQuit();
        fake.releaseFrames(kPath, 3);
        // The source has taken the three frames and given every buffer back: it is done with
        // them. (A fixed pause was too short for a slow run, under ThreadSanitizer say.)
        const auto framesMade = [&] { return fake.withDevice(kPath, [](auto& d) { return d.framesMade; }); };
        for (int i = 0; i < 500 && framesMade() < 4; ++i)
          std::this_thread::sleep_for(10ms);
        if (framesMade() != 4 || !driverHolds(*source, 16))
          std::exit(4);
        if (recorder.pushed().size() != 1)
          std::exit(3);
        source.reset();
        list.forgetStrings();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A real capture node, when this machine has one.
TEST(CaptureDeviceOnThisMachine, ReadsAFrame)
{
  ASSERT_EQ(ovAPIInit(), OV_API_RC_OK);
  {
    // The inner block destroys the source and the list before the library quits.
    CaptureDeviceList list;
    list.enumerate();
    if (list.devices().empty()) {
      // GTEST_SKIP leaves the test at once, so this path has to clear the list and quit the
      // library itself.
      list.clear();
      ovAPIQuit();
      GTEST_SKIP() << "no capture node opens here";
    }
    CaptureSource::Seams seams;
    seams.push = [](const ovCameraVideoFrame&, const ovCameraLensParams&) { return OV_API_RC_OK; };
    seams.ir = [](unsigned) { return 0; };
    CaptureSource source(list, 0, 0, nullptr, ovCameraLensParams{}, seams);
    // Stopped first, so that the running capture does not take the frame testRead waits for.
    source.stop();
    EXPECT_TRUE(source.testRead()) << list.devices()[0].symbolicLink;
    list.clear();
  }
  ovAPIQuit();
}

} // namespace
} // namespace viewhub
