// The 8-bit halving kernels: the primitives at every SIMD level this machine runs, on
// regions at every alignment, against the floor of the block means; and the pyramid's
// shrink functions with their preconditions.

#include "posekit/image/ops/Halving.h"
#include "posekit/image/primitives/Halving.h"
#include "posekit/image/primitives/PrimitiveStatus.h"
#include "posekit/image/tests/PixelTestSupport.h"
#include "posekit/image/tests/SimdLevelTestSupport.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace halving_test {

using ov::image::primitives::SimdLevel;
using ov::vector::iVector2;
using posekit::test::failureOf;
using posekit::test::preconditionText;
namespace primitives = ov::image::primitives;
namespace geom = ov::image::ops::geom;

using HalveFunction = int (*)(const std::uint8_t*, std::int32_t, std::uint8_t*, std::int32_t,
                              std::int32_t, std::int32_t, SimdLevel) noexcept;

struct Kind
{
  const char* name;
  HalveFunction halve;
  int xFactor;
  int yFactor;
};

const Kind kKinds[] = {{"2x2", &primitives::halve2x2_8u, 2, 2},
                       {"2x1", &primitives::halve2x1_8u, 2, 1},
                       {"1x2", &primitives::halve1x2_8u, 1, 2}};

// Rows of bytes starting `shift` bytes past a 16-byte boundary, every byte outside the
// region a marker that the kernels must leave alone.
struct Rows
{
  static constexpr std::uint8_t kMarker = 0xA5;
  Rows(int rows, int shift, int step) : step(step), storage(std::size_t(step) * rows + 64)
  {
    auto base = reinterpret_cast<std::uintptr_t>(storage.data());
    first = reinterpret_cast<std::uint8_t*>(((base + 16) & ~std::uintptr_t{15}) + shift);
    std::fill(storage.begin(), storage.end(), kMarker);
  }
  std::uint8_t* row(int y) { return first + std::ptrdiff_t{y} * step; }
  int step;
  std::vector<std::uint8_t> storage;
  std::uint8_t* first;
};

// The independent reference: the mean of the block, truncated.
std::uint8_t blockMean(const std::vector<std::uint8_t>& src, int cols, int x, int y, int fx,
                       int fy)
{
  int sum = 0;
  for (int j = 0; j < fy; ++j)
    for (int i = 0; i < fx; ++i)
      sum += src[std::size_t(fy * y + j) * cols + fx * x + i];
  return static_cast<std::uint8_t>(sum / (fx * fy));
}

class HalvingKernels : public posekit::test::SimdLevelTest
{
};

TEST_P(HalvingKernels, FloorOfTheMeanOfTheBlock)
{
  // The truncation the kernels promise: 47 / 4, 509 / 2 and 1 / 2 round down.
  const std::uint8_t block[2][16] = {{10, 11}, {12, 14}};
  std::uint8_t out[16] = {};
  ASSERT_EQ(primitives::halve2x2_8u(block[0], 16, out, 16, 1, 1, GetParam()), 0);
  EXPECT_EQ(out[0], 11);
  const std::uint8_t pair[16] = {255, 254};
  ASSERT_EQ(primitives::halve2x1_8u(pair, 16, out, 16, 1, 1, GetParam()), 0);
  EXPECT_EQ(out[0], 254);
  const std::uint8_t column[2][16] = {{0}, {1}};
  ASSERT_EQ(primitives::halve1x2_8u(column[0], 16, out, 16, 1, 1, GetParam()), 0);
  EXPECT_EQ(out[0], 0);
}

// Widths across every block of the walk (64, 32 and 16 source bytes and the tail), 640 for
// the pyramid's camera width, on aligned and unaligned rows and steps: every result is the
// block's floored mean, and nothing outside the destination region changes.
TEST_P(HalvingKernels, EveryWidthAndAlignmentAgainstTheBlockMeans)
{
  for (const Kind& kind : kKinds) {
    for (int dst_cols : {1, 7, 8, 10, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 100, 320}) {
      for (int shift : {0, 1, 8}) {
        for (int pad : {0, 5, 16}) {
          SCOPED_TRACE(testing::Message() << kind.name << " cols " << dst_cols << " shift "
                                          << shift << " pad " << pad);
          const int dst_rows = 3;
          const int src_cols = dst_cols * kind.xFactor;
          const int src_rows = dst_rows * kind.yFactor;
          posekit::test::Lcg lcg(std::uint32_t(dst_cols * 131 + shift * 7 + pad));
          std::vector<std::uint8_t> values(std::size_t(src_cols) * src_rows);
          for (auto& v : values)
            v = static_cast<std::uint8_t>(lcg.next());
          // Steps of 16 multiples with pad 0 and 16 (the aligned branch when shift is 0).
          Rows src(src_rows, shift, (src_cols + 15) / 16 * 16 + pad);
          for (int y = 0; y < src_rows; ++y)
            std::copy_n(&values[std::size_t(y) * src_cols], src_cols, src.row(y));
          Rows dst(dst_rows, shift, (dst_cols + 15) / 16 * 16 + pad + 16);
          ASSERT_EQ(kind.halve(src.first, src.step, dst.first, dst.step, dst_cols, dst_rows,
                               GetParam()),
                    0);
          for (int y = 0; y < dst_rows; ++y) {
            for (int x = 0; x < dst_cols; ++x)
              ASSERT_EQ(dst.row(y)[x],
                        blockMean(values, src_cols, x, y, kind.xFactor, kind.yFactor))
                  << x << "," << y;
            for (int x = dst_cols; x < dst.step; ++x)
              ASSERT_EQ(dst.row(y)[x], Rows::kMarker) << "byte " << x << " of row " << y;
          }
          ASSERT_EQ(dst.first[-1], Rows::kMarker);
          ASSERT_EQ(dst.row(dst_rows)[0], Rows::kMarker);
        }
      }
    }
  }
}

