#include "posekit/facedetection/DetectionImage.h"

#include "posekit/facedetection/CachedPyramid.h"
#include "posekit/facedetection/FaceDetectorSettings.h"
#include "posekit/image/ops/Resize.h"
#include "posekit/image/LensParameters.h"

#include "posekit/learning/tests/CascadeTesting.h"

#include <gtest/gtest.h>

#include <vector>

namespace detection_image_test {

using namespace ov_ks_fsv2::facedetector;
using namespace ov::learning::test;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::vector::iVector2;

// The checkerboard cascade with an object 0.125 m wide.
ov::learning::cascade::ImageClassificationCascade checkerboardDetector()
{
  CascadeLayout c = checkerboardCascade();
  c.object_size = {0.125, 0.125};
  return loadCascade(c);
}

TEST(DetectionImageTest, AcceptedWindowsAreLabelledInRasterOrder)
{
  const auto cascade = checkerboardDetector();
  const std::vector<iVector2> corners = {iVector2(30, 9), iVector2(5, 26), iVector2(40, 30)};
  // Below and above 32768 pixels: both squared integral forms label alike.
  for (const iVector2& size : {iVector2(56, 48), iVector2(200, 170)}) {
    Image<GRAY_8U> result;
    std::uint32_t count = 0;
    ASSERT_TRUE(
        classifyDetectionImage(cascade, checkerboards(size[0], size[1], corners), result, count));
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
  const auto cascade = checkerboardDetector();
  for (const int patterns : {254, 255}) {
    std::vector<iVector2> corners;
    for (int i = 0; i < patterns; ++i)
      corners.push_back(iVector2(2 + 12 * (i % 16), 2 + 12 * (i / 16)));
    Image<GRAY_8U> result;
    std::uint32_t count = 0;
    EXPECT_EQ(classifyDetectionImage(cascade, checkerboards(194, 194, corners), result, count),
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

} // namespace detection_image_test

namespace detection_image_test {

using ov::image::coords::ImageTransformChain;
using ov::image::coords::LensParameters;

// A pinhole of fx = fy = 72: a cascade object 0.125 m wide at depth z is 9 / z pixels wide,
// exactly, so that the scales below have no rounding.
std::shared_ptr<Image<GRAY_8U>> withCamera(Image<GRAY_8U> image)
{
  image.setImageTransformChain(ImageTransformChain(LensParameters(
      72.0, 72.0, image.cols() / 2.0, image.rows() / 2.0, 0.0, 0.0, image.cols(), image.rows())));
  return std::make_shared<Image<GRAY_8U>>(image);
}

// The levels finer than the nearest from which the detector makes its detection images.
const std::uint32_t kDetectorLevels = FaceDetectorSettings().finer_detection_levels;

ov::learning::cascade::ImageClassificationCascadeData windowOf(int columns)
{
  ov::learning::cascade::ImageClassificationCascadeData data;
  data.window_size = iVector2(columns, columns);
  data.object_size = ov::vector::dVector2(0.125, 0.125);
  return data;
}

// The detector's cached pyramid holding `image`.
std::shared_ptr<CachedPyramid> pyramidOf(const std::shared_ptr<Image<GRAY_8U>>& image)
{
  CachedPyramids pyramids;
  reservePyramids(1, pyramids);
  pyramids[0]->source_image = image;
  pyramids[0]->pyramid.setSourceImage(image);
  pyramids[0]->has_source_image = true;
  return pyramids[0];
}

TEST(DetectionImageTest, DepthsAtWhichTheFaceOrTheImageIsNarrowerThanTheWindowGiveNothing)
{
  const auto flat = pyramidOf(withCamera(grayImage(100, 30, [](int, int) { return 90; })));
  Image<GRAY_8U> output(iVector2(3, 3));
  // 23 pixels wide: narrower than the 24-column window.
  EXPECT_FALSE(
      makeDetectionImage(flat->pyramid, 9.0 / 23.0, windowOf(24), kDetectorLevels, output));
  EXPECT_EQ(output.size(), iVector2(3, 3));
  // 24 wide, but the image has only 30 rows: a 16-column window fits, a 31-column one not.
  EXPECT_TRUE(makeDetectionImage(flat->pyramid, 9.0 / 24.0, windowOf(16), kDetectorLevels, output));
  EXPECT_EQ(output.size(), iVector2(66, 20));
  EXPECT_FALSE(
      makeDetectionImage(flat->pyramid, 9.0 / 31.0, windowOf(31), kDetectorLevels, output));
}

TEST(DetectionImageTest, TheFaceIsAsWideAsTheWindowInTheDetectionImage)
{
  const auto p = pyramidOf(withCamera(
      grayImage(200, 160, [](int x, int y) { return static_cast<std::uint8_t>(x + y); })));
  for (const double scale : {1.0, 1.5, 2.0, 3.7, 5.0}) {
    const double z = 9.0 / (24.0 * scale);
    Image<GRAY_8U> output;
    ASSERT_TRUE(makeDetectionImage(p->pyramid, z, windowOf(24), kDetectorLevels, output)) << scale;
    EXPECT_EQ(output.size(),
              iVector2(static_cast<int>(200 / scale), static_cast<int>(160 / scale)));
    const auto& chain = output.transformChain();
    const double width = (chain.p_from_c(ov::vector::dVector3(0.0625, 0.0, z)) -
                          chain.p_from_c(ov::vector::dVector3(-0.0625, 0.0, z)))
                             .length();
    // The truncated size makes the resize a little stronger than the scale.
    EXPECT_NEAR(width, 24.0, 24.0 * scale / 160) << scale;
  }
}

TEST(DetectionImageTest, TheRowsAreHalvedAsOftenAsTheColumns)
{
  // Stripes of two bright and two dark rows: halved twice in both directions they average out.
  // Had the rows been halved only once, a resize by 2.5 would sample the remaining stripes.
  const auto p =
      pyramidOf(withCamera(grayImage(200, 160, [](int, int y) { return y % 4 < 2 ? 200 : 20; })));
  Image<GRAY_8U> output;
  // Scale 5 from the nearest level: (2, 2), then 50 x 40 resized onto 40 x 32.
  ASSERT_TRUE(makeDetectionImage(p->pyramid, 9.0 / (24.0 * 5.0), windowOf(24), 0, output));
  ASSERT_EQ(output.size(), iVector2(40, 32));
  // Away from the border, where the Gauss steps mirror the image.
  for (int y = 2; y < 30; ++y)
    for (int x = 2; x < 38; ++x)
      EXPECT_NEAR(output.pixelAt(x, y).get(), 110, 2) << x << ", " << y;
}

TEST(DetectionImageTest, EachFinerLevelLeavesOneGaussStepOut)
{
  const auto p = pyramidOf(withCamera(grayImage(
      200, 160, [](int x, int y) { return static_cast<std::uint8_t>((x * 7 + y * 13) % 251); })));
  struct Case
  {
    double scale;
    std::uint32_t finer_levels;
    int level; ///< the pyramid level the detection image is resized from
  };
  const Case cases[] = {
      {5.0, 0, 2}, // the nearest level: 50 x 40 shrunk by 1.25
      {5.0, 1, 1}, // the detector's: 100 x 80 shrunk by 2.5
      {5.0, 2, 0}, // the frame itself shrunk by 5
      {5.0, 9, 0}, // never finer than the frame
      {1.5, 1, 0}, // a scale below two has no finer level
  };
  for (const Case& c : cases) {
    Image<GRAY_8U> output;
    ASSERT_TRUE(makeDetectionImage(p->pyramid, 9.0 / (24.0 * c.scale), windowOf(24), c.finer_levels,
                                   output))
        << c.scale << " " << c.finer_levels;
    Image<GRAY_8U> expected(output.size());
    ov::image::ops::geom::resize(*p->pyramid.imageY800(iVector2(c.level, c.level), 0), expected,
                                 ov::image::ops::InterpolationMode::linear());
    bool same = true;
    for (int y = 0; y < output.rows() && same; ++y)
      for (int x = 0; x < output.cols() && same; ++x)
        same = output.pixelAt(x, y).get() == expected.pixelAt(x, y).get();
    EXPECT_TRUE(same) << c.scale << " " << c.finer_levels;
    // Whatever the level, the chain places the face as wide as the window.
    const auto& chain = output.transformChain();
    const double z = 9.0 / (24.0 * c.scale);
    EXPECT_NEAR((chain.p_from_c(ov::vector::dVector3(0.0625, 0.0, z)) -
                 chain.p_from_c(ov::vector::dVector3(-0.0625, 0.0, z)))
                    .length(),
                24.0, 24.0 * c.scale / 160)
        << c.scale << " " << c.finer_levels;
  }
}

TEST(DetectionImageTest, ADrawnPatternAtItsDepthIsOneGroupAtItsPlace)
{
  // A checkerboard of 8 x 8 cells at (40, 30) of the frame: at depth 0.5 a 0.125 m object is
  // 18 pixels wide, so the frame is halved and the pattern meets the 9-corner window.
  const iVector2 corner(40, 30);
  const auto frame = withCamera(checkerboards(96, 72, {corner}, 8));
  auto p = pyramidOf(frame);
  const auto cascade = checkerboardDetector();
  Image<GRAY_8U> detection;
  ASSERT_TRUE(makeDetectionImage(p->pyramid, 0.5, cascade.data(), kDetectorLevels, detection));
  EXPECT_EQ(detection.size(), iVector2(48, 36));
  Image<GRAY_8U> result;
  std::uint32_t count = 0;
  ASSERT_TRUE(classifyDetectionImage(cascade, detection, result, count));
  ASSERT_EQ(count, 1u);
  // Where the labelled window lies in the frame: at the middle of the pattern.
  ov::vector::dVector2 sum(0.0, 0.0);
  int n = 0;
  for (int y = 0; y < result.rows(); ++y)
    for (int x = 0; x < result.cols(); ++x)
      if (result.pixelAt(x, y).get() != 0) {
        EXPECT_EQ(result.pixelAt(x, y).get(), 1);
        sum += frame->transformChain().p_from_l(
            result.transformChain().l_from_p(ov::vector::dVector2(x, y)));
        ++n;
      }
  const ov::vector::dVector2 centre = sum / static_cast<double>(n);
  EXPECT_NEAR(centre.x(), corner[0] + 7.5, 1.5);
  EXPECT_NEAR(centre.y(), corner[1] + 7.5, 1.5);
}

TEST(DetectionImageTest, PyramidsGrowAndAreClearedButNeverShrink)
{
  CachedPyramids pyramids;
  reservePyramids(3, pyramids);
  ASSERT_EQ(pyramids.size(), 3u);
  const auto first = pyramids[0];
  EXPECT_FALSE(first->has_source_image);
  EXPECT_EQ(first->source_image->size(), iVector2(0, 0));
  EXPECT_FALSE(first->pyramid.hasSourceImage());
  reservePyramids(2, pyramids);
  EXPECT_EQ(pyramids.size(), 3u);
  reservePyramids(5, pyramids);
  ASSERT_EQ(pyramids.size(), 5u);
  EXPECT_EQ(pyramids[0], first);

  // An upright step holds the frame itself; a turned one its own rotated image.
  const auto frame = withCamera(grayImage(40, 30, [](int, int) { return 7; }));
  for (std::size_t i = 0; i < pyramids.size(); ++i) {
    CachedPyramid& entry = *pyramids[i];
    if (i % 2 == 0) {
      entry.pyramid.setSourceImage(frame);
    } else {
      entry.freshSourceImage(frame->size());
      entry.pyramid.setSourceImage(entry.source_image);
    }
    entry.has_source_image = true;
  }
  const Image<GRAY_8U>* rotated = pyramids[1]->source_image.get();
  const unsigned char* rotated_pixels = rotated->rowPointer(0);
  clearPyramids(pyramids);
  ASSERT_EQ(pyramids.size(), 5u);
  EXPECT_EQ(pyramids[0], first);
  for (const auto& entry : pyramids) {
    EXPECT_FALSE(entry->has_source_image);
    EXPECT_FALSE(entry->pyramid.hasSourceImage());
    EXPECT_EQ(entry->source_image.use_count(), 1);
  }
  // Nothing but the test holds the frame any more.
  EXPECT_EQ(frame.use_count(), 1);

  // The next step's rotated image of that size or smaller is the same image in the same
  // memory; one that someone else still holds is replaced, and its pixels left alone.
  EXPECT_EQ(&pyramids[1]->freshSourceImage(iVector2(36, 30)), rotated);
  EXPECT_EQ(rotated->rowPointer(0), rotated_pixels);
  EXPECT_EQ(rotated->size(), iVector2(36, 30));
  const std::shared_ptr<Image<GRAY_8U>> kept = pyramids[1]->source_image;
  Image<GRAY_8U>& replaced = pyramids[1]->freshSourceImage(iVector2(40, 30));
  EXPECT_NE(&replaced, kept.get());
  EXPECT_EQ(replaced.size(), iVector2(40, 30));
  EXPECT_EQ(kept->size(), iVector2(36, 30));
}

} // namespace detection_image_test
