#include "posekit/facedetection/DetectionImage.h"

#include "posekit/learning/tests/CascadeTesting.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace ov_ks_fsv2::facedetector;
using namespace ov::learning::test;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::vector::iVector2;

// A cascade of one perceptron on a 2 x 2 checkerboard feature of 4 x 4 cells (a window of
// 9 x 9 corners), which fires exactly on the window that covers a drawn checkerboard.
ov::learning::cascade::ImageClassificationCascade checkerboardCascade()
{
  StageSpec s;
  s.threshold = 1.0f;
  s.features = {rectangleLayout(3, 0, 0, 4, 4)};
  s.perceptrons = {{0.75f, 1, 1.0f, -1.0f, 1.0f}};
  CascadeSpec c;
  c.columns = 9;
  c.rows = 9;
  c.stages = {s};
  return loadCascade(c);
}

// 8 x 8 checkerboards with their top-left pixels at `corners` on a lightly textured background.
Image<GRAY_8U> drawn(int cols, int rows, const std::vector<iVector2>& corners)
{
  return grayImage(cols, rows, [&](int x, int y) -> std::uint8_t {
    for (const iVector2& p : corners) {
      const int u = x - p[0];
      const int v = y - p[1];
      if (u >= 0 && u < 8 && v >= 0 && v < 8)
        return (u < 4) == (v < 4) ? 200 : 20;
    }
    return static_cast<std::uint8_t>(100 + (x * 7 + y * 13) % 5);
  });
}

TEST(DetectionImageTest, AcceptedWindowsAreLabelledInRasterOrder)
{
  const auto cascade = checkerboardCascade();
  const std::vector<iVector2> corners = {iVector2(30, 9), iVector2(5, 26), iVector2(40, 30)};
  // Below and above 32768 pixels: both squared integral forms label alike.
  for (const iVector2& size : {iVector2(56, 48), iVector2(200, 170)}) {
    Image<GRAY_8U> result;
    std::uint32_t count = 0;
    ASSERT_TRUE(classifyDetectionImage(cascade, drawn(size[0], size[1], corners), result, count));
    EXPECT_EQ(count, 3u);
    for (int y = 0; y < result.rows(); ++y)
      for (int x = 0; x < result.cols(); ++x) {
        int expected = 0;
        for (int i = 0; i < 3; ++i)
          if (x == corners[i][0] + 4 && y == corners[i][1] + 4)
            expected = i + 1;
        ASSERT_EQ(result.pixelAt(x, y).get(), expected) << x << ", " << y;
      }
  }
}

TEST(DetectionImageTest, MoreGroupsThanLabelsAreRefused)
{
  const auto cascade = checkerboardCascade();
  for (const int patterns : {254, 255}) {
    std::vector<iVector2> corners;
    for (int i = 0; i < patterns; ++i)
      corners.push_back(iVector2(2 + 12 * (i % 16), 2 + 12 * (i / 16)));
    Image<GRAY_8U> result;
    std::uint32_t count = 0;
    EXPECT_EQ(classifyDetectionImage(cascade, drawn(194, 194, corners), result, count),
              patterns == 254);
    EXPECT_EQ(count, static_cast<std::uint32_t>(patterns));
  }
}

TEST(DetectionImageTest, SquaredIntegralStaysIn32BitsBelow32768Pixels)
{
  EXPECT_TRUE(detail::squaredIntegralFits32Bits(iVector2(181, 181)));
  EXPECT_FALSE(detail::squaredIntegralFits32Bits(iVector2(182, 181)));
  EXPECT_FALSE(detail::squaredIntegralFits32Bits(iVector2(32768, 1)));
  EXPECT_FALSE(detail::squaredIntegralFits32Bits(iVector2(65536, 65536)));
}

} // namespace
