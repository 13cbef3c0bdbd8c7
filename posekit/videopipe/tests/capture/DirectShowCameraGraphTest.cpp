/*
 * Takes the camera graph through its life on scripted devices: choosing a source, setting a
 * format, connecting, streaming and stopping. setCaptureSource() has to come before run(), which
 * connects the graph if that has not been done and starts the device. Samples then reach
 * sampleSignal() on the streaming thread, where a Receiver collects them. Frames are made only
 * when a test releases them, so tests release a number, wait for its effect with eventually() and
 * stop the graph before checking the totals.
 */
#include "posekit/diagnostics/PlatformInfo.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/videopipe/media/FilterRegistry.h"
#include "posekit/videopipe/media/StockFilters.h"

#include <QFile>
#include <QFileInfo>
#include "posekit/videopipe/capture/CaptureDeviceFilter.h"
#include "posekit/videopipe/capture/DirectShowCameraGraph.h"
#include "posekit/videopipe/capture/DirectShowFilters.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/Guid.h"
#include "posekit/videopipe/media/MediaSample.h"
#include "posekit/videopipe/media/MemAllocator.h"
#include "posekit/videopipe/tests/capture/CaptureTesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>

namespace direct_show_camera_graph_test {

using namespace DirectShow;
using namespace DirectShow::Private;
using posekit::test::CaptureTest;
using posekit::test::expectError;
using posekit::test::expectFatal;
namespace vc = platform::videocapture;
using Op = vc::FakeCaptureSystem::Operation;
using Handle = std::shared_ptr<MediaSample>;

/// Receives samples on the streaming thread; keeps them all when asked.
struct Receiver
{
  // Guards the vectors below, which the streaming thread fills while the test thread polls
  // count().
  std::mutex mutex;
  std::vector<std::uint32_t> numbers;
  std::vector<std::size_t> lengths;
  std::vector<Handle> kept;
  // Set before the graph runs, since onSample() reads it on the streaming thread. Kept samples
  // hold on to their buffers, which is how a test uses up the graph's supply.
  bool keep = false;
  void onSample(Handle sample, bool)
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::uint32_t number = 0;
    // The fake device puts the frame's number into its first four bytes, so lost, repeated or
    // swapped frames show up. Copying the bytes avoids any demand on the alignment of the data.
    std::memcpy(&number, sample->data(), 4);
    numbers.push_back(number);
    lengths.push_back(static_cast<std::size_t>(sample->mediaSample()->actualDataLength()));
    if (keep)
      kept.push_back(std::move(sample));
  }
  std::size_t count()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return numbers.size();
  }
  ov::pattern::signalslot::Slot<void(Handle, bool)> slot{this, &Receiver::onSample};
};

class CameraGraphTest : public CaptureTest
{
protected:
  // As a member of the derived fixture it is destroyed before the fake capture system in the base,
  // so the graph can still use the fake while it shuts down.
  DirectShowCameraGraph graph;
};

// Each way of failing has its own text. Two devices are called "Cam", so indices 0 and 1 exist and
// 2 is the first bad one.
TEST_F(CameraGraphTest, SelectingADeviceFailsWithTheGraphsTexts)
{
  addYuyvCamera("/dev/video0", "Cam");
  addYuyvCamera("/dev/video1", "Cam");
  fake.addDevice("/dev/video2", "Empty");
  // Without this entry the probe would leave the device out, and the failure would be an unknown
  // name instead of missing formats.
  writeList("cam_whitelist.txt", "Empty\n"); // listed although it has no format
  auto& stubborn = addYuyvCamera("/dev/video3", "Stubborn");
  // Set to another format than its first, which it then refuses to take.
  stubborn.format = vc::FakeCaptureSystem::imageLayout(vc::kPixelYUYV, 320, 240);
  stubborn.interval = {1, 15};
  stubborn.readBackSize = vc::FrameSize{320, 240};

  EXPECT_EQ(expectError<DirectShowException>(
                [&] { graph.setCaptureSource(QStringLiteral("Nobody"), 0, false); },
                "Unrecognized camera name: "),
            "Nobody");
  EXPECT_EQ(expectError<DirectShowException>(
                [&] { graph.setCaptureSource(QStringLiteral("Cam"), 2, false); },
                "Bad value for camera_index: "),
            "2");
  expectError<DirectShowException>(
      [&] { graph.setCaptureSource(QStringLiteral("Empty"), 0, false); },
      "Unable to read possible camera formats");
  expectError<DirectShowException>(
      [&] { graph.setCaptureSource(QStringLiteral("Stubborn"), 0, false); },
      "Unable to set camera format");
  // Running a graph for which no source was set breaks a precondition and is fatal, not an
  // exception to be handled.
  expectFatal([&] { DirectShowCameraGraph().run(); }, "Precondition failure: _camera_filter");
}

