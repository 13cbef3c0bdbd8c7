// The background estimator: its blurred start, the weighted update outside the expected
// head, new sizes, the mask and the size checks.

#include "HeadTrackerTestSupport.h"

#include "posekit/headmodel/BackgroundEstimator.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace background_estimator_test {

using namespace ov::image;
using HeadTrackerPack::BackgroundEstimator;
using ov::geom::iRect2D;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector3;
using ov::vector::iVector2;

// The third and fourth values put the centre in the middle of the image, at (160, 120) for 320 ×
// 240; kRenderRect is centred on that point.
coords::ImageTransformChain chainOf(int columns, int rows)
{
  return coords::ImageTransformChain(
      coords::LensParameters(300, 300, columns / 2.0, rows / 2.0, 0, 0, columns, rows));
}

Image<GRAY_8U> imageOf(int columns, int rows, const std::function<int(int, int)>& value)
{
  Image<GRAY_8U> image(iVector2(columns, rows));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x)
      image.rowPointer(y)[x] = static_cast<std::uint8_t>(value(x, y));
  image.setImageTransformChain(chainOf(columns, rows));
  return image;
}

Image<GRAY_8U> uniform(int columns, int rows, int value)
{
  return imageOf(columns, rows, [value](int, int) { return value; });
}

// Returns int so that gtest prints a number rather than a character.
int at(const Image<GRAY_8U>& image, int x, int y)
{
  return image.rowPointer(y)[x];
}

// Lies on the optical axis, so it projects to the image centre, which is also the centre of
// kRenderRect.
const dEuclidean3D kPose(ov::projgeom::RotationQuaternion<double>(), dVector3(0.0, 0.0, 0.5));
const iRect2D kRenderRect(140, 100, 40, 40);

// One image level's mask and rendering. The mask starts at 0, which lets the background through
// everywhere, and the rendering starts at 7, a value that shows which pixels were left alone.
struct Level
{
  Level(int columns = 320, int rows = 240)
      : mask(uniform(columns, rows, 0)), render(uniform(columns, rows, 7))
  {
  }
  void update(BackgroundEstimator& estimator, const Image<GRAY_8U>& video,
              const dEuclidean3D& now = kPose, const iRect2D& rect = kRenderRect)
  {
    // Index 0 and the reference pose kPose are fixed; tests vary only the frame, the current pose
    // and the rectangle.
    estimator.renderBackground(0, now, video, rect, kPose, mask, render);
  }
  Image<GRAY_8U> mask;
  Image<GRAY_8U> render;
};

TEST(BackgroundEstimatorTest, TheFirstCallIsABoxBlurOfTheFrame)
{
  // A step at column 160: the blur is 33 pixels wide at 320 columns.
  const Image<GRAY_8U> video = imageOf(320, 240, [](int x, int y) { return x < 160 ? 0 : 200 + y % 3; });
  BackgroundEstimator estimator;
  Level level;
  level.update(estimator, video);
  // A direct reference blur: coordinates are clamped to the frame, so border pixels repeat, and
  // adding 33 × 33 / 2 = 544 before dividing by 1089 rounds to nearest.
  auto blurred = [&](int x, int y) {
    int sum = 0;
    for (int j = y - 16; j <= y + 16; ++j)
      for (int i = x - 16; i <= x + 16; ++i)
        sum += at(video, std::clamp(i, 0, 319), std::clamp(j, 0, 239));
    return (sum + 33 * 33 / 2) / (33 * 33);
  };
  // Corners test the clamping, and the pairs around the step test the window's reach. The window
  // at 143 ends at column 159, still dark, while at 144 it takes in column 160. On the other side,
  // 175 still sees column 159 and 176 does not.
  for (const auto& [x, y] : {std::pair{0, 0}, {143, 120}, {144, 120}, {150, 5}, {160, 239},
                              {175, 120}, {176, 120}, {319, 239}})
    EXPECT_EQ(at(level.render, x, y), blurred(x, y)) << x << ", " << y;
  EXPECT_EQ(at(level.render, 143, 120), 0) << "beyond the blur";
  EXPECT_GT(at(level.render, 144, 120), 0) << "within it";
  const auto item = estimator.item(0);
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->ready);
  EXPECT_TRUE(item->background.transformChain().equals(video.transformChain()));
  // Updating index 0 must not create an entry for index 1.
  EXPECT_FALSE(estimator.item(1));
}

