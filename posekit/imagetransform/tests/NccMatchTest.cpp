/*
 * Checks nccMatch, which finds a template inside a search area of an 8-bit image, and
 * fitQuadraticPeak, which refines a peak of a correlation map to a fraction of a pixel. Most
 * templates are cut from the source or drawn, so the right position follows from arithmetic. Match
 * status is 0 for success, 1 for areas that do not fit, 2 for a flat template and 3 for a peak
 * that could not be refined; fitQuadraticPeak has codes of its own. A workspace passed to several
 * calls keeps the kernel and the map between them, and some tests read those back; nullptr does
 * without one.
 */
#include "posekit/imagetransform/NccKernels.h"
#include "posekit/imagetransform/NccMatch.h"
#include "posekit/imagetransform/tests/NccTestSupport.h"

#include "posekit/image/tests/ImageTypeTestSupport.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace ncc_match_test {

using namespace ov::image;
using namespace ov::image::ops::stats;
using ov::geom::iRect2D;
using ov::vector::dVector2;
using ov::vector::iVector2;
using posekit::test::cut;
using posekit::test::Gray32f;
using posekit::test::Gray8;
using posekit::test::mapAt;
using posekit::test::randomImage;

// The six numbers differ, so a call that wrote one element, or moved them about, breaks the
// comparison.
constexpr std::array<double, 6> kUntouched{11, 12, 13, 14, 15, 16};

// A record whose every field shows whether a call wrote it.
NccMatchResult sentinel()
{
  NccMatchResult r;
  // No number repeats, so swapped fields or a swapped x and y show up too. A score of -105 lies
  // far outside the -1 to 1 of a correlation.
  r.position = dVector2(-101, -102);
  r.offset = dVector2(-103, -104);
  r.score = -105.0f;
  r.coefficients = kUntouched;
  r.pixel_position = dVector2(-106, -107);
  r.status = -1;
  return r;
}

// Holds for a record that began as sentinel(): it builds a second one and compares them. Exact
// equality is right because an unwritten double keeps its value.
void expectOnlyStatusWritten(const NccMatchResult& r, int status)
{
  const NccMatchResult s = sentinel();
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.position, s.position);
  EXPECT_EQ(r.offset, s.offset);
  EXPECT_EQ(r.score, s.score);
  EXPECT_EQ(r.coefficients, s.coefficients);
  EXPECT_EQ(r.pixel_position, s.pixel_position);
}

// Whole numbers are pixel centres: 9 pixels give 4, 8 pixels give 3.5. Dividing by 2.0 keeps the
// half that integer division would drop.
dVector2 middle(const iVector2& size)
{
  return dVector2((size.x() - 1) / 2.0, (size.y() - 1) / 2.0);
}

TEST(NccMatch, FindsTemplatesCutFromTheSourceAtTheirCentre)
{
  const auto src = randomImage(90, 70, 1);
  struct Case
  {
    iVector2 size;
    iVector2 corner; // where it is cut
    dVector2 search_centre;
  };
  // Odd, even and mixed sizes, down to a single column. The 8 x 8 template cut at (41, 33) has its
  // centre at (44.5, 36.5) and is searched for around (44, 36).
  const Case cases[] = {
      {{9, 9}, {30, 20}, {33.0, 25.0}},  {{8, 8}, {41, 33}, {44.0, 36.0}},
      {{7, 10}, {12, 40}, {17.5, 44.0}}, {{12, 5}, {60, 9}, {64.0, 13.0}},
      {{1, 6}, {5, 5}, {6.0, 9.0}},      {{21, 14}, {50, 40}, {62.0, 45.0}},
  };
  const auto ws = makeNccWorkspace();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.x()) + " x " + std::to_string(c.size.y()));
    const auto tpl = cut(*src, iRect2D(c.corner, c.size));
    NccMatchResult result = sentinel();
    ASSERT_EQ(nccMatch(*src, iVector2(32, 32), *tpl, c.size, c.search_centre, middle(c.size),
                       result, false, ws),
              0);
    // Where the template's centre lies: a half pixel for an even size.
    const dVector2 expected = dVector2(c.corner.x(), c.corner.y()) + middle(c.size);
    EXPECT_EQ(result.pixel_position, expected);
    // Without refinement the position repeats the whole-pixel result, the offset is zero and the
    // coefficients stay unwritten.
    EXPECT_EQ(result.position, expected);
    EXPECT_EQ(result.score, 1.0f);
    EXPECT_EQ(result.offset, dVector2(0, 0));
    EXPECT_EQ(result.coefficients, kUntouched);
    EXPECT_EQ(result.status, 0);
  }
}

