// The integral and window-variance primitives at every SIMD level this machine runs, on
// tables at every alignment: each level must give the scalar reference's bits.

#include "posekit/image/primitives/Integral.h"
#include "posekit/image/primitives/PrimitiveStatus.h"
#include "posekit/image/primitives/WindowVariance.h"
#include "posekit/image/tests/PixelTestSupport.h"
#include "posekit/image/tests/SimdLevelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace integral_kernels_test {

using ov::image::primitives::SimdLevel;
namespace primitives = ov::image::primitives;

// The caller's seed fixes the sequence, so a failing case comes back with the same bytes on the
// next run. Each byte is the low eight bits of one draw.
std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t seed)
{
  posekit::test::Lcg lcg(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v)
    b = static_cast<std::uint8_t>(lcg.next());
  return v;
}

// A table of cols x rows elements whose rows start `shift` elements past a 16-byte boundary
// and are `pad` elements longer than needed.
template <class T> struct Table
{
  // Besides the rows themselves, storage holds the shift, four spare elements and 16 bytes that
  // the rounding below may use up. For int elements with cols 2, rows 2, shift 1 and pad 3, step
  // is 20 bytes and storage is (5 * 2 + 1 + 4) * 4 + 16 = 76 bytes.
  Table(int cols, int rows, int shift, int pad = 3)
      : step(static_cast<std::int32_t>((cols + pad) * sizeof(T))),
        storage((std::size_t(cols + pad) * rows + shift + 4) * sizeof(T) + 16)
  {
    // Adding 15 and clearing the low four bits rounds up to a multiple of 16: an address ending in
    // 8 moves on by 8, one ending in 0 stays. The move is at most 15 bytes, which the 16 extra
    // bytes of storage cover.
    auto base = reinterpret_cast<std::uintptr_t>(storage.data());
    base = (base + 15) & ~std::uintptr_t{15};
    first = reinterpret_cast<T*>(base) + shift;
  }
  // The step is in bytes, hence the detour through a byte pointer. The constructor places row 0
  // relative to the boundary; later rows drift by step, so a 20-byte step puts row 1 another 4
  // bytes off it.
  T* row(int y) { return reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(first) + y * step); }
  std::int32_t step;
  std::vector<std::uint8_t> storage;
  // Points into the buffer of storage, so storage must not be resized or reallocated once the
  // constructor has run.
  T* first;
};

// The fixture adds nothing of its own; the tests take their level from GetParam(), which the
// instantiation at the end of the file supplies.
class IntegralKernels : public posekit::test::SimdLevelTest
{
};

// Runs both squared-integral primitives on the same source and compares all four output tables
// with sums accumulated alongside in 64 bits.
TEST_P(IntegralKernels, BorderedIntegralsAgainstExactSums)
{
  // The widths lie on both sides of 16 and 32, so block loops are met with no remainder, a short
  // one and a nearly full one.
  for (int cols : {1, 7, 15, 16, 17, 31, 33, 100}) {
    const int rows = 5;
    SCOPED_TRACE(cols);
    const std::vector<std::uint8_t> src = randomBytes(std::size_t(cols) * rows, cols);
    for (int shift : {0, 1, 3}) {
      Table<std::int32_t> sum(cols + 1, rows + 1, shift);
      Table<std::int32_t> sq32(cols + 1, rows + 1, shift);
      // Gives offset 1 for shift 0 and offset 0 for shifts 1 and 3, so the double table is off its
      // boundary when the first int table is on it, and the other way round.
      Table<double> sq64(cols + 1, rows + 1, 1 - shift % 2);
      ASSERT_EQ(primitives::sqrIntegral8u32s32s(src.data(), cols, sum.first, sum.step, sq32.first,
                                                sq32.step, cols, rows, GetParam()),
                0);
      // The second sum table uses offsets 1, 2 and 4; four ints are 16 bytes, so the last is back
      // on a boundary.
      Table<std::int32_t> sum2(cols + 1, rows + 1, shift + 1);
      ASSERT_EQ(primitives::sqrIntegral8u32s64f(src.data(), cols, sum2.first, sum2.step, sq64.first,
                                                sq64.step, cols, rows, GetParam()),
                0);
      // s[x] and q[x] carry the table entry of the row above until the running row sums rs and rq
      // are added. For source rows 1 2 and 3 4, s goes from 0 1 3 to 0 4 10. Row 0 and column 0
      // skip the update and so expect zero.
      std::vector<std::int64_t> s(cols + 1, 0);
      std::vector<std::int64_t> q(cols + 1, 0);
      for (int y = 0; y <= rows; ++y) {
        std::int64_t rs = 0;
        std::int64_t rq = 0;
        for (int x = 0; x <= cols; ++x) {
          if (y > 0 && x > 0) {
            const std::int64_t v = src[std::size_t(y - 1) * cols + (x - 1)];
            rs += v;
            rq += v * v;
            s[x] += rs;
            q[x] += rq;
          }
          ASSERT_EQ(sum.row(y)[x], std::int32_t(s[x])) << x << "," << y;
          ASSERT_EQ(sum2.row(y)[x], std::int32_t(s[x])) << x << "," << y;
          // The cast keeps the low 32 bits. At these sizes nothing wraps: 500 pixels of 255 give
          // at most 32512500.
          ASSERT_EQ(sq32.row(y)[x], std::int32_t(std::uint32_t(q[x]))) << x << "," << y;
          ASSERT_EQ(sq64.row(y)[x], double(q[x])) << x << "," << y;
        }
      }
    }
  }
}

