/*
 * Checks the conversion between a face's size in pixels and its depth, and the near and far search
 * bounds built on it. Depth is real size times focal length divided by pixel size, so the full
 * image extent gives the near bound and the smallest face the far one. The expected values are
 * worked out by hand from simple lenses. Calls that take a lens are also compared with calls that
 * take a transform chain, and bad sizes must fail a named precondition.
 */
#include "posekit/facedetection/RangeBounds.h"

#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace range_bounds_test {

using namespace ov::facesearch;
using ov::facedetection::test::preconditionFailed;
using ov::facedetection::test::preconditionOf;
using ov::image::coords::ImageTransformChain;
using ov::image::coords::LensParameters;
using ov::vector::iVector2;

const LensParameters kPinhole(500.0, 500.0, 320.0, 240.0, 0.0, 0.0, 640, 480);

TEST(RangeBoundsTest, PinholeRangeByTheChainAndByTheLens)
{
  EXPECT_EQ(smallestFaceSizePixels(), iVector2(24, 20));
  // A 0.105 m face fills 640 columns at 0.105 / (640 / 500) m and is 24 pixels wide at
  // 0.105 / (24 / 500) m.
  const auto by_lens = findRangeBounds(iVector2(640, 480), kPinhole);
  EXPECT_NEAR(by_lens.first, 0.08203125, 1e-15);
  EXPECT_NEAR(by_lens.second, 2.1875, 1e-14);
  const auto by_chain = findRangeBounds(iVector2(640, 480), ImageTransformChain(kPinhole));
  // Compared exactly, without a tolerance: a chain holding one lens must give the same bits as the
  // lens itself.
  EXPECT_EQ(by_chain, by_lens);

  // A detected face 100 pixels wide is 0.0865 m wide.
  EXPECT_NEAR(lFaceWidthToZ(100, kPinhole), 0.0865 * 5.0, 1e-14);
  EXPECT_EQ(lFaceWidthToZ(100, ImageTransformChain(kPinhole)), lFaceWidthToZ(100, kPinhole));
}

TEST(RangeBoundsTest, TheNearerAxisBoundsBothEnds)
{
  // Pixels twice as tall as wide (fy = fx / 2): rows, not columns, decide both ends.
  const LensParameters lens(600.0, 300.0, 200.0, 150.0, 0.0, 0.0, 400, 300);
  // By rows the ends are 0.105 m and 1.3125 m; by columns they would be 0.105 * 600 / 400 = 0.1575
  // m and 0.105 * 600 / 24 = 2.625 m. The smaller depth wins at each end.
  const auto [near, far] = findRangeBounds(iVector2(400, 300), lens);
  EXPECT_NEAR(near, 0.105 / (300.0 / 300.0), 1e-14);
  EXPECT_NEAR(far, 0.105 / (24.0 / 300.0), 1e-14);
}

TEST(RangeBoundsTest, TheSmallestImageHasOneDepth)
{
  for (const LensParameters& lens :
       {kPinhole, LensParameters(812.5, 790.0, 12.0, 11.0, 1.5, -0.2, 24, 24)}) {
    const auto [near, far] = findRangeBounds(iVector2(24, 24), lens);
    // Image extent and smallest face are both 24 pixels here, so the two ends come from the same
    // numbers and are equal exactly, for instance 0.105 * 500 / 24 = 2.1875 m with the first lens.
    EXPECT_EQ(near, far);
  }
}

TEST(RangeBoundsTest, TheSearchedFarEndReachesTheDefaultTrackingRangeOnlyInSmallImages)
{
  // Focal length the image width: the default tracking range ends where a 0.0865 m face spans
  // a sixteenth of it, 1.384 m at every size; the 24-pixel end is 0.105 / 24 times the width.
  struct Case
  {
    int cols, rows;
    double far_24_pixels, far_searched;
  };
  // The 24-pixel end wins at 640 and 320 columns, the tracking range at 160. At 24 columns a
  // sixteenth is 1.5 pixels, and the expected 0.0865 * 24 m is the depth of a face one whole pixel
  // wide.
  for (const Case& c : {Case{640, 480, 2.8, 2.8}, Case{320, 240, 1.4, 1.4},
                        Case{160, 120, 0.7, 1.384}, Case{24, 20, 0.105, 0.0865 * 24}}) {
    const LensParameters lens(c.cols, c.cols, c.cols / 2.0, c.rows / 2.0, 0.0, 0.0, c.cols, c.rows);
    const iVector2 size(c.cols, c.rows);
    const auto bounds = findRangeBounds(size, lens);
    EXPECT_NEAR(bounds.second, c.far_24_pixels, 1e-12) << c.cols;
    EXPECT_EQ(searchRangeBounds(size, lens, SearchFarEnd::smallest_detectable_face), bounds) << c.cols;
    const auto searched = searchRangeBounds(size, ImageTransformChain(lens), SearchFarEnd::default_tracking_range);
    // The choice of far end leaves the near bound untouched.
    EXPECT_EQ(searched.first, bounds.first) << c.cols;
    EXPECT_NEAR(searched.second, c.far_searched, 1e-12) << c.cols;
    EXPECT_EQ(searched.second, std::max(bounds.second, defaultTrackingRangeFarEnd(c.cols, lens))) << c.cols;
  }
}

TEST(RangeBoundsTest, RefusesImagesBelowTheSmallestFaceAndExtentsThatAreNotOneAxis)
{
  const ImageTransformChain chain(kPinhole);
  const char* size_check = "image_size.allElemsGreaterEqualThan(smallestFaceSizePixels())";
  // One axis too small is enough to be refused, however large the other is. The limit itself, 24 x
  // 20, is accepted below.
  EXPECT_EQ(preconditionOf([&] { findRangeBounds(iVector2(23, 480), chain); }),
            preconditionFailed(size_check));
  EXPECT_EQ(preconditionOf([&] { findRangeBounds(iVector2(640, 19), kPinhole); }),
            preconditionFailed(size_check));
  EXPECT_NO_THROW(findRangeBounds(iVector2(24, 20), chain));

  // The extent must lie along one axis: (5, 5) has no zero element and (0, 0) has no positive one.
  // The third call passes a valid (0, 7), so that the check of the real size is the one that
  // fails.
  EXPECT_EQ(preconditionOf([&] { detail::lSizeToZ(chain, iVector2(5, 5), 0.1); }),
            preconditionFailed("l_size.minElement() == 0"));
  EXPECT_EQ(preconditionOf([&] { detail::lSizeToZ(chain, iVector2(0, 0), 0.1); }),
            preconditionFailed("l_size.maxElement() > 0"));
  EXPECT_EQ(preconditionOf([&] { detail::lSizeToZ(chain, iVector2(0, 7), 0.0); }),
            preconditionFailed("c_size > 0"));
  // A zero width is caught by the same condition on the extent, not by a check of its own.
  EXPECT_EQ(preconditionOf([&] { lFaceWidthToZ(0, chain); }),
            preconditionFailed("l_size.maxElement() > 0"));
}

} // namespace range_bounds_test