// What rounding the template's corner takes away has to come back in the reported position. The
// cut at (20, 15) is centred on (24, 19), so centre (4.5, 4) reports (24.5, 19) and centre (3.5,
// 4.5) reports (23.5, 19.5).
TEST(NccMatch, HalfPixelTemplateCentreShiftsEveryPosition)
{
  const auto src = randomImage(60, 50, 2);
  const auto tpl = cut(*src, iRect2D(20, 15, 9, 9));
  // (4.5, 4) puts the corner at 0.5, rounded half to even to 0: a residual of +0.5; (3.5, 4.5)
  // rounds -0.5 to 0 and 0.5 to 0: residuals (-0.5, +0.5).
  struct Case
  {
    dVector2 centre;
    dVector2 shift;
  };
  for (const Case& c : {Case{{4.5, 4.0}, {0.5, 0.0}}, Case{{3.5, 4.5}, {-0.5, 0.5}}}) {
    NccMatchResult result;
    ASSERT_EQ(nccMatch(*src, iVector2(20, 20), *tpl, iVector2(9, 9), dVector2(25, 18), c.centre,
                       result, false, nullptr),
              0);
    EXPECT_EQ(result.pixel_position, dVector2(24.0, 19.0) + c.shift);
    EXPECT_EQ(result.position, result.pixel_position);
  }
}

TEST(NccMatch, StatusOneForAreasOutsideTheirImagesOrTooSmall)
{
  const auto src = randomImage(50, 40, 3);
  const auto tpl = randomImage(12, 12, 4);
  struct Case
  {
    const char* what;
    iVector2 search_size;
    dVector2 search_centre;
    iVector2 template_size;
    dVector2 template_centre;
  };
  // The source is 50 x 40 and the template image 12 x 12. A 9-wide window centred on x = 3 begins
  // at -1, one centred on row 37 ends at 41 where the last row is 39, and a template area centred
  // on column 8 ends at 12 where the last is 11. The two size cases make one side of the search
  // area a pixel shorter than the template's.
  const Case cases[] = {
      {"probe past the left edge, search area partly inside", {30, 30}, {3, 20}, {9, 9}, {5, 5}},
      {"probe past the bottom edge", {30, 30}, {25, 37}, {9, 9}, {5, 5}},
      {"template area past its image", {20, 20}, {25, 20}, {9, 9}, {8, 5}},
      {"template area left of its image", {20, 20}, {25, 20}, {9, 9}, {3, 5}},
      {"search narrower than the template", {8, 20}, {25, 20}, {9, 9}, {5, 5}},
      {"search lower than the template", {20, 6}, {25, 20}, {9, 7}, {5, 5}},
      {"empty template", {20, 20}, {25, 20}, {0, 9}, {5, 5}},
  };
  const auto ws = makeNccWorkspace();
  // A kernel from an earlier call, which a refused call leaves alone.
  NccMatchResult first;
  ASSERT_EQ(nccMatch(*src, iVector2(20, 20), *tpl, iVector2(5, 3), dVector2(20, 20), dVector2(5, 5),
                     first, false, ws),
            0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NccMatchResult result = sentinel();
    EXPECT_EQ(nccMatch(*src, c.search_size, *tpl, c.template_size, c.search_centre,
                       c.template_centre, result, true, ws),
              1);
    expectOnlyStatusWritten(result, 1);
    // A refusal has to come before the kernel is rebuilt, so the 5 x 3 one of the first call is
    // still there.
    EXPECT_EQ(ws->kernel.cols, 5);
    EXPECT_EQ(ws->kernel.rows, 3);
  }
}

