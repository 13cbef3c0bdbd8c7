// The conversions that choose a kernel, on the vector and the portable paths.

#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/PixelConversion.h"
#include "posekit/image/primitives/ColorConversion.h"
#include "posekit/image/primitives/SimdLevel.h"
#include "posekit/image/tests/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace convert_paths_test {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::vector::iVector2;
using primitives::ForceScalarSimdLevel;
using primitives::SimdLevel;
namespace convert = ov::image::ops::convert;

// The conversions that choose a kernel give the same bytes on the vector and the portable
// paths, the YUY2 to BGRA_32U pair excepted, whose portable path is yuvToRgb8.
class ConvertPaths : public ::testing::TestWithParam<bool>
{
protected:
  // Runs before each test body, so the scalar level is forced before the first conversion chooses
  // its kernel.
  void SetUp() override
  {
    if (GetParam())
      _portable.emplace();
  }
  bool portable() const { return GetParam(); }

private:
  // Filled just for the portable run and destroyed with the fixture, so it spans the whole test
  // body. The vector run leaves it empty.
  std::optional<ForceScalarSimdLevel> _portable;
};

TEST_P(ConvertPaths, EveryPixelOfRegionsWithTails)
{
  // Catches a portable run in which the forced level did not take hold. The vector run makes no
  // claim about the level the machine offers.
  if (portable()) {
    EXPECT_EQ(primitives::simdLevel(), SimdLevel::kScalar);
  }
  // Widths 37 and 20 leave 5 and 4 pixels after whole groups of 16, while 16 leaves none. The
  // origins x = 3 and x = 1 start on the second pixel of a YUY2 pair, and 37 pixels from x = 0 end
  // on the first pixel of one.
  for (const iRect2D roi : {iRect2D(0, 0, 37, 3), iRect2D(3, 1, 20, 2), iRect2D(1, 0, 16, 1)}) {
    SCOPED_TRACE(std::to_string(roi.x()) + " " + std::to_string(roi.cols()));
    Image<BGR_24U> bgr(iVector2(40, 3));
    Image<YUY2> yuy2(iVector2(40, 3));
    Image<GRAY_8U> gray(iVector2(40, 3));
    posekit::test::fillPattern(bgr, 1);
    posekit::test::fillPattern(yuy2, 2);
    posekit::test::fillPattern(gray, 3);
    Image<GRAY_8U> fromBgr, fromYuy2;
    Image<BGRA_32U> fromGray, bgraFromYuy2;
    convert::convertImageBase(bgr, roi, fromBgr, 0);
    convert::convertImageBase(yuy2, roi, fromYuy2, 0);
    convert::convertImageBase(gray, roi, fromGray, 0);
    convert::convertImageBase(yuy2, roi, bgraFromYuy2, 0);
    for (int i = 0; i < roi.rows(); ++i) {
      for (int j = 0; j < roi.cols(); ++j) {
        // BGR_24U keeps blue first, so the red argument of rgbToGray8 is c[2].
        const auto c = bgr.pixelAt(roi.x() + j, roi.y() + i).get();
        ASSERT_EQ(fromBgr.pixelAt(j, i).get(), convert::rgbToGray8(c[2], c[1], c[0]));
        const auto p = yuy2.pixelAt(roi.x() + j, roi.y() + i).get();
        ASSERT_EQ(fromYuy2.pixelAt(j, i).get(), p[0]);
        const std::uint8_t g = gray.pixelAt(roi.x() + j, roi.y() + i).get();
        ASSERT_EQ(fromGray.pixelAt(j, i).get(), (posekit::test::PixelOf<BGRA_32U>{g, g, g, 255}));
        std::uint8_t expected[4];
        if (portable()) {
          // The outputs are passed as red, green, blue, which lands them in BGRA order in
          // expected.
          convert::yuvToRgb8(p[0], p[1], p[2], expected[2], expected[1], expected[0]);
          expected[3] = 255;
        } else {
          // The pixel is repacked as Y U Y V with its own Y twice, so the first pixel of this pair
          // stands for either position in the source pair. One pixel is requested, as expected
          // holds four bytes.
          const std::uint8_t pair[4] = {p[0], p[1], p[0], p[2]};
          primitives::yuy2ToBgraFixed(pair, 4, 0, expected, 4, 1, 1);
        }
        ASSERT_EQ(
            bgraFromYuy2.pixelAt(j, i).get(),
            (posekit::test::PixelOf<BGRA_32U>{expected[0], expected[1], expected[2], expected[3]}))
            << j << "," << i;
      }
    }
  }
}

TEST_P(ConvertPaths, Yuy2RowsOfSharedMemoryGiveTheSameColours)
{
  // A step of 84 bytes is no multiple of 16: the vector kernel is not given those rows.
  const int cols = 40, rows = 3, step = 84;
  // Static storage outlives the images that share it. With the base aligned, the step alone breaks
  // 16-byte alignment: row 1 starts at byte 84, 4 past a multiple of 16.
  alignas(32) static std::uint8_t memory[step * rows];
  // 37 is odd, so values repeat only after 256 steps and the 252 bytes all differ.
  for (int i = 0; i < step * rows; ++i)
    memory[i] = static_cast<std::uint8_t>(i * 37 + 11);
  Image<YUY2> shared;
  shared.shareMemory(iVector2(cols, rows), memory, step, nullptr);
  const Image<YUY2> owned(shared);
  Image<BGRA_32U> a, b;
  // Columns 1 to 38 split a YUY2 pair at both ends. No expected colours are computed: the two
  // results have to agree with each other.
  convert::convertImageBase(shared, iRect2D(1, 0, 38, 3), a, 0);
  convert::convertImageBase(owned, iRect2D(1, 0, 38, 3), b, 0);
  for (int y = 0; y < rows; ++y)
    EXPECT_EQ(posekit::test::rowValues(a, y), posekit::test::rowValues(b, y));
}

INSTANTIATE_TEST_SUITE_P(Kernels, ConvertPaths, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Portable" : "Vector";
                         });

} // namespace convert_paths_test