TEST_F(CameraGraphTest, FormatsWithoutAnImageCodeAreOfferedAsRgb24)
{
  auto& device = fake.addDevice("/dev/video0", "Cam");
  fake.addFormat(device, vc::kPixelMJPG, {{1280, 720}}, {{1, 30}});
  fake.addFormat(device, vc::kPixelYUYV, {{640, 480}}, {{1, 30}});
  fake.addFormat(device, vc::fourcc('Z', 'Z', 'Z', 'Z'), {{320, 240}}, {{1, 30}});
  testing_support::LogCapture conversions;
  // An index of -1 is accepted along with the name and finds the single "Cam".
  graph.setCaptureSource(QStringLiteral("Cam"), -1, false);
  EXPECT_TRUE(conversions.contains("WARNING: Camera image type MJPG will be converted into RGB_24 by DirectShow"));
  ASSERT_EQ(graph.supportedFormats().size(), 3u);
  EXPECT_EQ(graph.supportedFormats()[0].subtype(), MEDIASUBTYPE_RGB24);
  EXPECT_EQ(graph.supportedFormats()[0].width(), 1280);
  EXPECT_NEAR(graph.supportedFormats()[0].frameRate(), 30.0, 1e-3);
  EXPECT_EQ(graph.supportedFormats()[1].name(), "YUY2");
  EXPECT_EQ(graph.supportedFormats()[2].imageCode(), -1) << "nothing reads it: listed as it is";
  EXPECT_EQ(graph.currentFormat().subtype(), MEDIASUBTYPE_RGB24);
  // Only the graph's side says RGB24: the device itself keeps delivering MJPG, and the conversion
  // happens behind it.
  EXPECT_EQ(fake.withDevice("/dev/video0", [](auto& d) { return d.format.pixelFormat; }), vc::kPixelMJPG);
  EXPECT_TRUE(graph.setFormat(graph.supportedFormats()[1]));
  EXPECT_EQ(graph.currentFormat().name(), "YUY2");
  testing_support::LogCapture log;
  // A size that the camera does not list is refused with false and a warning, and does not throw.
  EXPECT_FALSE(
      graph.setFormat(VideoMediaType(MEDIASUBTYPE_YUY2, 30.0, ov::vector::iVector2(800, 600))));
  EXPECT_TRUE(log.contains("WARNING: Format not supported by camera: Resolution: "));
}

TEST_F(CameraGraphTest, PreviewIsWarnedAboutAndLeftOut)
{
  addYuyvCamera("/dev/video0", "Cam");
  testing_support::LogCapture log;
  graph.setCaptureSource(QStringLiteral("Cam"), 0, true);
  EXPECT_TRUE(log.contains("WARNING: Camera preview has no video window here"));
  graph.connectGraph();
  graph.showPropertyPages(nullptr);
  // The capture pin leads straight to the sample grabber, so asking for a preview added nothing in
  // between.
  EXPECT_EQ(graph.captureDevice()->capturePin()->connectedTo()->filter().name(), "SampleGrabber");
}