// Bordered integral tables of a random source, built by the scalar reference.
struct Integrals
{
  Integrals(int cols, int rows, std::uint32_t seed, int shift, int lo = 0, int hi = 255)
      : src(std::size_t(cols) * rows), sum(cols + 1, rows + 1, shift),
        sq32(cols + 1, rows + 1, shift), sq64(cols + 1, rows + 1, shift)
  {
    posekit::test::Lcg lcg(seed);
    // Both limits are included: 200 and 201 give a modulus of 2. The modulus must not be zero, so
    // hi must not be below lo.
    for (auto& b : src)
      b = static_cast<std::uint8_t>(lo + lcg.next() % std::uint32_t(hi - lo + 1));
    primitives::sqrIntegral8u32s32s(src.data(), cols, sum.first, sum.step, sq32.first, sq32.step,
                                    cols, rows, SimdLevel::kScalar);
    // The double variant writes a plain sum table too; it goes to a scratch table because sum is
    // already filled by the call above.
    Table<std::int32_t> unused(cols + 1, rows + 1, 0);
    primitives::sqrIntegral8u32s64f(src.data(), cols, unused.first, unused.step, sq64.first,
                                    sq64.step, cols, rows, SimdLevel::kScalar);
  }
  std::vector<std::uint8_t> src;
  Table<std::int32_t> sum;
  Table<std::int32_t> sq32;
  Table<double> sq64;
};

// Moves the table pointers to corner (x0, y0) while keeping the steps, so one pair of tables
// serves many start alignments. The caller must keep x0 + cols + w - 1 and y0 + rows + h - 1
// within the tables.
std::vector<float> variances(Integrals& t, bool wide, int x0, int y0, int cols, int rows, int w,
                             int h, SimdLevel simd, int dst_shift)
{
  Table<float> dst(cols, rows, dst_shift);
  const int status = wide ? primitives::windowVariance32s64f(t.sum.row(y0) + x0, t.sum.step,
                                                             t.sq64.row(y0) + x0, t.sq64.step, cols,
                                                             rows, w, h, dst.first, dst.step, simd)
                          : primitives::windowVariance32s32s(t.sum.row(y0) + x0, t.sum.step,
                                                             t.sq32.row(y0) + x0, t.sq32.step, cols,
                                                             rows, w, h, dst.first, dst.step, simd);
  EXPECT_EQ(status, 0);
  // Rows are packed without their padding, so results from different destination offsets can be
  // compared index by index.
  std::vector<float> out;
  for (int i = 0; i < rows; ++i)
    out.insert(out.end(), dst.row(i), dst.row(i) + cols);
  return out;
}

