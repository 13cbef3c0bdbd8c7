/*
 * Checks the largest and smallest pixel value of a rectangle in an image, for float and byte
 * images and with or without the position of the maximum. A table wraps each form of the
 * operations as a function returning one number, so that the one-pixel and failure tests can run
 * the same input through all of them. The remaining tests call the operations directly to pin down
 * ties, NaN and the origin of the position.
 */
#include "posekit/imagetransform/MinMax.h"

#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace min_max_test {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::vector::iVector2;
using posekit::test::failureOf;
using posekit::test::preconditionText;
namespace stats = ov::image::ops::stats;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Image<GRAY_32F> floatImage(int cols, int rows, float value)
{
  Image<GRAY_32F> image(iVector2(cols, rows));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      image.pixelAt(x, y).set(value);
  return image;
}

void put(Image<GRAY_32F>& image, int x, int y, float v)
{
  image.pixelAt(x, y).set(v);
}

// Each form of the operations, reduced to one number, for the checks that every form shares.
struct Form
{
  const char* name;
  // Every form receives both images and reads just one of them, which gives all of them one
  // signature. A double represents each float and byte value exactly, so results can be compared
  // with equality.
  std::function<double(const Image<GRAY_32F>&, const Image<GRAY_8U>&, const iRect2D&)> run;
};

const Form kForms[] = {
    {"max with position",
     [](const auto& f, const auto&, const iRect2D& r) {
       // The position is discarded here and has checks of its own in the tests below.
       iVector2 p(-1, -1);
       return double(stats::max(f, r, p));
     }},
    {"max", [](const auto& f, const auto&, const iRect2D& r) { return double(stats::max(f, r)); }},
    {"max of bytes",
     [](const auto&, const auto& g, const iRect2D& r) { return double(stats::max(g, r)); }},
    {"min", [](const auto& f, const auto&, const iRect2D& r) { return double(stats::min(f, r)); }},
    {"minmax, smallest", [](const auto& f, const auto&,
                            const iRect2D& r) { return double(stats::minmax(f, r).first); }},
    {"minmax, largest", [](const auto& f, const auto&,
                           const iRect2D& r) { return double(stats::minmax(f, r).second); }},
};

TEST(MinMax, OnePixelRectangleGivesThatPixelFromEveryForm)
{
  Image<GRAY_32F> f = floatImage(6, 5, 1.0f);
  // The chosen pixel is smaller than its surroundings in both images, so a maximum that looked
  // beyond the rectangle would give 1 or 200 instead of -7.5 or 9.
  put(f, 3, 2, -7.5f);
  Image<GRAY_8U> g(iVector2(6, 5));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x)
      g.pixelAt(x, y).set(200);
  g.pixelAt(3, 2).set(9);
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    EXPECT_EQ(form.run(f, g, iRect2D(3, 2, 1, 1)),
              form.name == std::string("max of bytes") ? 9.0 : -7.5);
  }
  iVector2 position(-1, -1);
  stats::max(f, iRect2D(3, 2, 1, 1), position);
  // The position counts from the corner of the rectangle, so it is (0, 0) and not (3, 2).
  EXPECT_EQ(position, iVector2(0, 0));
}

TEST(MinMax, ConstantImageHasEqualExtremes)
{
  const Image<GRAY_32F> f = floatImage(9, 4, 0.25f);
  EXPECT_EQ(stats::minmax(f, f.rect()), std::make_pair(0.25f, 0.25f));
  EXPECT_EQ(stats::min(f, f.rect()), stats::max(f, f.rect()));
}

TEST(MinMax, PositionIsRelativeToTheRectangle)
{
  Image<GRAY_32F> f = floatImage(40, 40, 0.0f);
  put(f, 12, 21, 5.0f);
  put(f, 30, 30, 9.0f); // larger, but outside the rectangle
  iVector2 position;
  // The rectangle covers columns 10 to 14 and rows 20 to 24. The pixel at (12, 21) therefore lies
  // at (2, 1) within it.
  EXPECT_EQ(stats::max(f, iRect2D(10, 20, 5, 5), position), 5.0f);
  EXPECT_EQ(position, iVector2(2, 1));
}