TEST_F(CameraGraphTest, AFailingConnectionLeavesADumpAndPassesTheErrorOn)
{
  const QString dump =
      Platform::FileSystem::appDataPath(true) + QStringLiteral("/DirectShowCameraGraph_ERROR.grf");
  // A dump left by an earlier run would satisfy the check below even if this run wrote none.
  QFile::remove(dump);
  addYuyvCamera("/dev/video0", "Cam");
  graph.setCaptureSource(QStringLiteral("Cam"), 0, false);
  // No null renderer can be made while connecting.
  registerFilterClass(CLSID_NullRenderer, [] { return std::shared_ptr<Filter>(); });
  expectError<DirectShowException>([&] { graph.connectGraph(); }, "Failed to create BaseFilter instance: ");
  // The registration applies to the whole process, so the real class is put back at once; later
  // tests could not connect a graph without it.
  registerFilterClass(CLSID_NullRenderer, [] { return std::make_shared<NullRenderer>(); });
  EXPECT_TRUE(QFileInfo::exists(dump)) << dump.toStdString();
  QFile::remove(dump);
}

TEST_F(CameraGraphTest, RunsOnceStopsOnceAndRunsAgainWithoutRebuilding)
{
  addYuyvCamera("/dev/video0", "Cam");
  // Probing the devices opens and starts them too. Doing it now and resetting the counters makes
  // the exact counts below belong to the graph alone.
  listDevices();
  graph.setCaptureSource(QStringLiteral("Cam"), 0, false);
  graph.stop(); // stopped already: nothing happens
  EXPECT_EQ(fake.calls(Op::StreamOff), 0);
  graph.run();
  // A second run() while running must not start the stream again, hence the single StreamOn below.
  graph.run();
  EXPECT_TRUE(graph.isRunning());
  EXPECT_EQ(fake.calls(Op::StreamOn), 1);
  const std::shared_ptr<Pin> peer = graph.captureDevice()->capturePin()->connectedTo();
  ASSERT_NE(peer, nullptr);
  graph.stop();
  EXPECT_FALSE(graph.isRunning());
  // Stopping keeps the device open and the pins connected. The next run() therefore adds a
  // StreamOn but no Open, and the pin still has the same peer.
  const int opens = fake.calls(Op::Open);
  graph.run();
  EXPECT_EQ(fake.calls(Op::StreamOn), 2);
  EXPECT_EQ(fake.calls(Op::Open), opens);
  EXPECT_EQ(graph.captureDevice()->capturePin()->connectedTo(), peer);
  graph.stop();
}

TEST_F(CameraGraphTest, ABusyDeviceFailsAtOnce)
{
  addYuyvCamera("/dev/video0", "Cam");
  // If the device were busy during the listing, its probe would fail and the name would be
  // unknown, so run() would never be reached.
  listDevices(); // taken by another program only afterwards
  fake.withDevice("/dev/video0", [](auto& d) { d.busyAtStreamOn = true; });
  graph.setCaptureSource(QStringLiteral("Cam"), 0, false);
  const auto start = std::chrono::steady_clock::now();
  expectError<DirectShowException>(
      [&] { graph.run(); },
      "Camera could not be started.\nCheck that another process is not using the Camera already. ");
  // The limit shows that the graph reports a busy device right away and does not sit through
  // retries.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(graph.isRunning());
  // The device is free again: the same graph starts.
  fake.withDevice("/dev/video0", [](auto& d) { d.busyAtStreamOn = false; });
  graph.run();
  EXPECT_TRUE(graph.isRunning());
  graph.stop();
}

TEST_F(CameraGraphTest, PreferredBufferCapacityMustNotBeNegative)
{
  expectFatal([&] { graph.setPreferredBufferCapacity(-1); }, "Precondition failure: capacity >= 0");
  graph.setPreferredBufferCapacity(0);
  EXPECT_EQ(graph.preferredBufferCapacity(), 0);
}

