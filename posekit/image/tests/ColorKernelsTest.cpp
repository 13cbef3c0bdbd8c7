// The colour primitives' vector kernels against their portable references.

#include "posekit/image/ops/PixelConversion.h"
#include "posekit/image/primitives/ColorConversion.h"
#include "posekit/image/primitives/SimdLevel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace color_kernels_test {

using namespace ov::image;
using namespace ov::image::primitives;
namespace convert = ov::image::ops::convert;

bool haveSsse3()
{
  return hasSimdLevel(SimdLevel::kSsse3);
}

using GrayKernel = int (*)(const std::uint8_t*, std::int32_t, ChannelLayout, std::uint8_t*,
                           std::int32_t, std::int32_t, std::int32_t) noexcept;

TEST(ColorKernels, ColourToGrayIsExactOverEveryColour)
{
  // The portable kernel is held to the per-pixel formula too, so it can serve as the reference for
  // the vector kernels in the later test.
  std::vector<std::pair<std::string, GrayKernel>> kernels{{"portable", &colorToGray}};
  if (haveSsse3())
    kernels.emplace_back("ssse3", &ssse3::colorToGray);
  for (const ChannelLayout layout : {kLayoutBgr, kLayoutArgb}) {
    const int pb = layout.pixelBytes;
    // One block per red value: rows of green, columns of blue.
    std::vector<std::uint8_t> src(std::size_t{256} * 256 * pb);
    std::vector<std::uint8_t> expected(256 * 256);
    std::vector<std::uint8_t> dst(256 * 256);
    // The 256 red blocks of 65536 pixels cover all 16777216 colours while the buffers hold one
    // block at a time.
    for (int r = 0; r < 256; ++r) {
      for (int g = 0; g < 256; ++g) {
        for (int b = 0; b < 256; ++b) {
          // The pixel index is 256 * g + b, so green 2 and blue 3 land at pixel 515, which is byte
          // 1545 in a three-byte layout. In the ARGB layout the alpha byte is not written and
          // stays 0 from the vector's construction.
          std::uint8_t* p = &src[(std::size_t{256} * g + b) * pb];
          p[layout.r] = static_cast<std::uint8_t>(r);
          p[layout.g] = static_cast<std::uint8_t>(g);
          p[layout.b] = static_cast<std::uint8_t>(b);
          expected[256 * g + b] = static_cast<std::uint8_t>(convert::rgbToGray8(r, g, b));
        }
      }
      for (const auto& [name, kernel] : kernels) {
        ASSERT_EQ(kernel(src.data(), 256 * pb, layout, dst.data(), 256, 256, 256), 0);
        ASSERT_EQ(dst, expected) << name << " layout of " << pb << " bytes, red " << r;
      }
    }
  }
}

TEST(ColorKernels, Yuy2ToBgraOverEveryTriple)
{
  // One block per U: rows of V, and in each row pixel x has Y = x with its pair's U and V.
  std::vector<std::uint8_t> src(256 * 512);
  std::vector<std::uint8_t> fixed(256 * 1024);
  std::vector<std::uint8_t> vector(256 * 1024);
  std::vector<std::uint8_t> exact(256 * 1024);
  // Largest differences seen over the whole run, in the order blue, green, red to match the BGRA
  // bytes.
  int worst[3] = {0, 0, 0};
  for (int u = 0; u < 256; ++u) {
    for (int v = 0; v < 256; ++v) {
      // A row is 256 pixels of two bytes, hence the step of 512; the four-byte output rows step by
      // 1024.
      std::uint8_t* row = &src[512 * v];
      for (int x = 0; x < 256; x += 2) {
        // One pair takes four bytes: the Y of the even pixel, U, the Y of the odd pixel, V. For x
        // = 6 they start at byte 12 and hold Y 6 and Y 7.
        row[2 * x] = static_cast<std::uint8_t>(x);
        row[2 * x + 1] = static_cast<std::uint8_t>(u);
        row[2 * x + 2] = static_cast<std::uint8_t>(x + 1);
        row[2 * x + 3] = static_cast<std::uint8_t>(v);
      }
    }
    ASSERT_EQ(yuy2ToBgraFixed(src.data(), 512, 0, fixed.data(), 1024, 256, 256), 0);
    ASSERT_EQ(sse2::yuy2ToBgraFixed(src.data(), 512, 0, vector.data(), 1024, 256, 256), 0);
    // The vector kernel must equal the portable fixed-point one byte for byte; the tolerance
    // further down applies between fixed-point and exact results.
    ASSERT_EQ(vector, fixed) << "U " << u;
    ASSERT_EQ(yuy2ToColor(src.data(), 512, 0, exact.data(), 1024, kLayoutBgra, 256, 256), 0);
    for (int v = 0; v < 256; ++v) {
      for (int y = 0; y < 256; ++y) {
        std::uint8_t r, g, b;
        convert::yuvToRgb8(y, u, v, r, g, b);
        const std::uint8_t* e = &exact[1024 * v + 4 * y];
        ASSERT_TRUE(e[0] == b && e[1] == g && e[2] == r && e[3] == 255)
            << y << "," << u << "," << v;
        const std::uint8_t* f = &fixed[1024 * v + 4 * y];
        worst[0] = std::max(worst[0], std::abs(f[0] - b));
        worst[1] = std::max(worst[1], std::abs(f[1] - g));
        worst[2] = std::max(worst[2], std::abs(f[2] - r));
        ASSERT_EQ(f[3], 255);
        if (u == 0) {
          // The tolerance of 1 on blue would let a 1 pass where 0 is wanted, so this end of the U
          // range is checked exactly.
          ASSERT_EQ(f[0], 0) << "U = 0 leaves no blue, Y " << y;
        }
      }
    }
  }
  // The limits are per channel, and green is allowed one step more than blue and red.
  EXPECT_LE(worst[0], 1);
  EXPECT_LE(worst[1], 2);
  EXPECT_LE(worst[2], 1);

  // Two pixels of Y 128 with neutral chroma 128 must give gray 128 exactly, which the tolerances
  // above would not enforce.
  const std::uint8_t grayPair[4] = {128, 128, 128, 128};
  std::uint8_t out[8];
  for (auto kernel : {&yuy2ToBgraFixed, &sse2::yuy2ToBgraFixed}) {
    kernel(grayPair, 4, 0, out, 8, 2, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4),
              (std::vector<std::uint8_t>{128, 128, 128, 255}));
  }
}

