// The motion detector through its interface, on video frames whose pyramids
// make the comparison level: the frame checks, clear, and the regions of a
// moved patch end to end.

#include "posekit/facedetection/MotionDetectorV1.h"

#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/facedetection/tests/MotionSequence.h"
#include "posekit/facedetection/tests/support/DrawnFrames.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace motion_detector_v1_test {

using ov::camera::VideoFrame;
using ov::geom::iRect2D;
using ov::timer::PreciseTimeValue;
using ov_ks_fsv2::motiondetector::MotionDetectorV1;
using ov::facedetection::test::preconditionOf;
using ov::facedetection::test::preconditionFailed;
using posekit::test::sceneFrame;
using Rects = std::vector<iRect2D>;

std::shared_ptr<const VideoFrame> videoFrame(std::uint32_t number, std::int64_t ms,
                                             std::shared_ptr<ov::image::ImageBase> image)
{
  return ov::facedetection::test::videoFrame(number, PreciseTimeValue::fromMilliseconds(ms), image);
}

std::shared_ptr<const VideoFrame> sceneVideoFrame(std::uint32_t number, std::int64_t ms,
                                                  const Rects& bright = {}, int cols = 240,
                                                  int rows = 192)
{
  return videoFrame(number, ms, sceneFrame(cols, rows, bright));
}

TEST(MotionDetectorV1, FrameChecksInOrder)
{
  MotionDetectorV1 detector;
  Rects rois{iRect2D(1, 2, 3, 4)};
  EXPECT_EQ(preconditionOf([&] { detector.search(nullptr, rois); }),
            preconditionFailed("video_frame"));

  auto no_lens = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(48, 48));
  EXPECT_EQ(preconditionOf([&] { detector.search(videoFrame(5, 100, no_lens), rois); }),
            preconditionFailed("hasLensParameters(*video_frame)"));
  EXPECT_EQ(preconditionOf([&] { detector.search(videoFrame(5, 100, nullptr), rois); }),
            preconditionFailed("hasLensParameters(*video_frame)"));
  EXPECT_EQ(rois, Rects{iRect2D(1, 2, 3, 4)}); // refused before the list is touched

  EXPECT_TRUE(detector.search(sceneVideoFrame(5, 100), rois));
  EXPECT_EQ(rois, Rects{iRect2D(0, 0, 240, 192)});
  struct Row
  {
    const char* what;
    std::uint32_t number;
    std::int64_t ms;
  } rows[] = {
      {"same number and time", 5, 100},
      {"same number, later", 5, 200},
      {"same time, higher number", 6, 100},
      {"lower number", 4, 300},
      {"earlier", 9, 99},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(preconditionOf([&] { detector.search(sceneVideoFrame(r.number, r.ms), rois); }),
              preconditionFailed("videoFrameNewer(*video_frame)"));
  }
  // The lens check comes before the newness check.
  EXPECT_EQ(preconditionOf([&] { detector.search(videoFrame(1, 1, no_lens), rois); }),
            preconditionFailed("hasLensParameters(*video_frame)"));
  // 1 us later with the next number is newer.
  auto next = std::make_shared<VideoFrame>();
  next->setFrameNumber(6);
  next->setUpTime(PreciseTimeValue::fromMicroseconds(100001));
  next->setSourceImage(sceneFrame(240, 192));
  EXPECT_TRUE(detector.search(next, rois));
}

TEST(MotionDetectorV1, ClearAcceptsAnyFrameAndStartsAfresh)
{
  MotionDetectorV1 detector;
  Rects rois;
  for (std::uint32_t k = 0; k < 4; ++k)
    detector.search(sceneVideoFrame(k, 40 * k), rois);
  EXPECT_FALSE(detector.search(sceneVideoFrame(4, 160), rois));
  detector.clear();
  EXPECT_TRUE(detector.search(sceneVideoFrame(0, 0, {iRect2D(0, 0, 24, 24)}), rois));
  EXPECT_EQ(rois, Rects{iRect2D(0, 0, 240, 192)});
  EXPECT_EQ(detector.settings().max_number_of_cached_frames, 10u);
}

// Through the frames' own pyramids, on a grid with an offset and a comparison level of odd
// size: a moved patch (j, i) of a 650 x 490 frame gives (24 j + 1, 24 i + 5, 24, 24).
TEST(MotionDetectorV1, MovedPatchThroughTheFramePyramid)
{
  MotionDetectorV1 detector;
  Rects rois;
  for (std::uint32_t k = 0; k < 3; ++k)
    EXPECT_TRUE(detector.search(sceneVideoFrame(k, 40 * k, {}, 650, 490), rois));
  EXPECT_FALSE(detector.search(sceneVideoFrame(3, 120, {}, 650, 490), rois));
  const iRect2D moved(24 * 26 + 1, 24 * 19 + 5, 24, 24);
  EXPECT_TRUE(detector.search(sceneVideoFrame(4, 160, {moved}, 650, 490), rois));
  EXPECT_EQ(rois, Rects{moved});
}

} // namespace motion_detector_v1_test
