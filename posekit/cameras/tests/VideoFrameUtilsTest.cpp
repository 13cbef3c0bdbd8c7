/*
 * Checks the matrix that scales pixel coordinates between two image sizes: its exact entries, and
 * its refusal of source sizes that are not positive.
 */
#include "posekit/cameras/VideoFrameUtils.h"

#include "posekit/cameras/tests/CameraTestSupport.h"

#include <gtest/gtest.h>

namespace video_frame_utils_test {

using ov::vector::iVector2;
using VideoSourcePack::VideoFrameUtils::resizeHomography;

TEST(VideoFrameUtils, ResizeHomographyMapsPixelCentresOntoPixelCentres)
{
  const ov::matrix::dMatrix3x3 half = resizeHomography(iVector2(640, 480), iVector2(320, 240));
  // With pixel centres at whole coordinates the offset is 0.5 * scale - 0.5, so a scale of 320/640
  // gives 0.25 - 0.5 = -0.25.
  const ov::matrix::dMatrix3x3 expected(0.5, 0, -0.25, 0, 0.5, -0.25, 0, 0, 1);
  EXPECT_EQ(half, expected);
  const ov::matrix::dMatrix3x3 stretch = resizeHomography(iVector2(100, 50), iVector2(300, 200));
  EXPECT_EQ(stretch, ov::matrix::dMatrix3x3(3, 0, 1, 0, 4, 1.5, 0, 0, 1));
  EXPECT_EQ(resizeHomography(iVector2(640, 480), iVector2(640, 480)),
            ov::matrix::dMatrix3x3(1, 0, 0, 0, 1, 0, 0, 0, 1));
  testing_support::expectFatal([] { resizeHomography(iVector2(0, 480), iVector2(1, 1)); },
                               "Precondition failure: src_size[0] > 0");
  // The valid width lets the check of the height be the one that fails.
  testing_support::expectFatal([] { resizeHomography(iVector2(640, -1), iVector2(1, 1)); },
                               "Precondition failure: src_size[1] > 0");
}

} // namespace video_frame_utils_test