TEST_F(CameraGraphTest, DeliversEachFrameOnceInOrderWithItsBytes)
{
  addYuyvCamera("/dev/video0", "Cam");
  graph.setCaptureSource(QStringLiteral("Cam"), 0, false);
  Receiver receiver;
  // Connected before run(), so that frame 0 cannot slip by unseen.
  graph.sampleSignal().connect(receiver.slot, ov::pattern::signalslot::policy::DirectConnection());
  graph.run();
  fake.releaseFrames("/dev/video0", 20);
  ASSERT_TRUE(eventually([&] { return receiver.count() == 20; }));
  graph.stop();
  // The vectors are read without the mutex here, which is fine because stop() has ended the
  // delivery.
  for (std::uint32_t i = 0; i < 20; ++i) {
    EXPECT_EQ(receiver.numbers[i], i);
    // YUY2 takes two bytes a pixel, so a frame of 640 x 480 has 614400 bytes.
    EXPECT_EQ(receiver.lengths[i], 640u * 480u * 2u);
  }
  EXPECT_EQ(graph.captureDevice()->droppedFrames(), 0);
}

// A preferred capacity of 2 gives four buffers. The first four frames fill them, and since none
// comes back, the other 26 of 30 are dropped while the device goes on.
TEST_F(CameraGraphTest, AReceiverThatKeepsEverySampleNeverStallsTheDevice)
{
  addYuyvCamera("/dev/video0", "Cam");
  graph.setCaptureSource(QStringLiteral("Cam"), 0, false);
  graph.setPreferredBufferCapacity(2);
  Receiver receiver;
  receiver.keep = true;
  graph.sampleSignal().connect(receiver.slot, ov::pattern::signalslot::policy::DirectConnection());
  testing_support::LogCapture log;
  graph.run();
  fake.releaseFrames("/dev/video0", 30);
  // Waits for the frames made by the device, not for those received, because the receiver's count
  // stops at four.
  ASSERT_TRUE(eventually(
      [&] { return fake.withDevice("/dev/video0", [](auto& d) { return d.framesMade; }) == 30; }));
  graph.stop();
  EXPECT_EQ(receiver.count(), 4u); // max(1, 2) + 2 buffers, all held
  EXPECT_EQ(graph.captureDevice()->droppedFrames(), 26);
  // Counts lines, adding 1 for each that matches. One warning covers all 26 drops, so the log is
  // not flooded.
  int warnings = 0;
  for (const std::string& line : log.messages())
    warnings += line.find("WARNING: Every sample buffer is held") != std::string::npos;
  EXPECT_EQ(warnings, 1);
}

// Frames 0 to 2 come with a wrong length and are dropped with one warning between them. The device
// then vanishes once five frames are made, so just two good ones arrive.
TEST_F(CameraGraphTest, BadBufferLengthsAndADisappearingDeviceEndTheStreamQuietly)
{
  auto& device = addYuyvCamera("/dev/video0", "Cam");
  device.shortBuffers = true;
  graph.setCaptureSource(QStringLiteral("Cam"), 0, false);
  Receiver receiver;
  graph.sampleSignal().connect(receiver.slot, ov::pattern::signalslot::policy::DirectConnection());
  testing_support::LogCapture log;
  graph.run();
  fake.releaseFrames("/dev/video0", 3);
  ASSERT_TRUE(eventually(
      [&] { return fake.withDevice("/dev/video0", [](auto& d) { return d.framesMade; }) == 3; }));
  // Changed only after the three short frames are made, so that none of them goes out with its
  // full length.
  fake.withDevice("/dev/video0", [](auto& d) {
    d.shortBuffers = false;
    d.disappearAfterFrames = 5;
  });
  fake.releaseFrames("/dev/video0", 5);
  ASSERT_TRUE(eventually(
      [&] { return log.contains("WARNING: Capture device stopped streaming: /dev/video0"); }));
  // The end of the stream does not stop the graph: it counts as running until stop() is called.
  EXPECT_TRUE(graph.isRunning());
  graph.stop();
  EXPECT_EQ(receiver.count(), 2u); // frames 3 and 4
  int lengthWarnings = 0;
  for (const std::string& line : log.messages())
    lengthWarnings += line.find("dropped from /dev/video0") != std::string::npos;
  EXPECT_EQ(lengthWarnings, 1);
}

} // namespace direct_show_camera_graph_test
