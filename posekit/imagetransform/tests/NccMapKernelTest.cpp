/*
 * Compares the vector kernels that compute a correlation map with the scalar twin, value for
 * value. Typed tests run the same bodies for several trait structs, which name a kernel, its
 * template widths, a large template shape, whether the processor can run it and the height of its
 * row ring. mapBy prepares the template in a fresh workspace before running the map kernel, an
 * order the kernels insist on. The twin itself is held to directNcc and to exact values of 1 and
 * -1. Further cases cover memory reuse, reads at the source's end, preconditions and the choice of
 * kernel.
 */
#include "posekit/imagetransform/NccKernels.h"
#include "posekit/imagetransform/tests/NccTestSupport.h"

#include "posekit/foundation/CpuInfo.h"
#include "posekit/image/tests/ImageTypeTestSupport.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace ncc_map_kernel_test {

using namespace ov::image;
using namespace ov::image::ops::stats;
using ov::geom::iRect2D;
using ov::vector::dVector2;
using ov::vector::iVector2;
using posekit::test::cut;
using posekit::test::directNcc;
using posekit::test::Gray32f;
using posekit::test::Gray8;
using posekit::test::mapAt;
using posekit::test::randomImage;

bool hasSsse3()
{
  return ov::platform::cpuInfo()->hasFeature(ov::platform::CpuInfo::SSSE3);
}

// The map of tpl_roi over roi computed by kernel, with a fresh workspace and an exact size.
Gray32f mapBy(NccMapKernel kernel, const Gray8& src, const iRect2D& roi, const Gray8& tpl,
              const iRect2D& tpl_roi)
{
  NccWorkspace workspace;
  // The twin and the vector kernels read the same prepared layout, so one preparation serves them
  // all. A refused template shows up here as a nonzero status.
  EXPECT_EQ(nccKernelDispatch(tpl, dVector2(0, 0), tpl_roi, workspace.kernel), 0);
  Gray32f map;
  kernel(src, roi, workspace, map, true);
  return map;
}

Gray32f twinMap(const Gray8& src, const iRect2D& roi, const Gray8& tpl, const iRect2D& tpl_roi)
{
  return mapBy(&nccMxN_scalar, src, roi, tpl, tpl_roi);
}

// Equal maps, value for value, none of them NaN or outside [-1, 1].
void expectSameMap(const Gray32f& actual, const Gray32f& expected)
{
  ASSERT_EQ(actual.size(), expected.size());
  for (int v = 0; v < actual.rows(); ++v)
    for (int u = 0; u < actual.cols(); ++u) {
      const float a = mapAt(actual, u, v);
      // NaN fails here too, since comparisons with it are false. The next check has no tolerance,
      // so the vector kernels must arrive at the very float the twin does.
      ASSERT_TRUE(std::fabs(a) <= 1.0f) << a << " at " << u << ", " << v;
      ASSERT_EQ(a, mapAt(expected, u, v)) << "at " << u << ", " << v;
    }
}

// The vector kernels, each with the template widths it serves and a template shape large
// enough for sums of squares and products past 2^31 on a bright texture.
struct Ncc8
{
  static constexpr NccMapKernel kernel = &ncc8xN_sse2;
  static std::vector<int> widths() { return {8}; }
  // 40,000 pixels of at least 250 give a sum of squares of 2,500,000,000 or more, above 2^31, and
  // stay under the 65536 pixels at which a template is refused.
  static iVector2 largeTemplate() { return {8, 5000}; }
  static bool available() { return true; }
  // Expected rows in the workspace's row ring for a template of that many rows.
  static int ringRows(int rows) { return rows; }
};
struct Ncc9
{
  static constexpr NccMapKernel kernel = &ncc9xN_sse2;
  static std::vector<int> widths() { return {9}; }
  static iVector2 largeTemplate() { return {9, 4500}; }
  static bool available() { return true; }
  static int ringRows(int rows) { return rows; }
};
struct Ncc9Ssse3
{
  static constexpr NccMapKernel kernel = &ncc9xN_ssse3;
  static std::vector<int> widths() { return {9}; }
  static iVector2 largeTemplate() { return {9, 4500}; }
  static bool available() { return hasSsse3(); }
  // This kernel's ring has one row more than the template, which also lets the dispatch test
  // recognise it.
  static int ringRows(int rows) { return rows + 1; }
};
struct NccMxN
{
  static constexpr NccMapKernel kernel = &nccMxN_sse2;
  static std::vector<int> widths()
  {
    std::vector<int> w;
    for (int i = 1; i <= 20; ++i)
      w.push_back(i);
    return w;
  }
  // 34,200 pixels of 250 would give 2,137,500,000, just short of 2^31. The random mix up to 255
  // has to take the sum past it, so the test asserts that before relying on it.
  static iVector2 largeTemplate() { return {190, 180}; }
  static bool available() { return true; }
  static int ringRows(int rows) { return rows; }
};

