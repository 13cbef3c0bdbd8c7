#include "posekit/image/ops/LabelMarkers.h"
#include "posekit/image/tests/ImageTypeTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace label_markers_test {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::vector::iVector2;
using posekit::test::EventRecorder;
using posekit::test::failureOf;
using posekit::test::preconditionText;
namespace cv = ov::image::ops::cv;

// '#' marker, '.' background; the values of the markers vary so that labelling does not
// depend on them.
template <ImageCode C> Image<C> fromRows(const std::vector<std::string>& rows)
{
  Image<C> image(iVector2(static_cast<int>(rows[0].size()), static_cast<int>(rows.size())));
  for (int y = 0; y < image.rows(); ++y)
    for (int x = 0; x < image.cols(); ++x)
      image.pixelAt(x, y).set(rows[y][x] == '#' ? static_cast<typename ImageCodeTraits<C>::PixelValue>(
                                                       1 + (x * 3 + y) % 200)
                                                 : 0);
  return image;
}

template <ImageCode C> std::vector<std::vector<int>> labels(const Image<C>& image)
{
  std::vector<std::vector<int>> out(image.rows(), std::vector<int>(image.cols()));
  for (int y = 0; y < image.rows(); ++y)
    for (int x = 0; x < image.cols(); ++x)
      out[y][x] = image.pixelAt(x, y).get();
  return out;
}

// Two diagonal pairs: joined under the eight-neighbour norm, apart under the four-neighbour
// one. The region's first pixels in raster order decide the labels.
const std::vector<std::string> kDiagonals = {
    "#....#",
    ".#..#.",
    "......",
    "..##..",
};

TEST(LabelMarkers, EightAndFourNeighbours)
{
  auto eight = fromRows<GRAY_8U>(kDiagonals);
  EventRecorder events;
  EXPECT_EQ(cv::labelMarkers(1, 254, 0, eight, eight.rect()), 3);
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(labels(eight), (std::vector<std::vector<int>>{
                               {1, 0, 0, 0, 0, 2},
                               {0, 1, 0, 0, 2, 0},
                               {0, 0, 0, 0, 0, 0},
                               {0, 0, 3, 3, 0, 0},
                           }));

  auto four = fromRows<GRAY_16U>(kDiagonals);
  EXPECT_EQ(cv::labelMarkers(10, 1000, 1, four, four.rect()), 5);
  EXPECT_EQ(labels(four), (std::vector<std::vector<int>>{
                              {10, 0, 0, 0, 0, 11},
                              {0, 12, 0, 0, 13, 0},
                              {0, 0, 0, 0, 0, 0},
                              {0, 0, 14, 14, 0, 0},
                          }));
}

TEST(LabelMarkers, RegionOnlyAndRasterOrderOfFirstPixels)
{
  // A U shape whose right arm starts higher: one region, first seen at its top-left pixel.
  auto image = fromRows<GRAY_8U>({
      "#...#.",
      "#..##.",
      "####..",
  });
  // Only the region is labelled; pixels outside keep their values.
  const int outside = image.pixelAt(4, 0).get();
  EXPECT_EQ(cv::labelMarkers(5, 9, 1, image, iRect2D(0, 1, 6, 2)), 1);
  EXPECT_EQ(image.pixelAt(4, 0).get(), outside);
  EXPECT_EQ(image.pixelAt(3, 1).get(), 5);
  EXPECT_EQ(image.pixelAt(0, 2).get(), 5);
}

TEST(LabelMarkers, MoreRegionsThanLabels)
{
  // Four isolated pixels, labels 1 to 2: the third and fourth regions share label 2, and
  // every region is still counted.
  auto image = fromRows<GRAY_8U>({"#.#.#.#"});
  EXPECT_EQ(cv::labelMarkers(1, 2, 0, image, image.rect()), 4);
  EXPECT_EQ(labels(image), (std::vector<std::vector<int>>{{1, 0, 2, 0, 2, 0, 2}}));

  // Labels are limited to what an 8-bit pixel holds: none wraps round to 0 or to a small label.
  std::vector<std::string> many(1, std::string(601, '.'));
  for (int x = 0; x < 601; x += 2)
    many[0][x] = '#';
  auto wide = fromRows<GRAY_8U>(many);
  EXPECT_EQ(cv::labelMarkers(1, 1000, 0, wide, wide.rect()), 301);
  EXPECT_EQ(wide.pixelAt(0, 0).get(), 1);
  EXPECT_EQ(wide.pixelAt(508, 0).get(), 255);
  EXPECT_EQ(wide.pixelAt(600, 0).get(), 255);
}

TEST(LabelMarkers, PreconditionsInOrder)
{
  auto image = fromRows<GRAY_8U>(kDiagonals);
  const auto before = labels(image);
  const auto fails = [&](unsigned lo, unsigned hi, const iRect2D& roi) {
    return failureOf([&] { cv::labelMarkers(lo, hi, 0, image, roi); }).message;
  };
  // The area comes first, before anything else (here the region is also outside).
  EXPECT_EQ(fails(0, 0, iRect2D(50, 50, 0, 3)), preconditionText("srcdst_roi.area() > 0"));
  EXPECT_EQ(fails(1, 9, iRect2D(0, 0, -2, 3)), preconditionText("srcdst_roi.area() > 0"));
  // Then the work buffer is sized: a region too large for it fails there, before the
  // region is compared with the image.
  EXPECT_EQ(failureOf([&] { cv::labelMarkers(0, 0, 0, image, iRect2D(0, 0, 65536, 65536)); }).code,
            1202);
  EXPECT_EQ(fails(0, 0, iRect2D(1, 0, 6, 4)), preconditionText("srcdst_roi.isInside(srcdst.rect())"));
  EXPECT_EQ(fails(0, 9, image.rect()), preconditionText("min_label > 0"));
  EXPECT_EQ(fails(3, 0, image.rect()), preconditionText("max_label > 0"));
  EXPECT_EQ(fails(3, 3, image.rect()), preconditionText("max_label > min_label"));
  EXPECT_EQ(labels(image), before);

  const auto norm = failureOf([&] { cv::labelMarkers(1, 9, 2, image, image.rect()); });
  EXPECT_EQ(norm.code, 1202);
  EXPECT_EQ(labels(image), before);
}

TEST(LabelMarkers, BufferSize)
{
  EXPECT_GT(cv::labelMarkersBufferSize(GRAY_8U, iVector2(640, 480)), 0);
  EXPECT_EQ(cv::labelMarkersBufferSize(GRAY_16U, iVector2(0, 480)), 0);
  const auto f = failureOf([] { cv::labelMarkersBufferSize(GRAY_32F, iVector2(4, 4)); });
  EXPECT_EQ(f.code, 1202);
  EXPECT_EQ(f.message,
            "IPP function call failed: labelMarkersBufferSize does not support image code : GRAY_32F");
  // A size whose work memory no int can count is refused, not wrapped round.
  EXPECT_EQ(failureOf([] { cv::labelMarkersBufferSize(GRAY_8U, iVector2(65536, 65536)); }).code, 1202);
  EXPECT_EQ(failureOf([] { cv::labelMarkersBufferSize(GRAY_8U, iVector2(-1, 4)); }).code, 1202);
}

} // namespace label_markers_test