TEST_P(HalvingKernels, Statuses)
{
  std::uint8_t bytes[64] = {};
  EXPECT_EQ(primitives::halve2x2_8u(nullptr, 16, bytes, 16, 1, 1, GetParam()),
            primitives::kStatusNullPointer);
  EXPECT_EQ(primitives::halve1x2_8u(bytes, 16, bytes + 32, 16, 0, 1, GetParam()),
            primitives::kStatusSizeError);
}

INSTANTIATE_TEST_SUITE_P(Levels, HalvingKernels, posekit::test::kSse2Levels,
                         posekit::test::simdLevelName);

// The pyramid's entry points keep their contract: sizes, then 16-byte addresses, then steps,
// each refused before a byte is written.
TEST(ShrinkKernels, PreconditionsComeBeforeAnyWrite)
{
  alignas(16) std::uint8_t src[4 * 64] = {};
  alignas(16) std::uint8_t dst[4 * 64];
  std::fill(std::begin(dst), std::end(dst), 0x5A);
  struct Case
  {
    const char* what;
    void (*call)(const std::uint8_t*, std::uint8_t*);
    const char* expression;
  };
  const Case cases[] = {
      {"size",
       [](const std::uint8_t* s, std::uint8_t* d) {
         geom::shrink_u8_2x2_sse2(s, 64, iVector2(32, 4), d, 64, iVector2(15, 2));
       },
       "src_size == dst_size * 2 && dst_size[0] > 0 && dst_size[1] > 0"},
      {"empty",
       [](const std::uint8_t* s, std::uint8_t* d) {
         geom::shrink_u8_2x1_sse2(s, 64, iVector2(0, 4), d, 64, iVector2(0, 4));
       },
       "src_size == Size(dst_size[0] * 2, dst_size[1]) && dst_size[0] > 0 && dst_size[1] > 0"},
      {"rows",
       [](const std::uint8_t* s, std::uint8_t* d) {
         geom::shrink_u8_1x2_sse2(s, 64, iVector2(16, 3), d, 64, iVector2(16, 2));
       },
       "src_size == Size(dst_size[0], dst_size[1] * 2) && dst_size[0] > 0 && dst_size[1] > 0"},
      {"address",
       [](const std::uint8_t* s, std::uint8_t* d) {
         geom::shrink_u8_2x2_sse2(s, 64, iVector2(32, 4), d + 8, 64, iVector2(16, 2));
       },
       "(reinterpret_cast<uintptr_t>(src_scanline0) % 16 == 0) && "
       "(reinterpret_cast<uintptr_t>(dst_scanline0) % 16 == 0)"},
      {"step",
       [](const std::uint8_t* s, std::uint8_t* d) {
         geom::shrink_u8_2x2_sse2(s, 64, iVector2(32, 4), d, 40, iVector2(16, 2));
       },
       "(src_total_bytes_per_line % 16 == 0) && (dst_total_bytes_per_line % 16 == 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failureOf([&] { c.call(src, dst); }).message, preconditionText(c.expression));
    for (std::uint8_t b : dst)
      ASSERT_EQ(b, 0x5A);
  }
}

// The case of the region rule: a 20-column source halved to 10 writes those 10 bytes and
// leaves the 6 after them.
TEST(ShrinkKernels, WritesOnlyTheRegionsBytes)
{
  alignas(16) std::uint8_t src[2 * 32];
  for (int i = 0; i < 64; ++i)
    src[i] = static_cast<std::uint8_t>(3 * i);
  alignas(16) std::uint8_t dst[16];
  std::fill(std::begin(dst), std::end(dst), 0xEE);
  geom::shrink_u8_2x2_sse2(src, 32, iVector2(20, 2), dst, 16, iVector2(10, 1));
  for (int x = 0; x < 10; ++x)
    EXPECT_EQ(dst[x], (src[2 * x] + src[2 * x + 1] + src[32 + 2 * x] + src[33 + 2 * x]) / 4);
  for (int x = 10; x < 16; ++x)
    EXPECT_EQ(dst[x], 0xEE) << x;
}

} // namespace halving_test
