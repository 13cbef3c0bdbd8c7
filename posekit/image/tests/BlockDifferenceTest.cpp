// Block matching: the search's sums, tie order and centres on hand-made windows, its
// refusals, the SSE2 and scalar searches on random blocks, reads at the very end of a shared
// buffer, and carrying a point forward with and without the backward check.

#include "posekit/image/legacy/ImageOpsPack.h"

#include "posekit/image/Image.h"
#include "posekit/image/primitives/BlockDifference.h"
#include "posekit/image/primitives/PrimitiveStatus.h"
#include "posekit/image/tests/GradientTestSupport.h"
#include "posekit/image/tests/PixelTestSupport.h"
#include "posekit/image/tests/SimdLevelTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace block_difference_test {

using namespace ov::image;
using ImageOpsPack::sad8x8_16x16;
using ImageOpsPack::trackPointSad;
using ov::geom::iRect2D;
using ov::vector::fVector2;
using ov::vector::iVector2;
using posekit::test::olderFailureOf;
using posekit::test::olderPrecondition;
using posekit::test::setPixel;

Image<GRAY_8U> uniform(int cols, int rows, int value)
{
  return posekit::test::imageOf<GRAY_8U>(cols, rows, [value](int, int) { return value; });
}

/// Copies the 8 x 8 block of from at (fx, fy) to (tx, ty) of to.
void copyBlock(const Image<GRAY_8U>& from, int fx, int fy, Image<GRAY_8U>& to, int tx, int ty)
{
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 8; ++i)
      setPixel(to, tx + i, ty + k, from.pixelAt(fx + i, fy + k).get());
}

TEST(BlockDifference, SumsCentresAndTies)
{
  // The template equals the window's central block; the rest of the window differs.
  const Image<GRAY_8U> tpl =
      posekit::test::imageOf<GRAY_8U>(8, 8, [](int x, int y) { return (x * 37 + y * 11) % 200; });
  Image<GRAY_8U> window = uniform(20, 20, 250);
  copyBlock(tpl, 0, 0, window, 3 + 4, 2 + 4);
  fVector2 centre(-1.f, -1.f);
  EXPECT_EQ(sad8x8_16x16(tpl, iRect2D(0, 0, 8, 8), window, iRect2D(3, 2, 16, 16), centre), 0);
  EXPECT_EQ(centre, fVector2(3 + 7.5f, 2 + 7.5f));

  // Uniform over uniform: every placement is 0, the first wins.
  EXPECT_EQ(sad8x8_16x16(uniform(8, 8, 40), iRect2D(0, 0, 8, 8), uniform(16, 16, 40),
                         iRect2D(0, 0, 16, 16), centre),
            0);
  EXPECT_EQ(centre, fVector2(3.5f, 3.5f));

  // Everything differs by 255.
  EXPECT_EQ(sad8x8_16x16(uniform(8, 8, 255), iRect2D(0, 0, 8, 8), uniform(16, 16, 0),
                         iRect2D(0, 0, 16, 16), centre),
            16320);

  // Two exact copies: the smaller dy wins, then the smaller dx.
  struct Tie
  {
    iVector2 first, second, winner;
  };
  for (const Tie& t : {Tie{{5, 1}, {2, 3}, {5, 1}}, Tie{{6, 2}, {3, 2}, {3, 2}}}) {
    Image<GRAY_8U> w = uniform(16, 16, 0);
    const Image<GRAY_8U> ones = uniform(8, 8, 9);
    copyBlock(ones, 0, 0, w, t.first.x(), t.first.y());
    copyBlock(ones, 0, 0, w, t.second.x(), t.second.y());
    EXPECT_EQ(sad8x8_16x16(ones, iRect2D(0, 0, 8, 8), w, iRect2D(0, 0, 16, 16), centre), 0);
    EXPECT_EQ(centre, fVector2(t.winner.x() + 3.5f, t.winner.y() + 3.5f));
  }
}