// Equal pixels have no variance: for 81 pixels of value v, 81 * 81vv - (81v)(81v) is 0, and the
// correlation would divide by zero. The value 77 shows that this is about equal pixels and not
// just black or white ones.
TEST(NccMatch, StatusTwoForFlatTemplates)
{
  const auto src = randomImage(50, 40, 3);
  for (int value : {0, 77, 255}) {
    SCOPED_TRACE(value);
    Gray8 tpl(iVector2(9, 9));
    posekit::test::fillWith(tpl, [&](int, int) { return value; });
    NccMatchResult result = sentinel();
    EXPECT_EQ(nccMatch(*src, iVector2(20, 20), tpl, iVector2(9, 9), dVector2(25, 20),
                       dVector2(4, 4), result, true, nullptr),
              2);
    expectOnlyStatusWritten(result, 2);
  }
}

// A smooth bright blob whose maximum lies between pixels, so that a template cut around the
// blob of a pixel-centred copy peaks with a sub-pixel offset.
void drawBlob(Gray8& image, double cx, double cy)
{
  // Values run from 40 far out to 240 at the centre, so nothing is cut off by the 8-bit range and
  // the top of the blob keeps its curvature.
  posekit::test::fillWith(image, [&](int x, int y) {
    const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    return int(std::lround(40.0 + 200.0 * std::exp(-r2 / 30.0)));
  });
}

// The refined result is recomputed here from the map left in the workspace, using the closed
// least-squares formulas for a quadratic over 3 x 3 samples.
TEST(NccMatch, RefinementFollowsTheFittedQuadratic)
{
  Gray8 src(iVector2(60, 50));
  drawBlob(src, 30.3, 24.6);
  Gray8 blob(iVector2(60, 50));
  drawBlob(blob, 30.0, 25.0);
  const auto tpl = cut(blob, iRect2D(24, 19, 13, 13)); // centre (30, 25)
  const auto ws = makeNccWorkspace();
  NccMatchResult result = sentinel();
  ASSERT_EQ(nccMatch(src, iVector2(25, 25), *tpl, iVector2(13, 13), dVector2(31, 24),
                     dVector2(6, 6), result, true, ws),
            0);
  // The blob's centre (30.3, 24.6) is nearest to this pixel; the remaining fraction belongs to the
  // offset.
  EXPECT_EQ(result.pixel_position, dVector2(30.0, 25.0));

  // By hand, from the map around the peak: search rectangle corner (19, 12), map peak at
  // pixel_position - (19 + 6, 12 + 6).
  const int px = 30 - 25, py = 25 - 18;
  // Row index first, with the peak at v[1][1]. A 25-pixel search and a 13-pixel template give a 13
  // x 13 map, so the peak at (5, 7) has neighbours on all sides.
  double v[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      v[r][c] = mapAt(ws->result_map, px - 1 + c, py - 1 + r);
  auto column = [&](int c) { return v[0][c] + v[1][c] + v[2][c]; };
  auto row = [&](int r) { return v[r][0] + v[r][1] + v[r][2]; };
  // Fits A*x*x + B*x*y + C*y*y + D*x + E*y + F with x and y in -1, 0, 1 around the peak. For
  // samples of plain x*x the column sums are 3, 0 and 3, so A = 6 / 6 = 1.
  const double A = (column(0) - 2 * column(1) + column(2)) / 6;
  const double B = (v[0][0] - v[0][2] - v[2][0] + v[2][2]) / 4;
  const double C = (row(0) - 2 * row(1) + row(2)) / 6;
  const double D = (column(2) - column(0)) / 6;
  const double E = (row(2) - row(0)) / 6;
  const double F = (5 * v[1][1] + 2 * (v[0][1] + v[1][0] + v[1][2] + v[2][1]) -
                    (v[0][0] + v[0][2] + v[2][0] + v[2][2])) /
                   9;
  // Zero derivatives mean 2Ax + By = -D and Bx + 2Cy = -E, whose solution divides by d. Negative d
  // together with negative A makes the point a maximum.
  const double d = B * B - 4 * A * C;
  ASSERT_LT(d, -1e-6);
  ASSERT_LT(A, -1e-6);
  const dVector2 offset((2 * C * D - B * E) / d, (2 * A * E - B * D) / d);
  EXPECT_NEAR(result.offset.x(), offset.x(), 1e-10);
  EXPECT_NEAR(result.offset.y(), offset.y(), 1e-10);
  EXPECT_NEAR(result.position.x(), 30.0 + offset.x(), 1e-12);
  EXPECT_NEAR(result.position.y(), 25.0 + offset.y(), 1e-12);
  // The blob moved by (+0.3, -0.4).
  EXPECT_GT(offset.x(), 0.1);
  EXPECT_LT(offset.y(), -0.1);

  // Coefficients in source coordinates: the same quadratic, moved to (t, u).
  const double t = 30.0, u = 25.0;
  // Putting x - t and y - u for x and y leaves A, B and C alone and changes the rest. F grows with
  // the squares of t and u, so the tolerance below scales with the expected number.
  const std::array<double, 6> expected{A,
                                       B,
                                       C,
                                       D - 2 * A * t - B * u,
                                       E - B * t - 2 * C * u,
                                       F + A * t * t + B * t * u + C * u * u - D * t - E * u};
  for (int i = 0; i < 6; ++i)
    EXPECT_NEAR(result.coefficients[i], expected[i], 1e-9 * (1 + std::fabs(expected[i]))) << i;
  // The score is the map's value at the whole-pixel peak, not the height of the fitted surface.
  EXPECT_EQ(result.score, mapAt(ws->result_map, px, py));
}

// Around (30, 20) the search area begins at (20, 10), which puts the template's corner (20, 15) on
// map column 0. Around (25, 13) it begins at (15, 3), which puts it on row 12, the last of 13.
TEST(NccMatch, PeakOnTheMapBorderFailsTheRefinement)
{
  const auto src = randomImage(60, 50, 5);
  const auto tpl = cut(*src, iRect2D(20, 15, 9, 9)); // centre (24, 19)
  // A search area of 21 x 21 gives a 13 x 13 map; the match sits on its first column, then on
  // its last row.
  for (const dVector2& centre : {dVector2(30, 20), dVector2(25, 13)}) {
    NccMatchResult result = sentinel();
    EXPECT_EQ(nccMatch(*src, iVector2(21, 21), *tpl, iVector2(9, 9), centre, dVector2(4, 4), result,
                       true, nullptr),
              3);
    // Unlike status 1 and 2, status 3 still delivers the whole-pixel match, with a zero offset.
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.pixel_position, dVector2(24, 19));
    EXPECT_EQ(result.position, result.pixel_position);
    EXPECT_EQ(result.offset, dVector2(0, 0));
    EXPECT_EQ(result.score, 1.0f);
  }
}

