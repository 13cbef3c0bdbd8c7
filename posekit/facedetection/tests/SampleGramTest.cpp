/*
 * Sums of products over two-column samples are compared bit for bit with a plain reference.
 * Samples lie interleaved as x, y pairs, and blockByBlock adds them up in a fixed order of blocks.
 * Both twoColumnGram and twoColumnGramPortable must match that reference exactly, so a change of
 * block split or rounding in either one shows up here. Two further tests cover sums that need no
 * rounding and the squared norm of a single sample.
 */
#include "posekit/facedetection/detail/SampleGram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace sample_gram_test {

using ov_ks_fsv2::stats::detail::kGramBlockRows;
using ov_ks_fsv2::stats::detail::sampleSquaredNorm;
using ov_ks_fsv2::stats::detail::sampleSquaredNormPortable;
using ov_ks_fsv2::stats::detail::TwoColumnGram;
using ov_ks_fsv2::stats::detail::twoColumnGram;
using ov_ks_fsv2::stats::detail::twoColumnGramPortable;

std::vector<float> samples(unsigned m, std::uint32_t seed, float spread)
{
  // A fixed seed gives the same samples on each run, so a mismatch can be reproduced.
  std::mt19937 rng(seed);
  std::normal_distribution<float> value(0.0f, spread);
  // Widening m before doubling keeps the product out of unsigned arithmetic, where it could wrap.
  std::vector<float> w(2 * std::size_t{m});
  for (float& v : w)
    v = value(rng);
  return w;
}

// The documented order, block after block, one chain of fused multiply-adds a sum.
TwoColumnGram blockByBlock(const std::vector<float>& w, unsigned m)
{
  TwoColumnGram total;
  for (unsigned start = 0; start < m;) {
    unsigned rows = m - start;
    // With a limit of 320, 641 rows split into 320, then 161 and 160: the 321 left over are
    // halved, rounding up, instead of leaving a block of one row.
    if (rows >= 2 * kGramBlockRows)
      rows = kGramBlockRows;
    else if (rows > kGramBlockRows)
      rows = (rows + 1) / 2;
    TwoColumnGram block;
    for (unsigned k = start; k < start + rows; ++k) {
      const float x = w[2 * k];
      const float y = w[2 * k + 1];
      // A fused multiply-add rounds once; a separate product and sum would round twice and could
      // differ in the last bit.
      block.xx = std::fma(x, x, block.xx);
      block.xy = std::fma(x, y, block.xy);
      block.yy = std::fma(y, y, block.yy);
    }
    total.xx += block.xx;
    total.xy += block.xy;
    total.yy += block.yy;
    start += rows;
  }
  return total;
}

// Comparing bytes is stricter than ==, which takes 0.0 and -0.0 as equal.
void expectSameBits(const TwoColumnGram& a, const TwoColumnGram& b, unsigned m)
{
  EXPECT_EQ(std::memcmp(&a.xx, &b.xx, sizeof(float)), 0) << "xx, m = " << m;
  EXPECT_EQ(std::memcmp(&a.xy, &b.xy, sizeof(float)), 0) << "xy, m = " << m;
  EXPECT_EQ(std::memcmp(&a.yy, &b.yy, sizeof(float)), 0) << "yy, m = " << m;
}

// Sizes on both sides of every way the rows split into blocks: one block, one block of the
// most rows, two halves (even and odd), a full block and two halves, several full blocks.
TEST(SampleGram, EverySizeSumsInTheDocumentedBlockOrder)
{
  const unsigned sizes[] = {1,   2,   3,   17,  319, 320, 321, 322, 480, 639,
                            640, 641, 642, 959, 960, 961, 1279, 1280, 1601, 4000};
  for (const unsigned m : sizes) {
    for (const float spread : {0.01f, 3.0f, 250.0f}) {
      const std::vector<float> w = samples(m, 31 + m, spread);
      const TwoColumnGram expected = blockByBlock(w, m);
      expectSameBits(twoColumnGram(w.data(), m), expected, m);
      expectSameBits(twoColumnGramPortable(w.data(), m), expected, m);
    }
  }
}

TEST(SampleGram, SmallIntegersGiveTheExactSums)
{
  // Every product and partial sum is an integer far below 2^24: no rounding at all.
  const unsigned m = 1000;
  std::vector<float> w(2 * m);
  double xx = 0.0;
  double xy = 0.0;
  double yy = 0.0;
  for (unsigned k = 0; k < m; ++k) {
    // The cast to int comes before the subtraction because k is unsigned: 0 - 6 would wrap. With x
    // in -6..6, xx stays at or below 36 * 1000 = 36000.
    const float x = static_cast<float>(static_cast<int>(k % 13) - 6);
    const float y = static_cast<float>(static_cast<int>(k % 7) - 3);
    w[2 * k] = x;
    w[2 * k + 1] = y;
    xx += x * x;
    xy += x * y;
    yy += y * y;
  }
  const TwoColumnGram g = twoColumnGram(w.data(), m);
  EXPECT_EQ(g.xx, xx);
  EXPECT_EQ(g.xy, xy);
  EXPECT_EQ(g.yy, yy);
}

TEST(SampleGram, OneSampleIsItsSquaredNormInOneFusedOrder)
{
  std::mt19937 rng(5);
  std::normal_distribution<float> value(0.0f, 100.0f);
  for (int i = 0; i < 2000; ++i) {
    const float w[2] = {value(rng), value(rng)};
    // The inner call rounds the square of w[0], while the square of w[1] enters unrounded, so
    // swapping the two could change the result.
    const float expected = std::fma(w[1], w[1], std::fma(w[0], w[0], 0.0f));
    ASSERT_EQ(sampleSquaredNorm(w), expected) << w[0] << ", " << w[1];
    ASSERT_EQ(sampleSquaredNormPortable(w), expected) << w[0] << ", " << w[1];
  }
}

} // namespace sample_gram_test