TEST(BlockDifference, WrongSizesAreFatalAndOutsideRegionsGiveMinusOne)
{
  const Image<GRAY_8U> image = uniform(40, 40, 1);
  fVector2 centre(-5.f, -6.f);
  struct Case
  {
    iRect2D tpl, src;
    const char* expression;
  };
  for (const Case& c : {Case{iRect2D(0, 0, 9, 8), iRect2D(0, 0, 16, 15), "tpl_roi.cols()==8"},
                        Case{iRect2D(0, 0, 8, 7), iRect2D(0, 0, 16, 16), "tpl_roi.rows()==8"},
                        Case{iRect2D(0, 0, 8, 8), iRect2D(0, 0, 17, 16), "src_roi.cols()==16"},
                        Case{iRect2D(0, 0, 8, 8), iRect2D(0, 0, 16, 15), "src_roi.rows()==16"}})
    EXPECT_EQ(olderFailureOf([&] { sad8x8_16x16(image, c.tpl, image, c.src, centre); }),
              olderPrecondition(c.expression));

  const Image<GRAY_8U> small = uniform(20, 20, 1);
  EXPECT_EQ(sad8x8_16x16(small, iRect2D(0, 0, 8, 8), small, iRect2D(5, 0, 16, 16), centre), -1);
  EXPECT_EQ(sad8x8_16x16(small, iRect2D(13, 0, 8, 8), small, iRect2D(0, 0, 16, 16), centre), -1);
  EXPECT_EQ(centre, fVector2(-5.f, -6.f));
}

class BlockDifferenceKernels : public posekit::test::SimdLevelTest
{
};

TEST_P(BlockDifferenceKernels, MatchesTheReferenceOnRandomBlocks)
{
  posekit::test::Lcg lcg(99);
  for (int trial = 0; trial < 200; ++trial) {
    std::uint8_t tpl[8 * 11];
    std::uint8_t window[16 * 19];
    // Narrow value ranges make ties common.
    const std::uint32_t range = trial % 2 == 0 ? 256 : 3;
    for (auto& v : tpl)
      v = static_cast<std::uint8_t>(lcg.next() % range);
    for (auto& v : window)
      v = static_cast<std::uint8_t>(lcg.next() % range);
    int best = 1 << 30, bx = 0, by = 0;
    for (int dy = 0; dy <= 8; ++dy)
      for (int dx = 0; dx <= 8; ++dx) {
        int sum = 0;
        for (int k = 0; k < 8; ++k)
          for (int i = 0; i < 8; ++i)
            sum += std::abs(int{tpl[k * 11 + i]} - int{window[(dy + k) * 19 + dx + i]});
        if (sum < best) {
          best = sum;
          bx = dx;
          by = dy;
        }
      }
    primitives::BlockMatch match;
    ASSERT_EQ(primitives::sad8x8In16x16(tpl, 11, window, 19, match, GetParam()),
              primitives::kStatusOk);
    EXPECT_EQ(match.sad, best) << trial;
    EXPECT_EQ(match.dx, bx) << trial;
    EXPECT_EQ(match.dy, by) << trial;
  }
}

TEST_P(BlockDifferenceKernels, ReadsNothingPastTheBlocksAtTheEndOfABuffer)
{
  // Each region ends exactly where its heap block ends: the address sanitizer sees a read of
  // the ninth template byte or the seventeenth window byte.
  const auto tpl = std::make_unique<std::uint8_t[]>(7 * 32 + 8);
  const auto window = std::make_unique<std::uint8_t[]>(15 * 40 + 16);
  for (int i = 0; i < 7 * 32 + 8; ++i)
    tpl[std::size_t(i)] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 15 * 40 + 16; ++i)
    window[std::size_t(i)] = static_cast<std::uint8_t>(3 * i);
  primitives::BlockMatch match;
  EXPECT_EQ(primitives::sad8x8In16x16(tpl.get(), 32, window.get(), 40, match, GetParam()),
            primitives::kStatusOk);
}

