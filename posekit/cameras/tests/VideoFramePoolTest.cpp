/*
 * Checks the pool's frame recycling and its report. Letting go of the pointer from get() is what
 * returns a frame, and the pool must hand it out again as new; the report's first line identifies
 * the pool and appears in the log when it is destroyed.
 */
#include "posekit/cameras/VideoFramePool.h"

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/ops/Create.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <gtest/gtest.h>

#include <memory>

namespace video_frame_pool_test {

using CameraPack::VideoFramePool;

TEST(VideoFramePool, AReturnedFrameIsClearedAndLentAgain)
{
  auto pool = std::make_shared<VideoFramePool>();
  // With room for one frame, the second get() has to lend the same object, which the address
  // comparison relies on.
  pool->setBufferSize(pool, 1);
  pool->open();
  auto frame = pool->get(0);
  ASSERT_TRUE(frame);
  CameraPack::VideoFrame* lent = frame.get();
  frame->setFrameNumber(12);
  frame->setSourceImage(ov::image::ops::create::create(ov::image::GRAY_8U, ov::vector::iVector2(8, 8)));
  frame->setReadOnly();
  frame.reset();

  auto again = pool->get(0);
  EXPECT_EQ(again.get(), lent);
  EXPECT_NO_THROW(again->setFrameNumber(13)) << "writable again";
  EXPECT_FALSE(again->sourceImage().hasSourceImage());
}

TEST(VideoFramePool, ReportNamesThePoolAndIsLoggedAtTheEnd)
{
  auto pool = std::make_shared<VideoFramePool>();
  const std::string report = pool->report();
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(report.rfind("VideoFramePool @0x", 0), 0u) << report;
  const std::size_t lineEnd = report.find('\n');
  ASSERT_NE(lineEnd, std::string::npos);
  EXPECT_EQ(report.substr(lineEnd + 1, 15), "Buffer size: 0\n");
  EXPECT_NE(report.find("Heap limit: 2147483647\n"), std::string::npos);

  testing_support::LogCapture log;
  // Drops the sole owner, so the destructor runs here, while the log is being captured.
  pool.reset();
  EXPECT_TRUE(log.contains(report.substr(0, lineEnd)));
  EXPECT_TRUE(log.contains("CameraPack::VideoFramePool::~VideoFramePool"));
}

} // namespace video_frame_pool_test