TEST(BackgroundEstimatorTest, UpdatesMoveTowardsTheFrameOutsideTheExpectedHead)
{
  BackgroundEstimator estimator;
  Level level;
  level.update(estimator, uniform(320, 240, 100));
  // The second call blends instead of blurring afresh: 2600 + 24300 = 26900, and 26900 >> 8 = 105.
  level.update(estimator, uniform(320, 240, 200));
  // (13 × 200 + 243 × 100) >> 8 outside, unchanged inside.
  const iRect2D head = BackgroundEstimator::headRect(kPose, chainOf(320, 240), kRenderRect, kPose,
                                                     chainOf(320, 240));
  // 40 × 1.2 = 48, so each side moves out by 4: 140 becomes 136 and 100 becomes 96.
  EXPECT_EQ(head, iRect2D(136, 96, 48, 48)) << "the render rectangle grown by 1.2";
  EXPECT_EQ(at(level.render, 10, 10), 105);
  // The rectangle covers columns 136 to 183 and rows 96 to 143, so these four points test both
  // sides of its left and right edges.
  EXPECT_EQ(at(level.render, 135, 120), 105);
  EXPECT_EQ(at(level.render, 136, 120), 100);
  EXPECT_EQ(at(level.render, 183, 143), 100);
  EXPECT_EQ(at(level.render, 184, 143), 105);
  const auto item = estimator.item(0);
  EXPECT_EQ(at(item->weights, 10, 10), 13);
  // A weight of 0 is what freezes the background under the expected head.
  EXPECT_EQ(at(item->weights, 160, 120), 0);

  // The head moved right by 30 pixels and away to 0.6 m: the rectangle follows it and
  // shrinks by 0.5 / 0.6.
  const dEuclidean3D later(kPose.rotation(), dVector3(0.06, 0.0, 0.6));
  const iRect2D moved =
      BackgroundEstimator::headRect(later, chainOf(320, 240), kRenderRect, kPose, chainOf(320, 240));
  // The grown size scales with depth: 48 × 0.5 / 0.6 = 40. The shift is 300 × 0.06 / 0.6 = 30
  // pixels.
  EXPECT_EQ(moved.size(), iVector2(40, 40));
  EXPECT_EQ(moved, iRect2D(iVector2(140 + 30, 100), iVector2(40, 40)));
}

TEST(BackgroundEstimatorTest, AHeadRectangleOutsideTheImageLeavesEveryWeightAt13)
{
  BackgroundEstimator estimator;
  Level level;
  level.update(estimator, uniform(320, 240, 100));
  // The rectangle lies wholly beyond the 320 × 240 frame, so no pixel may be excluded from the
  // update.
  level.update(estimator, uniform(320, 240, 200), kPose, iRect2D(1000, 1000, 40, 40));
  const auto item = estimator.item(0);
  EXPECT_EQ(*std::min_element(item->weights.rowPointer(0), item->weights.rowPointer(0) + 320), 13);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      ASSERT_EQ(at(item->weights, x, y), 13) << x << ", " << y;
  // The centre is normally under the head and would stay at 100; here it is blended like the rest.
  EXPECT_EQ(at(level.render, 160, 120), 105);
}

TEST(BackgroundEstimatorTest, ANewSizeStartsANewEstimate)
{
  BackgroundEstimator estimator;
  Level large;
  large.update(estimator, uniform(320, 240, 100));
  Level small(160, 120);
  // The same estimator and index receive a smaller frame, so the stored 320 × 240 background
  // cannot be blended with it.
  small.update(estimator, uniform(160, 120, 50));
  EXPECT_EQ(estimator.item(0)->background.size(), iVector2(160, 120));
  EXPECT_EQ(at(small.render, 80, 60), 50) << "a fresh blur, no blend";
  small.update(estimator, uniform(160, 120, 250));
  // Blending resumes at the new size: (3250 + 12150) >> 8 = 60. The pixel (5, 5) is well away from
  // the head rectangle.
  EXPECT_EQ(at(small.render, 5, 5), (13 * 250 + 243 * 50) >> 8);
}

TEST(BackgroundEstimatorTest, MaskedPixelsKeepTheRendering)
{
  BackgroundEstimator estimator;
  Level level;
  // Masks columns 100 to 199 of rows 50 to 149.
  for (int y = 50; y < 150; ++y)
    std::fill_n(level.mask.rowPointer(y) + 100, 100, std::uint8_t{255});
  level.update(estimator, uniform(320, 240, 90));
  // Steps of three keep the check quick and still sample both sides of the mask's border.
  for (int y = 0; y < 240; y += 3)
    for (int x = 0; x < 320; x += 3)
      ASSERT_EQ(at(level.render, x, y), at(level.mask, x, y) == 255 ? 7 : 90) << x << ", " << y;
}

TEST(BackgroundEstimatorTest, SizeMismatchesFailAndChangeNothing)
{
  BackgroundEstimator estimator;
  const Image<GRAY_8U> video = uniform(320, 240, 90);
  // Only the mask has a wrong height here, so the first size check is the one that fires.
  Image<GRAY_8U> mask = uniform(320, 200, 0), render = uniform(320, 240, 7);
  EXPECT_EQ(headtracking_test::fatalOf([&] {
              estimator.renderBackground(0, kPose, video, kRenderRect, kPose, mask, render);
            }).message,
            "Precondition failure: render_image_mask.size()==video_image.size()");
  // The mask now matches, which lets the call get as far as the check on the rendering.
  Image<GRAY_8U> goodMask = uniform(320, 240, 0), smallRender = uniform(100, 240, 7);
  const auto f = headtracking_test::fatalOf([&] {
    estimator.renderBackground(0, kPose, video, kRenderRect, kPose, goodMask, smallRender);
  });
  EXPECT_EQ(f.title, "Fatal Error");
  EXPECT_EQ(f.message, "Precondition failure: render_image.size()==video_image.size()");
  // Both failures must come before any state is stored or any pixel is written.
  EXPECT_FALSE(estimator.item(0));
  EXPECT_EQ(at(render, 0, 0), 7);
  EXPECT_EQ(at(smallRender, 0, 0), 7);
}

} // namespace background_estimator_test
