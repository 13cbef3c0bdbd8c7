#include "platform/videocapture/CaptureSystem.h"
#include "platform/videocapture/fake/FakeCaptureSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

using namespace platform::videocapture;

TEST(V4l2CaptureSystem, ListsOnlyStreamingCaptureNodesAndReportsMissingNodes)
{
  CaptureSystem& system = v4l2CaptureSystem();
  std::vector<CaptureNode> nodes;
  ASSERT_EQ(system.captureNodes(nodes), 0);
  for (const CaptureNode& node : nodes) {
    EXPECT_TRUE(isStreamingCaptureNode(node.capabilities)) << node.path;
    EXPECT_EQ(node.path.rfind("/dev/video", 0), 0u) << node.path;
  }
  Handle handle = kNoHandle;
  EXPECT_EQ(system.open("/dev/no-such-video-node", handle), ENOENT);
  EXPECT_EQ(fourccText(kPixelYUYV), "YUYV");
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
  EXPECT_EQ(fake.dequeueBuffer(handle, 10, taken), ETIMEDOUT);

  std::thread releaser([&] { fake.releaseFrames("/dev/video0", 2); });
  ASSERT_EQ(fake.dequeueBuffer(handle, 2000, taken), 0);
  releaser.join();
  EXPECT_EQ(taken.sequence, 0u);
  EXPECT_EQ(taken.bytesUsed, 8u * 4u * 2u);
  ASSERT_EQ(fake.queueBuffer(handle, taken.index), 0);
  ASSERT_EQ(fake.dequeueBuffer(handle, 100, taken), 0);
  const auto* bytes = static_cast<const std::uint8_t*>(mapped[taken.index].data);
  std::uint32_t index = 0;
  std::memcpy(&index, bytes, 4);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(bytes[10], 1);

  fake.removeDevice("/dev/video0");
  EXPECT_EQ(fake.dequeueBuffer(handle, 100, taken), ENODEV);
  EXPECT_EQ(fake.calls(FakeCaptureSystem::Operation::StreamOn), 1);
}

} // namespace
