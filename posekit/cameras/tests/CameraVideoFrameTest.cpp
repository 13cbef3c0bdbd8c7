// The camera frame's legacy cache: emptied by every clear and every new source image.

#include "posekit/cameras/VideoFrame.h"
#include "posekit/cameras/VideoFramePool.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Create.h"

#include <gtest/gtest.h>

#include <memory>

namespace camera_video_frame_test {

using CameraPack::VideoFrame;

std::shared_ptr<ov::image::ImageBase> image(int cols = 64, int rows = 48)
{
  std::shared_ptr<ov::image::ImageBase> result =
      ov::image::ops::create::create(ov::image::GRAY_8U, ov::vector::iVector2(cols, rows));
  ov::image::ops::create::clear(*result);
  return result;
}

// Counts live objects through a reference that the destructor writes to, so the counter must
// outlive the frame owning the object; in the tests alive is declared first and so goes last.
struct Counted : VideoFrame::LegacyObject
{
  explicit Counted(int& alive) : alive(alive) { ++alive; }
  ~Counted() override { --alive; }
  int& alive;
};

/// Fills every part of the cache.
void fillCache(VideoFrame& frame, int& alive)
{
  // Asking for level 1 makes the adapter build and cache a level, so a source image has to be set
  // beforehand. A failed ASSERT leaves only this helper, not the calling test.
  ASSERT_TRUE(frame.pyramidAdapter().levelImage(1));
  frame.setLegacyObject(std::make_unique<Counted>(alive));
  frame.setLegacyImageValid(true);
  ASSERT_GE(frame.pyramidAdapter().cacheSize(), 1u);
}

void expectEmptyCache(const VideoFrame& frame, const char* what)
{
  EXPECT_FALSE(frame.legacyImageValid()) << what;
  EXPECT_EQ(frame.legacyObject(), nullptr) << what;
  EXPECT_EQ(frame.pyramidAdapter().cacheSize(), 0u) << what;
}

TEST(CameraVideoFrameTest, ANewFrameClearsToAnEmptyCache)
{
  VideoFrame frame;
  expectEmptyCache(frame, "new");
  EXPECT_EQ(frame.legacyImage().cols(), 0);
  frame.clear();
  expectEmptyCache(frame, "cleared");
}

TEST(CameraVideoFrameTest, EveryNewSourceImageEmptiesTheCache)
{
  int alive = 0;
  VideoFrame frame;
  frame.setSourceImage(image());
  EXPECT_EQ(frame.pyramidAdapter().baseLevelOffsetCols(), 0);
  EXPECT_EQ(frame.pyramidAdapter().baseLevelOffsetRows(), 0);
  fillCache(frame, alive);
  EXPECT_EQ(alive, 1);
  frame.setSourceImage(image(32, 24));
  expectEmptyCache(frame, "a second image");
  EXPECT_EQ(alive, 0) << "the legacy object is deleted";
  // Level 0 must come from the 32-column image, not from a cached level of the earlier 64-column
  // one.
  EXPECT_EQ(frame.pyramidAdapter().levelImage(0)->cols(), 32) << "the new image's levels";

  fillCache(frame, alive);
  frame.clear();
  expectEmptyCache(frame, "cleared");
  EXPECT_EQ(alive, 0);
}

TEST(CameraVideoFrameTest, AFrameBackFromItsPoolHasAnEmptyCache)
{
  int alive = 0;
  auto pool = std::make_shared<CameraPack::VideoFramePool>();
  // With room for one frame, the second get is expected to lend the first frame again.
  pool->setBufferSize(pool, 1);
  pool->open();
  std::shared_ptr<VideoFrame> frame = pool->get(0);
  ASSERT_TRUE(frame);
  // Kept only to compare addresses after frame has been released; it owns nothing.
  VideoFrame* const lent = frame.get();
  frame->setSourceImage(image());
  fillCache(*frame, alive);
  // Dropping the last reference empties the cache at once, without waiting for the next get.
  frame.reset();
  EXPECT_EQ(alive, 0);
  frame = pool->get(0);
  ASSERT_EQ(frame.get(), lent) << "the same frame, lent again";
  expectEmptyCache(*frame, "lent again");
}

} // namespace camera_video_frame_test