TEST(NccMatch, WarmWorkspaceAllocatesNothing)
{
  const auto src = randomImage(640, 480, 6);
  const auto tpl = cut(*src, iRect2D(300, 200, 9, 9));
  const auto ws = makeNccWorkspace();
  NccMatchResult result;
  ASSERT_EQ(nccMatch(*src, iVector2(32, 32), *tpl, iVector2(9, 9), dVector2(305, 203),
                     dVector2(4, 4), result, true, ws),
            0);
  // Recording starts after the first call, which may allocate. The later calls move the search
  // area but keep both sizes, so the workspace's buffers already fit.
  posekit::test::EventRecorder events;
  for (const dVector2& centre : {dVector2(302, 206), dVector2(310, 200)}) {
    ASSERT_EQ(nccMatch(*src, iVector2(32, 32), *tpl, iVector2(9, 9), centre, dVector2(4, 4), result,
                       true, ws),
              0);
    EXPECT_EQ(result.pixel_position, dVector2(304, 204));
  }
  EXPECT_TRUE(events.events().empty());
}

// The limit is on the area: 256 x 256 is 65536, equal to 2<<15, and breaks the precondition, while
// 255 x 257 is 65535 and passes.
TEST(NccMatch, TemplatesOfSixtyFiveThousandPixelsAreRefused)
{
  const auto src = randomImage(300, 300, 7);
  const auto tpl = randomImage(256, 257, 8);
  NccMatchResult result;
  EXPECT_EQ(posekit::test::failureOf([&] {
              nccMatch(*src, iVector2(260, 260), *tpl, iVector2(256, 256), dVector2(150, 150),
                       dVector2(127.5, 127.5), result, false, nullptr);
            }).message,
            posekit::test::preconditionText("tpl_area<(2<<15)"));
  EXPECT_EQ(nccMatch(*src, iVector2(260, 260), *tpl, iVector2(255, 257), dVector2(150, 150),
                     dVector2(127, 128), result, false, nullptr),
            0);
}