// Comparing bits rather than values tells 0.0 from -0.0 and lets equal NaNs match.
std::uint32_t bits(float f)
{
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

TEST_P(IntegralKernels, WindowVarianceHasTheReferenceBitsAtEveryAlignment)
{
  const int cols = 45;
  const int rows = 30;
  for (int shift : {0, 1, 2, 3}) {
    Integrals t(cols, rows, 100 + shift, shift);
    for (bool wide : {false, true})
      for (int w : {1, 3, 4, 5, 8, 24})
        for (int x0 : {0, 1, 2, 3, 4, 7})
          for (int n : {1, 3, 4, 5, 8, 9, 13, 23}) {
            // The last window's right corner is column x0 + n - 1 + w, which must not pass column
            // cols. For w 24, x0 0 and n 23 that is column 46 of a table ending at 45, so the case
            // is skipped.
            if (x0 + n + w > cols + 1)
              continue;
            SCOPED_TRACE(testing::Message() << "shift " << shift << " wide " << wide << " w " << w
                                            << " x0 " << x0 << " n " << n);
            const int h = 3;
            const int y0 = 2;
            // With 30 source rows there are 30 + 1 - 3 - 2 = 26 window rows; the last starts at
            // table row 27 and has its lower corners in row 30, the table's last.
            const auto want =
                variances(t, wide, x0, y0, n, rows + 1 - h - y0, w, h, SimdLevel::kScalar, 0);
            const auto got = variances(t, wide, x0, y0, n, rows + 1 - h - y0, w, h, GetParam(),
                                       (shift + x0) % 4);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t k = 0; k < got.size(); ++k)
              ASSERT_EQ(bits(got[k]), bits(want[k])) << k;
            // And the reference against the variance in double.
            for (int i = 0; i < rows + 1 - h - y0; ++i)
              for (int j = 0; j < n; ++j) {
                double s = 0.0;
                double q = 0.0;
                for (int v = 0; v < h; ++v)
                  for (int u = 0; u < w; ++u) {
                    // A bordered table's corner (x, y) sums the pixels left of and above it, so a
                    // window starting there begins at source pixel (x, y) with no offset.
                    const double p = t.src[std::size_t(y0 + i + v) * cols + (x0 + j + u)];
                    s += p;
                    q += p * p;
                  }
                const double m = s / (w * h);
                // The tolerance scales with the mean square, since that is what gets rounded
                // before the subtraction. For a mean square of 65025 it is about 0.031.
                ASSERT_NEAR(want[std::size_t(i) * n + j], q / (w * h) - m * m,
                            8.0 * std::ldexp(q / (w * h), -24) + 1e-6);
              }
          }
  }
}

TEST_P(IntegralKernels, FlatWindowsKeepTheirSign)
{
  // Near-flat windows give tiny values of either sign; every level must keep them exactly,
  // including negative ones.
  Integrals t(40, 12, 5, 0, 200, 201);
  // The source holds just 200 and 201, so a true variance is at most 0.25 while the mean square is
  // at least 40000, where neighbouring floats are 1/256 apart. The subtraction cancels nearly
  // everything, and any change in the order of roundings shows in the result.
  const auto want = variances(t, false, 0, 0, 30, 6, 7, 6, SimdLevel::kScalar, 0);
  const auto got = variances(t, false, 0, 0, 30, 6, 7, 6, GetParam(), 1);
  for (std::size_t k = 0; k < got.size(); ++k)
    ASSERT_EQ(bits(got[k]), bits(want[k])) << k;
}

TEST_P(IntegralKernels, Refusals)
{
  // Each call below spoils one argument and leaves the others usable, so the returned status can
  // be tied to that argument.
  Integrals t(8, 8, 1, 0);
  float out[64];
  EXPECT_EQ(primitives::windowVariance32s32s(t.sum.first, t.sum.step, t.sq32.first, t.sq32.step, 0,
                                             2, 3, 3, out, 32, GetParam()),
            primitives::kStatusSizeError);
  EXPECT_EQ(primitives::windowVariance32s64f(t.sum.first, t.sum.step, t.sq64.first, t.sq64.step, 2,
                                             2, 0, 3, out, 32, GetParam()),
            primitives::kStatusBadArgument);
  EXPECT_EQ(primitives::windowVariance32s32s(nullptr, t.sum.step, t.sq32.first, t.sq32.step, 2, 2,
                                             3, 3, out, 32, GetParam()),
            primitives::kStatusNullPointer);
  EXPECT_EQ(primitives::sqrIntegral8u32s32s(t.src.data(), 8, t.sum.first, t.sum.step, t.sq32.first,
                                            t.sq32.step, 0, 8, GetParam()),
            primitives::kStatusSizeError);
}

// The scalar level is listed too: it is then compared with itself at other destination offsets.
INSTANTIATE_TEST_SUITE_P(Levels, IntegralKernels,
                         testing::Values(ov::image::primitives::SimdLevel::kScalar,
                                         ov::image::primitives::SimdLevel::kSse2,
                                         ov::image::primitives::SimdLevel::kAvx2),
                         posekit::test::simdLevelName);

} // namespace integral_kernels_test