TEST(MinMax, FirstOfEqualExtremesInRasterOrderAndNaNNeverWins)
{
  struct Case
  {
    const char* what;
    std::vector<std::pair<iVector2, float>> pixels; // on a 4 x 3 image of zeros
    float max;
    iVector2 position;
    float min;
  };
  // In the first case (3, 0) wins although (1, 1) and (0, 2) lie further left, since rows are
  // compared first. A search that simply started from the pixel at (0, 0) would stay at a leading
  // NaN, because comparisons with NaN are false.
  const Case cases[] = {
      {"equal maxima: the first row wins, then the leftmost",
       {{{3, 0}, 2.0f}, {{1, 1}, 2.0f}, {{0, 2}, 2.0f}},
       2.0f,
       {3, 0},
       0.0f},
      {"NaN among numbers", {{{0, 0}, kNaN}, {{2, 1}, 3.0f}, {{3, 1}, kNaN}}, 3.0f, {2, 1}, 0.0f},
      {"a leading NaN gives way to the first number", {{{0, 0}, kNaN}}, 0.0f, {1, 0}, 0.0f},
      {"equal minima", {{{2, 0}, -1.0f}, {{1, 2}, -1.0f}}, 0.0f, {0, 0}, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image<GRAY_32F> f = floatImage(4, 3, 0.0f);
    for (const auto& [p, v] : c.pixels)
      put(f, p.x(), p.y(), v);
    // Starts outside the image, so a position that was never written would not pass for a result.
    iVector2 position(-1, -1);
    EXPECT_EQ(stats::max(f, f.rect(), position), c.max);
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(stats::max(f, f.rect()), c.max);
    EXPECT_EQ(stats::min(f, f.rect()), c.min);
    EXPECT_EQ(stats::minmax(f, f.rect()), std::make_pair(c.min, c.max));
  }
  // Only a rectangle without any number gives NaN.
  const Image<GRAY_32F> nan = floatImage(3, 2, kNaN);
  EXPECT_TRUE(std::isnan(stats::max(nan, nan.rect())));
  EXPECT_TRUE(std::isnan(stats::minmax(nan, nan.rect()).first));
}

TEST(MinMax, EmptyOrOutsideRectanglesFailForEveryForm)
{
  const Image<GRAY_32F> f = floatImage(8, 6, 1.0f);
  // The byte pixels are never set, as the expected failure does not depend on their values.
  Image<GRAY_8U> g(iVector2(8, 6));
  const Image<GRAY_32F> empty_f;
  const Image<GRAY_8U> empty_g;
  struct Case
  {
    const char* what;
    iRect2D roi;
    bool empty_image;
    const char* failure;
  };
  // For the image without pixels the rectangle would lie outside as well, but the message names
  // the empty image, so that check comes first. Columns 5 to 8 pass the last column, 7, and rows 5
  // to 6 pass the last row, 5.
  const Case cases[] = {
      {"an image without pixels", iRect2D(0, 0, 1, 1), true, "!image.rect().isEmpty()"},
      {"no columns", iRect2D(1, 1, 0, 3), false, "roi.isInside(image.rect())"},
      {"negative rows", iRect2D(1, 1, 2, -1), false, "roi.isInside(image.rect())"},
      {"past the right edge", iRect2D(5, 0, 4, 2), false, "roi.isInside(image.rect())"},
      {"past the bottom edge", iRect2D(0, 5, 2, 2), false, "roi.isInside(image.rect())"},
      {"left of the image", iRect2D(-1, 0, 2, 2), false, "roi.isInside(image.rect())"},
  };
  for (const Case& c : cases)
    for (const Form& form : kForms) {
      // Names both the rectangle and the form, since a failing comparison in this double loop
      // would not tell which pair it came from.
      SCOPED_TRACE(std::string(c.what) + ", " + form.name);
      const auto failure = failureOf(
          [&] { form.run(c.empty_image ? empty_f : f, c.empty_image ? empty_g : g, c.roi); });
      EXPECT_EQ(failure.message, preconditionText(c.failure));
    }
}

} // namespace min_max_test
