// The bilinear scaling against the formula written out plainly, over ratios
// up, down and uneven, on an image of pseudo-random bytes.

#include "parallaxa/detail/BilinearScaling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace bilinear_scaling_test {

// Bytes in a row of w 24-bit pixels, rounded up to a multiple of 4: w 13 needs 39 bytes and gets
// 40.
std::int64_t stride(std::int64_t w)
{
  return ((3 * w + 3) / 4) * 4;
}

std::vector<unsigned char> plainScale(const std::vector<unsigned char>& source, int sw, int sh,
                                      int dw, int dh)
{
  std::vector<unsigned char> out(static_cast<std::size_t>(stride(dw) * dh), 0);
  for (int i = 0; i < dh; ++i)
    for (int j = 0; j < dw; ++j) {
      // Divides by the float ratio instead of multiplying by sw / dw: the rounding of this form
      // can decide a byte, and the comparison is exact.
      const float xf = static_cast<float>(j) / (static_cast<float>(dw) / static_cast<float>(sw));
      const float yf = static_cast<float>(i) / (static_cast<float>(dh) / static_cast<float>(sh));
      const int xi = static_cast<int>(xf);
      const int yi = static_cast<int>(yf);
      const float fx = xf - static_cast<float>(xi);
      const float fy = yf - static_cast<float>(yi);
      auto p = [&](int y, int x, int c) {
        return static_cast<float>(source[static_cast<std::size_t>(y * stride(sw) + 3 * x + c)]);
      };
      unsigned char* o = &out[static_cast<std::size_t>(i * stride(dw) + 3 * j)];
      for (int c = 0; c < 3; ++c) {
        // Mixing needs both a right and a lower neighbour; where either is missing the pixel is
        // copied. From 16 to 32 columns, j 29 gives 14.5 and mixes columns 14 and 15, while j 30
        // gives 15 and copies.
        if (0 <= xf && xf + 1 < static_cast<float>(sw) && 0 <= yf &&
            yf + 1 < static_cast<float>(sh)) {
          // Each vertical mix is cut to a whole number before the horizontal one; mixing in one go
          // could give another byte.
          const float left =
              static_cast<float>(static_cast<int>((1 - fy) * p(yi, xi, c) + fy * p(yi + 1, xi, c)));
          const float right = static_cast<float>(
              static_cast<int>((1 - fy) * p(yi, xi + 1, c) + fy * p(yi + 1, xi + 1, c)));
          o[c] = static_cast<unsigned char>(
              std::clamp(static_cast<int>(left * (1 - fx) + fx * right), 0, 255));
        } else {
          o[c] = static_cast<unsigned char>(p(yi, xi, c));
        }
      }
    }
  return out;
}

TEST(BilinearScaling, GivesTheBytesOfThePlainFormula)
{
  struct Case
  {
    int sw, sh, dw, dh;
  };
  std::mt19937 random(7);
  // The 1 × 1 source has no neighbours, so it is copied throughout; 5 × 5 to itself leaves no
  // fractions.
  for (const Case& c : {Case{16, 2, 32, 4}, Case{960, 12, 1920, 6}, Case{13, 7, 37, 11},
                        Case{40, 30, 17, 9}, Case{5, 5, 5, 5}, Case{1, 1, 3, 2}}) {
    SCOPED_TRACE(testing::Message() << c.sw << " × " << c.sh << " to " << c.dw << " × " << c.dh);
    std::vector<unsigned char> source(static_cast<std::size_t>(stride(c.sw) * c.sh));
    for (unsigned char& b : source)
      b = static_cast<unsigned char>(random());
    std::vector<unsigned char> out(static_cast<std::size_t>(stride(c.dw) * c.dh), 0);
    parallaxa::detail::scaleBilinear(source.data(), c.sw, c.sh, out.data(), c.dw, c.dh,
                                     stride(c.dw));
    // Compares the row padding too: both buffers start at zero, so the scaler must leave zeros
    // there.
    EXPECT_EQ(out, plainScale(source, c.sw, c.sh, c.dw, c.dh));
  }
}

} // namespace bilinear_scaling_test
