// The mask and blend kernels of the older operations at every SIMD level: the same bytes as
// an independent per-pixel reference on aligned rows (where SSE2 runs) and on shared rows
// that start or step off the 16-byte rule (where the scalar form runs), and nothing written
// past a row's columns but within its step.

#include "posekit/image/primitives/MaskKernels.h"

#include "posekit/image/primitives/PrimitiveStatus.h"
#include "posekit/image/tests/PixelTestSupport.h"
#include "posekit/image/tests/SimdLevelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace mask_kernels_test {

using namespace ov::image::primitives;

/// Rows of `cols` bytes `step` apart, starting `offset` bytes after a 16-byte boundary, in a
/// buffer with guard bytes after the last row's step.
struct Rows
{
  Rows(int cols, int rows, int step, int offset, std::uint32_t seed, int zero_percent = 0)
      : cols(cols), rows(rows), step(step), storage(std::size_t(offset + step * rows + 64 + 16))
  {
    const auto base = reinterpret_cast<std::uintptr_t>(storage.data());
    first = storage.data() + ((16 - base % 16) % 16) + offset;
    posekit::test::Lcg lcg(seed);
    for (auto& b : storage) {
      const std::uint32_t r = lcg.next();
      b = int(r % 100) < zero_percent ? 0 : static_cast<std::uint8_t>(r >> 8);
    }
  }
  std::uint8_t* row(int y) { return first + std::ptrdiff_t{y} * step; }
  std::uint8_t& at(int x, int y) { return row(y)[x]; }

  int cols, rows, step;
  std::vector<std::uint8_t> storage;
  std::uint8_t* first = nullptr;
};

struct Layout
{
  const char* what;
  int cols, rows, step, offset;
};

// Aligned with the step covering the columns rounded up to 16, and the shared forms.
const Layout kLayouts[] = {
    {"aligned, whole blocks", 32, 3, 32, 0},     {"aligned, partial block", 37, 4, 48, 0},
    {"aligned, one narrow column", 1, 5, 16, 0}, {"odd step", 21, 3, 24, 0},
    {"unaligned start", 30, 3, 32, 3},           {"step short of the rounded width", 19, 3, 20, 0},
};

class MaskKernels : public posekit::test::SimdLevelTest
{
};

TEST_P(MaskKernels, CopyMaskAndAddWeightedMatchTheReference)
{
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.what);
    Rows src(l.cols, l.rows, l.step, l.offset, 1);
    Rows mask(l.cols, l.rows, l.step, l.offset, 2, 60);
    Rows dst(l.cols, l.rows, l.step, l.offset, 3);
    const std::vector<std::uint8_t> before = dst.storage;
    ASSERT_EQ(copyMask8u(src.first, l.step, mask.first, l.step, 0, dst.first, l.step, l.cols,
                         l.rows, GetParam()),
              kStatusOk);
    std::vector<std::uint8_t> expected = before;
    for (int y = 0; y < l.rows; ++y)
      for (int x = 0; x < l.cols; ++x) {
        const std::size_t k = std::size_t(dst.row(y) - dst.storage.data()) + std::size_t(x);
        if (mask.at(x, y) == 0)
          expected[k] = src.at(x, y);
      }
    EXPECT_EQ(dst.storage, expected);

    Rows weights(l.cols, l.rows, l.step, l.offset, 4);
    Rows blend(l.cols, l.rows, l.step, l.offset, 5);
    std::vector<std::uint8_t> blended = blend.storage;
    for (int y = 0; y < l.rows; ++y)
      for (int x = 0; x < l.cols; ++x) {
        const int w = weights.at(x, y);
        const std::size_t k = std::size_t(blend.row(y) - blend.storage.data()) + std::size_t(x);
        blended[k] =
            static_cast<std::uint8_t>((w * src.at(x, y) + (256 - w) * blend.at(x, y)) / 256);
      }
    ASSERT_EQ(addWeighted8u(src.first, l.step, weights.first, l.step, blend.first, l.step, l.cols,
                            l.rows, GetParam()),
              kStatusOk);
    EXPECT_EQ(blend.storage, blended);
  }
}

TEST_P(MaskKernels, BoundingRectMatchesTheReference)
{
  for (const Layout& l : kLayouts) {
    for (int salt = 0; salt < 4; ++salt) {
      SCOPED_TRACE(l.what);
      Rows mask(l.cols, l.rows, l.step, l.offset, 10 + salt, 100);
      // Non-zero bytes past the columns are not pixels and must not count.
      for (int y = 0; y < l.rows; ++y)
        std::fill(mask.row(y) + l.cols, mask.row(y) + l.step, 0xFF);
      std::int32_t lo_x = l.cols, hi_x = -1, lo_y = -1, hi_y = -1;
      posekit::test::Lcg lcg{std::uint32_t(20 + salt)};
      for (int k = 0; k < salt; ++k) {
        const int x = int(lcg.next() % std::uint32_t(l.cols));
        const int y = int(lcg.next() % std::uint32_t(l.rows));
        mask.at(x, y) = 1;
        lo_x = std::min(lo_x, x);
        hi_x = std::max(hi_x, x);
        lo_y = lo_y < 0 ? y : std::min(lo_y, y);
        hi_y = std::max(hi_y, y);
      }
      MaskBounds bounds{-1, -1, -1, -1};
      ASSERT_EQ(maskBoundingRect8u(mask.first, l.step, l.cols, l.rows, bounds, GetParam()),
                kStatusOk);
      if (salt == 0) {
        EXPECT_EQ(bounds.x, 0);
        EXPECT_EQ(bounds.cols, 0);
        EXPECT_EQ(bounds.rows, 0);
        continue;
      }
      EXPECT_EQ(bounds.x, lo_x);
      EXPECT_EQ(bounds.y, lo_y);
      EXPECT_EQ(bounds.cols, hi_x - lo_x + 1);
      EXPECT_EQ(bounds.rows, hi_y - lo_y + 1);
    }
  }
}

TEST_P(MaskKernels, HighBytesTouchOnlyTheColumns)
{
  for (int cols : {1, 7, 8, 9, 16, 23}) {
    SCOPED_TRACE(cols);
    std::vector<std::uint16_t> src(std::size_t(cols) * 2);
    posekit::test::Lcg lcg{static_cast<std::uint32_t>(cols)};
    for (auto& v : src)
      v = static_cast<std::uint16_t>(lcg.next());
    src[0] = 0x12AB;
    std::vector<std::uint8_t> dst(std::size_t(cols + 5) * 2, 0xEE);
    ASSERT_EQ(highBytes16u8u(src.data(), cols * 2, dst.data(), cols + 5, cols, 2, GetParam()),
              kStatusOk);
    EXPECT_EQ(dst[0], 0x12);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < cols + 5; ++x)
        EXPECT_EQ(dst[std::size_t(y * (cols + 5) + x)],
                  x < cols ? src[std::size_t(y * cols + x)] >> 8 : 0xEE)
            << x << ", " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, MaskKernels, posekit::test::kSse2Levels,
                         posekit::test::simdLevelName);

} // namespace mask_kernels_test
