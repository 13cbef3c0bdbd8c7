/*
 * Tests the camera capture interface twice over: against the real V4L2 implementation, with checks
 * that hold whatever cameras the machine has, and against a fake whose devices, formats, controls
 * and frames each test scripts. Calls return 0 or an errno value, which the expectations compare
 * directly. The streaming test walks the order a client follows: open, request buffers, map and
 * queue them, stream on, dequeue, requeue.
 */
#include "platform/videocapture/CaptureSystem.h"
#include "platform/videocapture/fake/FakeCaptureSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace capture_system_test {

using namespace platform::videocapture;

TEST(V4l2CaptureSystem, ListsOnlyStreamingCaptureNodesAndReportsMissingNodes)
{
  CaptureSystem& system = v4l2CaptureSystem();
  std::vector<CaptureNode> nodes;
  ASSERT_EQ(system.captureNodes(nodes), 0);
  // A machine without cameras gives an empty list, so this loop then checks nothing and the test
  // still passes.
  for (const CaptureNode& node : nodes) {
    EXPECT_TRUE(isStreamingCaptureNode(node.capabilities)) << node.path;
    EXPECT_EQ(node.path.rfind("/dev/video", 0), 0u) << node.path;
  }
  Handle handle = kNoHandle;
  EXPECT_EQ(system.open("/dev/no-such-video-node", handle), ENOENT);
  EXPECT_EQ(fourccText(kPixelYUYV), "YUYV");
  // A fourcc is four characters, so the shorter name keeps its trailing space.
  EXPECT_EQ(fourccText(kPixelY16), "Y16 ");
}

TEST(ScopedCaptureSystem, InstallsAndRestores)
{
  FakeCaptureSystem fake;
  {
    ScopedCaptureSystem use(fake);
    EXPECT_EQ(&captureSystem(), &fake);
    {
      FakeCaptureSystem inner;
      // Declared after the fake it installs, so it is destroyed first and the previous system is
      // back before inner goes away.
      ScopedCaptureSystem nested(inner);
      EXPECT_EQ(&captureSystem(), &inner);
    }
    EXPECT_EQ(&captureSystem(), &fake);
  }
  EXPECT_EQ(&captureSystem(), &v4l2CaptureSystem());
}

TEST(FakeCaptureSystem, StreamsReleasedFramesWithTheirIndexInThePixels)
{
  FakeCaptureSystem fake;
  auto& cam = fake.addDevice("/dev/video0", "Fake Cam");
  fake.addFormat(cam, kPixelYUYV, {{8, 4}}, {{1, 30}});
  auto& meta = fake.addDevice("/dev/video1", "Fake Cam");
  // Streams, but carries metadata instead of video, so captureNodes must list one node although
  // both devices share a card name.
  meta.capabilities = kCapMetaCapture | kCapStreaming;

  std::vector<CaptureNode> nodes;
  ASSERT_EQ(fake.captureNodes(nodes), 0);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].card, "Fake Cam");

  Handle handle = kNoHandle;
  ASSERT_EQ(fake.open("/dev/video0", handle), 0);
  std::uint32_t count = 4;
  ASSERT_EQ(fake.requestBuffers(handle, count), 0);
  std::vector<MappedBuffer> mapped(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    ASSERT_EQ(fake.mapBuffer(handle, i, mapped[i]), 0);
    ASSERT_EQ(fake.queueBuffer(handle, i), 0);
  }
  ASSERT_EQ(fake.streamOn(handle), 0);
  DequeuedBuffer taken;
  // All four buffers are queued but no frame has been released, so the short wait runs out.
  EXPECT_EQ(fake.dequeueBuffer(handle, 10, taken), ETIMEDOUT);

  // Releasing from a second thread lets the dequeue below already be waiting when the frames
  // arrive.
  std::thread releaser([&] { fake.releaseFrames("/dev/video0", 2); });
  ASSERT_EQ(fake.dequeueBuffer(handle, 2000, taken), 0);
  releaser.join();
  EXPECT_EQ(taken.sequence, 0u);
  EXPECT_EQ(taken.bytesUsed, 8u * 4u * 2u);
  ASSERT_EQ(fake.queueBuffer(handle, taken.index), 0);
  ASSERT_EQ(fake.dequeueBuffer(handle, 100, taken), 0);
  const auto* bytes = static_cast<const std::uint8_t*>(mapped[taken.index].data);
  std::uint32_t index = 0;
  // The first four pixel bytes hold the frame's index; the second released frame has index 1, and
  // byte 10 repeats it.
  std::memcpy(&index, bytes, 4);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(bytes[10], 1);

  fake.removeDevice("/dev/video0");
  EXPECT_EQ(fake.dequeueBuffer(handle, 100, taken), ENODEV);
  EXPECT_EQ(fake.calls(FakeCaptureSystem::Operation::StreamOn), 1);
}

} // namespace capture_system_test