template <class K> class NccMapKernelTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Skipping in SetUp keeps the test body from running, so a processor without SSSE3 does not
    // meet instructions it cannot execute.
    if (!K::available())
      GTEST_SKIP() << "the processor has no SSSE3";
  }
};
using Kernels = ::testing::Types<Ncc8, Ncc9, Ncc9Ssse3, NccMxN>;
TYPED_TEST_SUITE(NccMapKernelTest, Kernels);

TYPED_TEST(NccMapKernelTest, GivesTheTwinsMapOnRandomSources)
{
  const auto src = randomImage(75, 40, 1);
  const auto tpl = randomImage(24, 12, 2);
  for (int cols : TypeParam::widths())
    for (int rows : {1, 2, 5})
      // Rectangles exactly the template's width, one to two groups of eight wider, wider than
      // one 16-pixel load, and away from the image's origin.
      for (int extra : {0, 1, 7, 8, 9, 23, 50})
        for (const iVector2& corner : {iVector2(0, 0), iVector2(3, 5)}) {
          if (cols * rows == 1)
            continue; // one pixel is always flat
          SCOPED_TRACE("template " + std::to_string(cols) + " x " + std::to_string(rows) +
                       ", rectangle " + std::to_string(cols + extra) + " wide at " +
                       std::to_string(corner.x()));
          // The template fits at extra + 1 places across and 6 + 1 down. The widest rectangle ends
          // at 3 + 20 + 50 = 73, inside the source's 75 columns.
          const iRect2D roi(corner, iVector2(cols + extra, rows + 6));
          const iRect2D tpl_roi(2, 1, cols, rows);
          const Gray32f map = mapBy(TypeParam::kernel, *src, roi, *tpl, tpl_roi);
          EXPECT_EQ(map.size(), iVector2(extra + 1, 7));
          expectSameMap(map, twinMap(*src, roi, *tpl, tpl_roi));
        }
}

TYPED_TEST(NccMapKernelTest, ExactOnBrightTexturesWhere32BitSumsWouldWrap)
{
  const iVector2 size = TypeParam::largeTemplate();
  const auto src = randomImage(size.x() + 20, size.y() + 6, 9, 250, 255);
  const iRect2D tpl_roi(iVector2(7, 3), size);
  // The template is a piece of the source itself, so place (7, 3) must give exactly 1 even with
  // sums this large.
  const auto tpl = cut(*src, tpl_roi);
  NccKernel kernel;
  // This kernel is not used for the map; it confirms the premise that the sum of squares no longer
  // fits a signed 32-bit integer.
  ASSERT_EQ(nccKernelMxN_scalar(*tpl, dVector2(0, 0), tpl->rect(), kernel), 0);
  ASSERT_GT(kernel.sum_squares, std::numeric_limits<std::int32_t>::max());
  const Gray32f map = mapBy(TypeParam::kernel, *src, src->rect(), *tpl, tpl->rect());
  expectSameMap(map, twinMap(*src, src->rect(), *tpl, tpl->rect()));
  EXPECT_EQ(mapAt(map, 7, 3), 1.0f);
  // The places include (20, 6), the last of the 21 x 7 map. directNcc is consulted as well because
  // the twin and a vector kernel could share an error.
  for (const iVector2& at : {iVector2(0, 0), iVector2(8, 3), iVector2(20, 6)})
    EXPECT_NEAR(mapAt(map, at.x(), at.y()), directNcc(*src, at.x(), at.y(), *tpl, tpl->rect()),
                1e-6);
}