INSTANTIATE_TEST_SUITE_P(Levels, BlockDifferenceKernels, posekit::test::kSse2Levels,
                         posekit::test::simdLevelName);

/// A textured image in which every 8 x 8 block is distinct.
Image<GRAY_8U> textured(std::uint32_t seed)
{
  Image<GRAY_8U> image(iVector2(48, 48));
  posekit::test::fillRandom(image, seed);
  return image;
}

TEST(TrackPointSad, CarriesThePointWithItsOffsetFromTheRoundedBlock)
{
  // b is a shifted by (3, -2): the block of a at (6, 16) reappears at (9, 14).
  const Image<GRAY_8U> a = textured(5);
  Image<GRAY_8U> b = uniform(48, 48, 0);
  for (int y = 0; y < 46; ++y)
    for (int x = 0; x < 45; ++x)
      setPixel(b, x + 3, y, a.pixelAt(x, y + 2).get());
  // pa (10, 20): the block's corner (6, 16) (6.5 and 16.5 round to even), its centre (9.5, 19.5).
  const fVector2 pa(10.f, 20.f);
  fVector2 pb(12.f, 18.f);
  EXPECT_EQ(trackPointSad(a, pa, b, pb, false), 0);
  // The window centred on (12, 18) has its corner at (4, 10); found at (9, 14): s = (12.5,
  // 17.5), pb = s + (0.5, 0.5).
  EXPECT_EQ(pb, fVector2(13.f, 18.f));

  // Searching back lands on the window's central block with a sum of 0: 0 at once.
  fVector2 pb2(12.f, 18.f);
  EXPECT_EQ(trackPointSad(a, pa, b, pb2, true), 0);
  EXPECT_EQ(pb2, fVector2(13.f, 18.f));
}

TEST(TrackPointSad, BackwardCheckRefusesAMatchOffTheCentre)
{
  // a repeats every two columns, so searching back finds the block (one pixel off) at every
  // even dx of its row and keeps dx = 0, off the window's centre; b holds a's block at pa,
  // one pixel changed, at the forward window's centre and noise elsewhere.
  posekit::test::Lcg lcg(3);
  int pattern[2][48];
  for (auto& column : pattern)
    for (int& v : column)
      v = int(lcg.next() % 250);
  const Image<GRAY_8U> a =
      posekit::test::imageOf<GRAY_8U>(48, 48, [&](int x, int y) { return pattern[x % 2][y]; });
  Image<GRAY_8U> b = textured(8);
  copyBlock(a, 16, 16, b, 20, 20);
  setPixel(b, 20, 20, b.pixelAt(20, 20).get() + 1);

  const fVector2 pa(19.5f, 19.5f); // block corner (16, 16)
  fVector2 pb(23.5f, 23.5f);       // window corner (16, 16)
  EXPECT_EQ(trackPointSad(a, pa, b, pb, false), 1);
  EXPECT_EQ(pb, fVector2(23.5f, 23.5f));

  fVector2 checked(23.5f, 23.5f);
  pb = fVector2(23.f, 24.f); // window corner (16, 16) too (15.5 and 16.5 round to 16)
  EXPECT_EQ(trackPointSad(a, pa, b, pb, true), -1);
  // pb still moved by the forward step: s (23.5, 23.5) + (0, 0).
  EXPECT_EQ(pb, checked);
}

TEST(TrackPointSad, AFailedForwardSearchLeavesThePoint)
{
  const Image<GRAY_8U> a = textured(1);
  fVector2 pb(45.f, 45.f);
  EXPECT_EQ(trackPointSad(a, fVector2(20.f, 20.f), a, pb, true), -1);
  EXPECT_EQ(pb, fVector2(45.f, 45.f));
}

} // namespace block_difference_test