// Reports 0 for a maximum, 1 for a minimum and 3 where there is neither. B*B - 4*A*C tells them
// apart: -1.4375 for the first two cases, 1.5 for the saddle, 0 for the ridge and the flat map.
TEST(FitQuadraticPeak, RecoversSampledQuadratics)
{
  struct Case
  {
    const char* what;
    std::array<double, 6> q; // A, B, C, D, E, F
    int report;
  };
  // Values of eighths, exact in float at every sample.
  const Case cases[] = {
      {"maximum", {-0.5, 0.25, -0.75, 0.125, -0.25, 4.0}, 0},
      {"minimum", {0.5, 0.25, 0.75, 0.125, -0.25, 4.0}, 1},
      {"saddle", {0.5, 0.0, -0.75, 0.125, -0.25, 4.0}, 3},
      {"ridge", {-0.5, 0.0, 0.0, 0.125, -0.25, 4.0}, 3},
      {"flat", {0.0, 0.0, 0.0, 0.0, 0.0, 2.0}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [A, B, C, D, E, F] = c.q;
    Gray32f map(iVector2(6, 5));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) {
        // The origin is the peak pixel handed to the fit, so the coefficients come back relative
        // to it and equal q without a shift.
        const double px = x - 2, py = y - 3;
        map.pixelAt(x, y).set(float(A * px * px + B * px * py + C * py * py + D * px + E * py + F));
      }
    std::array<double, 6> coefficients = kUntouched;
    dVector2 offset(9, 9);
    EXPECT_EQ(fitQuadraticPeak(map, iVector2(6, 5), iVector2(2, 3), coefficients, offset),
              c.report);
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(coefficients[i], c.q[i], 1e-13) << i;
    // This is 0 for the ridge and the flat map, so the division is kept to reports below 2. The
    // maximum gives about (0.087, -0.152).
    const double d = B * B - 4 * A * C;
    const dVector2 expected =
        c.report < 2 ? dVector2((2 * C * D - B * E) / d, (2 * A * E - B * D) / d) : dVector2(0, 0);
    EXPECT_NEAR(offset.x(), expected.x(), 1e-13);
    EXPECT_NEAR(offset.y(), expected.y(), 1e-13);
  }
}

TEST(FitQuadraticPeak, PeakOnTheBorderIsReportedWithoutAFit)
{
  Gray32f map(iVector2(6, 5));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x)
      map.pixelAt(x, y).set(float(-(x - 2) * (x - 2) - (y - 2) * (y - 2)));
  // Within the whole map, and within a smaller top-left part of it.
  struct Case
  {
    iVector2 size, peak;
  };
  // The border is that of the size passed in, not of the image: with size {3, 5} column 2 is the
  // last one, although the map goes on to column 5.
  const Case cases[] = {{{6, 5}, {0, 2}}, {{6, 5}, {5, 2}}, {{6, 5}, {2, 0}},
                        {{6, 5}, {2, 4}}, {{3, 5}, {2, 2}}, {{6, 3}, {2, 2}}};
  for (const Case& c : cases) {
    std::array<double, 6> coefficients = kUntouched;
    dVector2 offset(9, 9);
    EXPECT_EQ(fitQuadraticPeak(map, c.size, c.peak, coefficients, offset), 2);
    // The offset is reset even though no fit is made, while the coefficients are left as they
    // were.
    EXPECT_EQ(offset, dVector2(0, 0));
    EXPECT_EQ(coefficients, kUntouched);
  }
  std::array<double, 6> coefficients{};
  dVector2 offset;
  EXPECT_EQ(fitQuadraticPeak(map, iVector2(6, 5), iVector2(2, 2), coefficients, offset), 0);
  EXPECT_EQ(posekit::test::failureOf([&] {
              fitQuadraticPeak(map, iVector2(7, 5), iVector2(2, 2), coefficients, offset);
            }).message,
            posekit::test::preconditionText("map_size.x() <= map.cols() && map_size.y() <= "
                                            "map.rows()"));
}

} // namespace ncc_match_test