TYPED_TEST(NccMapKernelTest, BrightFlatWindowsGiveZeroAndNearlyFlatOnesNoNaN)
{
  const int cols = TypeParam::widths().back();
  // Left: flat 255; middle: 254 with a sparse 255; right: texture.
  Gray8 src(iVector2(3 * cols + 30, 20));
  posekit::test::PixelSource noise(4);
  posekit::test::fillWith(src, [&](int x, int y) {
    if (x < cols + 10)
      return 255;
    if (x < 2 * cols + 20)
      return (x * 7 + y * 3) % 23 == 0 ? 255 : 254;
    return int(noise.next());
  });
  const auto tpl = randomImage(cols, 6, 5, 100, 255);
  const Gray32f map = mapBy(TypeParam::kernel, src, src.rect(), *tpl, tpl->rect());
  expectSameMap(map, twinMap(src, src.rect(), *tpl, tpl->rect()));
  // A flat window has no spread to divide by, and the kernels must give exactly 0 there, not the
  // NaN of a division by zero.
  for (int v = 0; v < map.rows(); ++v)
    for (int u = 0; u + cols <= cols + 10; ++u)
      ASSERT_EQ(mapAt(map, u, v), 0.0f) << u << ", " << v;
  for (int v = 0; v < map.rows(); ++v)
    for (int u = cols + 10; u + cols <= 2 * cols + 20; ++u)
      ASSERT_NEAR(mapAt(map, u, v), directNcc(src, u, v, *tpl, tpl->rect()), 1e-6);
}

TYPED_TEST(NccMapKernelTest, ReadsNothingPastTheSource)
{
  // A rectangle ending on the source's last row and column, in memory that ends there.
  for (int cols : {TypeParam::widths().front(), TypeParam::widths().back()}) {
    SCOPED_TRACE(cols);
    const auto pixels = randomImage(cols + 13, 9, 8);
    const auto tight = posekit::test::tightImage(*pixels);
    const auto tpl = randomImage(cols, 3, 6);
    // Ends at column 2 + cols + 11 = cols + 13 and row 1 + 8 = 9, the source's full extent. The
    // twin reads the ordinary image, so its map is the reference.
    const iRect2D roi(2, 1, cols + 11, 8);
    expectSameMap(mapBy(TypeParam::kernel, *tight, roi, *tpl, tpl->rect()),
                  twinMap(*pixels, roi, *tpl, tpl->rect()));
  }
}

TYPED_TEST(NccMapKernelTest, WarmWorkspaceKeepsItsMemoryAndExactSizeShrinksTheMap)
{
  const int cols = TypeParam::widths().back();
  const auto src = randomImage(cols + 40, 30, 12);
  const auto tpl = randomImage(cols, 5, 13);
  NccWorkspace ws;
  ASSERT_EQ(nccKernelDispatch(*tpl, dVector2(0, 0), tpl->rect(), ws.kernel), 0);
  // The first run sizes the images of the workspace: the map gets (cols + 40) - cols + 1 = 41
  // columns and 30 - 5 + 1 = 26 rows.
  TypeParam::kernel(*src, src->rect(), ws, ws.result_map, false);
  const iVector2 big(41, 26);
  EXPECT_EQ(ws.result_map.size(), big);
  EXPECT_EQ(ws.row_ring.rows(), TypeParam::ringRows(5));

  auto memory = [&] {
    return std::vector<const void*>{ws.row_ring.rowPointer(0), ws.window_sums.rowPointer(0),
                                    ws.window_sums_squares.rowPointer(0),
                                    ws.result_map.rowPointer(0)};
  };
  const auto before = memory();
  const iRect2D smaller(3, 2, cols + 10, 12);
  // Created after the first run, so the allocations made there are not recorded and an event can
  // come only from the second.
  posekit::test::EventRecorder events;
  TypeParam::kernel(*src, smaller, ws, ws.result_map, false);
  EXPECT_TRUE(events.events().empty()) << "a warm workspace resized an image";
  EXPECT_EQ(memory(), before);
  EXPECT_EQ(ws.result_map.size(), big); // values outside 11 x 8 are stale
  const Gray32f twin = twinMap(*src, smaller, *tpl, tpl->rect());
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 11; ++u)
      ASSERT_EQ(mapAt(ws.result_map, u, v), mapAt(twin, u, v));

  // Passing true trims the map to this rectangle's 11 x 8 places.
  TypeParam::kernel(*src, smaller, ws, ws.result_map, true);
  EXPECT_EQ(ws.result_map.size(), iVector2(11, 8));
}