namespace capture_system_test {

TEST(FakeCaptureSystem, ScriptedControlsAnswerAsADriverDoes)
{
  FakeCaptureSystem fake;
  auto& cam = fake.addDevice("/dev/video0", "Cam");
  // The final 100 is the current value, separate from the 128 inside the description; getControl
  // must return 100.
  fake.addControl(cam, {kCidBrightness, ControlType::Integer, "Brightness", 0, 255, 1, 128, 0}, 100);
  fake.addControl(cam, {kCidGain, ControlType::Integer, "Gain", 0, 10, 1, 0, kControlReadOnly}, 3);
  // The menu spans 0 to 2 but has no item 1, so asking for that index gives EINVAL despite being
  // in range.
  fake.addControl(cam, {kCidPowerLineFrequency, ControlType::Menu, "Power Line", 0, 2, 1, 1, 0}, 1,
                  {{0, "Disabled"}, {2, "60 Hz"}});
  Handle handle = kNoHandle;
  ASSERT_EQ(fake.open("/dev/video0", handle), 0);

  std::vector<ControlInfo> listed;
  ASSERT_EQ(fake.controls(handle, listed), 0);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(controlClass(listed[0].id), kControlClassUser);
  EXPECT_EQ(controlClass(kCidExposureAbsolute), kControlClassCamera);

  std::string item;
  EXPECT_EQ(fake.menuItem(handle, kCidPowerLineFrequency, 2, item), 0);
  EXPECT_EQ(item, "60 Hz");
  EXPECT_EQ(fake.menuItem(handle, kCidPowerLineFrequency, 1, item), EINVAL);

  std::int32_t value = 0;
  EXPECT_EQ(fake.getControl(handle, kCidBrightness, value), 0);
  EXPECT_EQ(value, 100);
  EXPECT_EQ(fake.getControl(handle, kCidHue, value), EINVAL);
  EXPECT_EQ(fake.setControl(handle, kCidBrightness, 7), 0);
  EXPECT_EQ(fake.setControl(handle, kCidBrightness, 300), ERANGE);
  EXPECT_EQ(fake.setControl(handle, kCidGain, 1), EACCES);
  // From here even an in-range write fails, with EIO.
  fake.withDevice("/dev/video0", [](FakeCaptureSystem::Device& d) { d.refuseControlWrites = true; });
  EXPECT_EQ(fake.setControl(handle, kCidBrightness, 8), EIO);
  fake.setControlValue("/dev/video0", kCidBrightness, 42);
  EXPECT_EQ(fake.controlValue("/dev/video0", kCidBrightness), 42);

  // Only the accepted write of 7 is logged: 300, the gain write and 8 were refused, and the 42 was
  // set on the device side, not through setControl.
  const std::vector<std::pair<std::uint32_t, std::int32_t>> writes{{kCidBrightness, 7}};
  EXPECT_EQ(fake.controlWrites("/dev/video0"), writes);
  EXPECT_EQ(fake.openedPaths(), std::vector<std::string>{"/dev/video0"});
  EXPECT_EQ(fake.close(handle), 0);
}

} // namespace capture_system_test
