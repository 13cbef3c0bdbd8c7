/*
 * Checks nccCorrelationMap, which writes a map of correlation values and its transform chain,
 * against the scalar kernels run by twinMap on the clipped search rectangle. The accepted cases
 * compare size, values and chain. The refused ones compare the status and confirm that a filled
 * map keeps its size, a sampled value and its chain. A last case checks that a caller's workspace
 * and a null one lead to the same result.
 */
#include "posekit/imagetransform/NccKernels.h"
#include "posekit/imagetransform/NccMatch.h"
#include "posekit/imagetransform/tests/NccTestSupport.h"

#include "posekit/image/HomographyTransform.h"

#include <gtest/gtest.h>

#include <string>

namespace ncc_correlation_map_test {

using namespace ov::image;
using namespace ov::image::ops::stats;
using ov::geom::iRect2D;
using ov::vector::dVector2;
using ov::vector::iVector2;
using posekit::test::Gray32f;
using posekit::test::Gray8;
using posekit::test::mapAt;
using posekit::test::randomImage;

Gray32f twinMap(const Gray8& src, const iRect2D& roi, const Gray8& tpl, const iRect2D& tpl_roi)
{
  NccWorkspace workspace;
  // The kernel must be filled before the map call reads it from the workspace. EXPECT is used
  // because ASSERT cannot appear in a function that returns a value.
  EXPECT_EQ(nccKernelMxN_scalar(tpl, dVector2(0, 0), tpl_roi, workspace.kernel), 0);
  Gray32f map;
  nccMxN_scalar(src, roi, workspace, map, true);
  return map;
}

void expectSameValues(const Gray32f& actual, const Gray32f& expected)
{
  ASSERT_EQ(actual.size(), expected.size());
  for (int v = 0; v < actual.rows(); ++v)
    for (int u = 0; u < actual.cols(); ++u)
      ASSERT_EQ(mapAt(actual, u, v), mapAt(expected, u, v)) << u << ", " << v;
}

TEST(NccCorrelationMap, ExactSizeAndTheChainOfTheTemplateCentre)
{
  auto src = randomImage(60, 50, 1);
  // Gives the source a step of its own, so a map chain started from nothing would differ.
  src->appendTransform(coords::HomographyTransform(dVector2(2, 2), dVector2(1, 1)), false);
  const auto tpl = randomImage(12, 12, 2);
  struct Case
  {
    const char* what;
    iRect2D search, tpl_roi;
    iVector2 map_size;
    dVector2 translation; // of the map's pixels from the source's
  };
  // After clipping, a map has search - template + 1 places per direction, and its translation is
  // minus the clipped origin minus (template - 1) / 2 rounded down. For the 8 x 6 template that is
  // 30 - 8 + 1 = 23 columns and -(5 + 3) = -8. At the far edges 20 columns remain, giving 20 - 10
  // + 1 = 11 and -(40 + 4) = -44.
  const Case cases[] = {
      {"odd template", {5, 7, 30, 20}, {1, 2, 9, 9}, {22, 12}, {-9, -11}},
      {"even template drops the half pixel", {5, 7, 30, 20}, {0, 0, 8, 6}, {23, 15}, {-8, -9}},
      {"search clipped to the source", {-3, -2, 30, 20}, {1, 2, 9, 9}, {19, 10}, {-4, -4}},
      {"clipped at the far edges", {40, 35, 30, 20}, {0, 0, 10, 7}, {11, 9}, {-44, -38}},
  };
  const auto ws = makeNccWorkspace();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Gray32f map(iVector2(100, 90)); // larger than needed
    ASSERT_EQ(nccCorrelationMap(*src, c.search, *tpl, c.tpl_roi, map, ws.get()), 0);
    EXPECT_EQ(map.size(), c.map_size);
    iRect2D clipped = c.search;
    clipped.intersect(src->rect());
    expectSameValues(map, twinMap(*src, clipped, *tpl, c.tpl_roi));

    Gray32f expected;
    expected.setImageTransformChain(src->transformChain());
    expected.appendTransform(coords::HomographyTransform(dVector2(1, 1), c.translation), true);
    EXPECT_TRUE(map.transformChain() == expected.transformChain());
    const dVector2 lens(3.25, -1.5);
    EXPECT_EQ(map.transformChain().p_from_l(lens),
              src->transformChain().p_from_l(lens) + c.translation);
  }
}

TEST(NccCorrelationMap, RefusalsLeaveTheMapAlone)
{
  const auto src = randomImage(60, 50, 3);
  const auto tpl = randomImage(12, 12, 4);
  Gray8 flat(iVector2(9, 9));
  posekit::test::fillWith(flat, [](int, int) { return 128; });
  struct Case
  {
    const char* what;
    iRect2D search;
    const Gray8* tpl;
    iRect2D tpl_roi;
    int status;
  };
  // Clipping the first search leaves 10 x 20 pixels, enough for a 9 x 9 template, and the call
  // still returns 1. The second template area ends at 5 + 9 = 14 in a 12 x 12 image.
  const Case cases[] = {
      {"probe outside, search partly inside", {-20, 0, 30, 20}, tpl.get(), {0, 0, 9, 9}, 1},
      {"template area outside its image", {5, 5, 30, 20}, tpl.get(), {5, 5, 9, 9}, 1},
      {"search narrower than the template", {5, 5, 8, 20}, tpl.get(), {0, 0, 9, 9}, 1},
      {"empty search", {5, 5, 0, 0}, tpl.get(), {0, 0, 9, 9}, 1},
      {"flat template", {5, 5, 30, 20}, &flat, {0, 0, 9, 9}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Gray32f map(iVector2(3, 2));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        map.pixelAt(x, y).set(float(x + 10 * y));
    map.appendTransform(coords::HomographyTransform(dVector2(3, 3), dVector2(0, 0)), false);
    const auto chain = map.transformChain();
    EXPECT_EQ(nccCorrelationMap(*src, c.search, *c.tpl, c.tpl_roi, map, nullptr), c.status);
    EXPECT_EQ(map.size(), iVector2(3, 2));
    // Pixel (2, 1) was filled with 2 + 10 * 1.
    EXPECT_EQ(mapAt(map, 2, 1), 12.0f);
    EXPECT_TRUE(map.transformChain() == chain);
  }
}

TEST(NccCorrelationMap, NullWorkspaceGivesTheSameMap)
{
  const auto src = randomImage(70, 40, 5);
  const auto tpl = randomImage(9, 9, 6);
  NccWorkspace ws;
  Gray32f with, without;
  ASSERT_EQ(nccCorrelationMap(*src, iRect2D(4, 4, 50, 30), *tpl, tpl->rect(), with, &ws), 0);
  ASSERT_EQ(nccCorrelationMap(*src, iRect2D(4, 4, 50, 30), *tpl, tpl->rect(), without, nullptr), 0);
  // Shows that the caller's workspace was really used and not replaced by a temporary one.
  EXPECT_EQ(ws.kernel.cols, 9);
  expectSameValues(without, with);
  EXPECT_TRUE(without.transformChain() == with.transformChain());
}

} // namespace ncc_correlation_map_test