// A kernel run on both of its variants over rows at every start offset and many widths; the
// bytes around each destination row must stay as they were.
struct KernelCase
{
  std::string name;
  // The pixel sizes set the row steps and locate the first byte behind each destination row.
  int srcPixelBytes;
  int dstPixelBytes;
  // Takes source, source step, destination, destination step, columns, rows, and true for the
  // vector variant. It returns the kernel's status, 0 on success.
  std::function<int(const std::uint8_t*, int, std::uint8_t*, int, int, int, bool)> run;
};

std::vector<KernelCase> kernelCases()
{
  std::vector<KernelCase> cases;
  for (const ChannelLayout layout : {kLayoutBgr, kLayoutBgra}) {
    cases.push_back({"colorToGray " + std::to_string(layout.pixelBytes), layout.pixelBytes, 1,
                     [layout](const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int cols,
                              int rows, bool vec) {
                       return (vec ? ssse3::colorToGray : colorToGray)(s, ss, layout, d, ds, cols,
                                                                       rows);
                     }});
  }
  // Both layouts have four bytes and differ in where alpha lies, so the name carries the alpha
  // index rather than the pixel size.
  for (const ChannelLayout layout : {kLayoutBgra, kLayoutArgb}) {
    cases.push_back({"grayToColor " + std::to_string(layout.alpha), 1, 4,
                     [layout](const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int cols,
                              int rows, bool vec) {
                       return (vec ? ssse3::grayToColor : grayToColor)(s, ss, d, ds, layout, cols,
                                                                       rows);
                     }});
  }
  // YUY2 sources from column 0 or 1 of their rows.
  for (int x : {0, 1}) {
    cases.push_back(
        {"yuy2ToGray " + std::to_string(x), 2, 1,
         [x](const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int cols, int rows, bool vec) {
           return (vec ? sse2::yuy2ToGray : yuy2ToGray)(s, ss, x, d, ds, cols, rows);
         }});
    cases.push_back(
        {"yuy2ToBgraFixed " + std::to_string(x), 2, 4,
         [x](const std::uint8_t* s, int ss, std::uint8_t* d, int ds, int cols, int rows, bool vec) {
           return (vec ? sse2::yuy2ToBgraFixed : yuy2ToBgraFixed)(s, ss, x, d, ds, cols, rows);
         }});
  }
  return cases;
}

TEST(ColorKernels, VectorKernelsMatchTheReferenceOnUnalignedRowsAndTails)
{
  if (!haveSsse3())
    GTEST_SKIP() << "the processor has no SSSE3";
  // The fixed seed gives the same source bytes on each run, so a failing offset and width can be
  // repeated.
  std::mt19937 random(21);
  for (const KernelCase& k : kernelCases()) {
    for (int offset = 0; offset < 4; ++offset) {
      // Widths 16 to 31, for example, give one full block of 16 pixels with each remainder from 0
      // to 15, and widths below 16 are all tail.
      for (int cols = 1; cols <= 41; ++cols) {
        SCOPED_TRACE(k.name + " offset " + std::to_string(offset) + " cols " +
                     std::to_string(cols));
        const int rows = 3;
        // Two pixels of slack at the start for a YUY2 source read from column 1.
        const int srcStep = (cols + 2) * k.srcPixelBytes + offset + 5;
        // The added 7 makes the step odd for four-byte pixels, so successive rows start at
        // different alignments. With cols 5 and offset 1 it is 20 + 2 + 7 = 29.
        const int dstStep = cols * k.dstPixelBytes + 2 * offset + 7;
        std::vector<std::uint8_t> src(std::size_t(srcStep) * rows + 16);
        for (auto& b : src)
          b = static_cast<std::uint8_t>(random());
        std::vector<std::uint8_t> reference(std::size_t(dstStep) * rows + 16, 0xA5);
        // The copy is taken before either kernel runs, so both buffers start from the same fill
        // and any stray write by one kernel shows up as a difference.
        std::vector<std::uint8_t> vector = reference;
        ASSERT_EQ(k.run(src.data() + offset, srcStep, reference.data() + offset, dstStep, cols,
                        rows, false),
                  0);
        ASSERT_EQ(
            k.run(src.data() + offset, srcStep, vector.data() + offset, dstStep, cols, rows, true),
            0);
        // Whole buffers are compared, including the bytes before the first row, the gaps between
        // rows and the 16 spare bytes at the end.
        EXPECT_EQ(vector, reference);
        // Equality alone would miss both variants overrunning in the same way, so the byte just
        // behind each row is checked against the fill value.
        for (int y = 0; y < rows; ++y)
          EXPECT_EQ(vector[std::size_t(offset) + y * dstStep + cols * k.dstPixelBytes], 0xA5);
      }
    }
  }
}

} // namespace color_kernels_test
