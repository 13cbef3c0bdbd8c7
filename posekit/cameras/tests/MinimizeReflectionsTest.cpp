/*
 * Checks how two gray frames are merged by keeping the darker value of each pixel pair, so that a
 * highlight seen in one frame drops out. The first test takes a matching GRAY_8U pair to a new
 * image and confirms that both inputs keep their pixels. The second runs pairs that cannot be
 * merged and expects the latest frame itself back, then the two fatal preconditions. Images are
 * built from and read back into flat row-major lists, so expectations are plain vectors.
 */
#include "posekit/cameras/Camera.h"

#include "posekit/cameras/tests/CameraTestSupport.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Create.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace minimize_reflections_test {

using CameraPack::minimizeReflections;
using ov::image::ImageBase;

// Pixel (x, y) is taken from entry y * cols + x: with 3 columns, (1, 1) is entry 4. The list must
// hold at least cols * rows values.
std::shared_ptr<ImageBase> gray(int cols, int rows, const std::vector<std::uint8_t>& pixels)
{
  auto image = ov::image::ops::create::create(ov::image::GRAY_8U, ov::vector::iVector2(cols, rows));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      image->rowPointer(y)[x] = pixels[static_cast<std::size_t>(y * cols + x)];
  return image;
}

std::vector<std::uint8_t> pixels(const ImageBase& image)
{
  std::vector<std::uint8_t> result;
  for (int y = 0; y < image.rows(); ++y)
    for (int x = 0; x < image.cols(); ++x)
      result.push_back(image.rowPointer(y)[x]);
  return result;
}

TEST(MinimizeReflections, TwoEqualGrayFramesGiveANewImageOfTheirMinimum)
{
  const auto latest = gray(3, 2, {10, 200, 30, 255, 0, 7});
  const auto previous = gray(3, 2, {20, 100, 30, 1, 9, 8});
  // Only the previous frame gets an extra transform, so the chain comparison below can tell whose
  // chain the result took over.
  previous->appendTransform(ov::image::coords::HomographyTransform(
                                ov::vector::dVector2(2, 2), ov::vector::dVector2(1, 1)),
                            false);
  const auto combined = minimizeReflections(latest, previous);
  ASSERT_NE(combined, latest);
  ASSERT_NE(combined, previous);
  // Position by position: 200 and 100 give 100, 255 and 1 give 1, 0 and 9 give 0.
  EXPECT_EQ(pixels(*combined), (std::vector<std::uint8_t>{10, 100, 30, 1, 0, 7}));
  EXPECT_TRUE(combined->transformChain().equals(previous->transformChain()));
  // Neither frame changes: an earlier frame in the pipe may still show the previous one.
  EXPECT_EQ(pixels(*previous), (std::vector<std::uint8_t>{20, 100, 30, 1, 9, 8}));
  EXPECT_EQ(pixels(*latest), (std::vector<std::uint8_t>{10, 200, 30, 255, 0, 7}));
}

TEST(MinimizeReflections, OtherPairsGiveTheLatestFrame)
{
  const auto latest = gray(2, 2, {1, 2, 3, 4});
  const auto bgr = ov::image::ops::create::create(ov::image::BGR_24U, ov::vector::iVector2(2, 2));
  const auto otherBgr = ov::image::ops::create::create(ov::image::BGR_24U, ov::vector::iVector2(2, 2));
  struct Case
  {
    const char* what;
    std::shared_ptr<const ImageBase> latest, previous;
  };
  const Case cases[] = {
      {"a BGR_24U pair", bgr, otherBgr},
      {"GRAY_8U of another size", latest, gray(2, 1, {0, 0})},
      {"a previous frame of another code", latest, ov::image::ops::create::create(
                                                       ov::image::GRAY_16U, ov::vector::iVector2(2, 2))},
      {"no previous frame", latest, nullptr},
  };
  // This compares pointers, so a copy with equal pixels would not pass.
  for (const Case& c : cases)
    EXPECT_EQ(minimizeReflections(c.latest, c.previous), c.latest) << c.what;
  EXPECT_EQ(pixels(*latest), (std::vector<std::uint8_t>{1, 2, 3, 4}));

  testing_support::expectFatal([] { minimizeReflections(nullptr, nullptr); },
                               "Precondition failure: raw_latest");
  // The second argument is a valid frame here, so the failure can come from the empty latest frame
  // alone.
  const auto empty = ov::image::ops::create::create(ov::image::GRAY_8U, ov::vector::iVector2(0, 0));
  testing_support::expectFatal([&] { minimizeReflections(empty, latest); },
                               "Precondition failure: raw_latest->size() != Size(0,0)");
}

} // namespace minimize_reflections_test