TYPED_TEST(NccMapKernelTest, Preconditions)
{
  const int cols = TypeParam::widths().front();
  const auto src = randomImage(30, 20, 1);
  const auto tpl = randomImage(cols, 4, 2);
  NccWorkspace ws;
  Gray32f map;
  using posekit::test::failureOf;
  using posekit::test::preconditionText;
  // Has to come before the preparation below, while the new workspace still has a kernel without
  // size.
  EXPECT_EQ(failureOf([&] { TypeParam::kernel(*src, src->rect(), ws, map, false); }).message,
            preconditionText("workspace.kernel.cols > 0 && workspace.kernel.rows > 0"));
  ASSERT_EQ(nccKernelDispatch(*tpl, dVector2(0, 0), tpl->rect(), ws.kernel), 0);
  // The rectangle ends at 30 - cols + cols + 1 = 31 in a source of 30 columns.
  EXPECT_EQ(failureOf([&] {
              TypeParam::kernel(*src, iRect2D(30 - cols, 0, cols + 1, 5), ws, map, false);
            }).message,
            preconditionText("src_roi.isInside(src.rect())"));
  // Wide enough, but its three rows are fewer than the template's four.
  EXPECT_EQ(
      failureOf([&] { TypeParam::kernel(*src, iRect2D(0, 0, cols, 3), ws, map, false); }).message,
      preconditionText("src_roi.cols() >= workspace.kernel.cols && "
                       "src_roi.rows() >= workspace.kernel.rows"));
  // The refusals came before the map was given a size.
  EXPECT_TRUE(map.rect().isEmpty());
}

TEST(NccMapKernel, TwinFollowsTheFormula)
{
  const auto src = randomImage(40, 20, 31);
  for (const iVector2& size : {iVector2(1, 3), iVector2(3, 7), iVector2(8, 8), iVector2(13, 4)}) {
    SCOPED_TRACE(size.x());
    const auto tpl = randomImage(size.x() + 2, size.y() + 1, 32);
    const iRect2D tpl_roi(iVector2(1, 1), size);
    const Gray32f map = twinMap(*src, src->rect(), *tpl, tpl_roi);
    ASSERT_EQ(map.size(), iVector2(41 - size.x(), 21 - size.y()));
    for (int v = 0; v < map.rows(); ++v)
      for (int u = 0; u < map.cols(); ++u)
        ASSERT_NEAR(mapAt(map, u, v), directNcc(*src, u, v, *tpl, tpl_roi), 1e-6);
  }
  // The template itself correlates to exactly 1, its negative to exactly −1.
  const iRect2D at(11, 6, 9, 5);
  const auto tpl = cut(*src, at);
  // 255 - p turns each deviation from the mean into its opposite and leaves the spread alone, so
  // the correlation changes sign and nothing else.
  Gray8 negative(tpl->size());
  posekit::test::fillWith(negative, [&](int x, int y) { return 255 - tpl->rowPointer(y)[x]; });
  EXPECT_EQ(mapAt(twinMap(*src, src->rect(), *tpl, tpl->rect()), 11, 6), 1.0f);
  EXPECT_EQ(mapAt(twinMap(*src, src->rect(), negative, negative.rect()), 11, 6), -1.0f);
}

TEST(NccMapKernel, ChoiceByWidthAndProcessor)
{
  struct Case
  {
    int cols;
    bool sse2, ssse3;
    NccMapKernel kernel;
  };
  // In these cases SSSE3 matters for width 9 alone, and without SSE2 the scalar kernel is chosen
  // even for widths 8 and 9.
  const Case cases[] = {
      {8, true, true, &ncc8xN_sse2},     {8, true, false, &ncc8xN_sse2},
      {9, true, true, &ncc9xN_ssse3},    {9, true, false, &ncc9xN_sse2},
      {1, true, true, &nccMxN_sse2},     {7, true, true, &nccMxN_sse2},
      {10, true, true, &nccMxN_sse2},    {8, false, false, &nccMxN_scalar},
      {9, false, false, &nccMxN_scalar}, {12, false, false, &nccMxN_scalar},
  };
  for (const Case& c : cases)
    EXPECT_EQ(selectNccMapKernel(c.cols, c.sse2, c.ssse3), c.kernel)
        << c.cols << " " << c.sse2 << " " << c.ssse3;

  // On this processor: the SSSE3 kernel, seen by its taller ring, when there is SSSE3.
  const auto src = randomImage(30, 20, 1);
  const auto tpl = randomImage(9, 4, 2);
  NccWorkspace ws;
  ASSERT_EQ(nccKernelDispatch(*tpl, dVector2(0, 0), tpl->rect(), ws.kernel), 0);
  nccDispatch(*src, src->rect(), ws, ws.result_map, true);
  // Four template rows give a ring of four, or of five when the SSSE3 kernel ran.
  EXPECT_EQ(ws.row_ring.rows(), hasSsse3() ? 5 : 4);
  expectSameMap(ws.result_map, twinMap(*src, src->rect(), *tpl, tpl->rect()));
}

} // namespace ncc_map_kernel_test
