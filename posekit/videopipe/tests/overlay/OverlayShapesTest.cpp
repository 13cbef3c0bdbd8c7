// The overlay shapes as pictures: where their lines fall for a chain and a scale.

#include "posekit/videopipe/OverlayCircle.h"
#include "posekit/videopipe/OverlayCross.h"
#include "posekit/videopipe/OverlayPolygon.h"
#include "posekit/videopipe/OverlayPolyline.h"
#include "posekit/videopipe/OverlayRect.h"
#include "posekit/videopipe/OverlaySegment.h"
#include "posekit/videopipe/OverlayText.h"

#include "OverlayPicture.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace overlay_shapes_test {

using namespace overlay_testing;
using ov::vector::fVector2;
using videoLib::OverlayCircle;
using videoLib::OverlayCross;
using videoLib::OverlayPolygon;
using videoLib::OverlayPolyline;
using videoLib::OverlayRect;
using videoLib::OverlaySegment;

// The third case adds the translation after the scale: x 5 and 50 become 17 and 107, and y 10
// becomes 2 * 10 + 3 = 23.
TEST(OverlaySegmentTest, EndsAreMappedAndRoundedHalfToEven)
{
  struct Case
  {
    float y;
    double scale, tx, ty;
    int row, left, right;
  };
  // Lens y 20.25 through scale 2 is 40.5, which rounds to 40; 30.75 gives 61.5, so 62.
  for (const Case& c : {Case{20.25f, 2, 0, 0, 40, 10, 100}, Case{30.75f, 2, 0, 0, 62, 10, 100},
                        Case{10.0f, 2, 7, 3, 23, 17, 107}}) {
    const OverlaySegment segment({5.0f, c.y}, {50.0f, c.y}, kGreen, 1.0f);
    const QImage image = paintObject(segment, scalingChain(c.scale, c.tx, c.ty), 1.0f, "_" + std::to_string(c.row));
    // Both ends are painted, so the box is right - left + 1 pixels wide, 91 for x 10 to 100, and
    // one row high.
    EXPECT_EQ(litBox(image), QRect(c.left, c.row, c.right - c.left + 1, 1)) << c.y;
    EXPECT_EQ(image.pixel(c.left + 5, c.row), kGreen);
  }
}

TEST(OverlaySegmentTest, HasRoundCaps)
{
  // Pen 6 around row 50, ending at x 60: the cap reaches x 62 on the line's axis but not in
  // the pen's corner, where a square cap would.
  const OverlaySegment segment({20.0f, 50.0f}, {60.0f, 50.0f}, kGreen, 6.0f);
  // The pen of 6 covers rows 47 to 52. A cap of radius 3 narrows towards its tip, so column 62 is
  // lit on row 50 but dark on the two outer rows.
  const QImage image = paintObject(segment, scalingChain(1), 1.0f);
  EXPECT_TRUE(lit(image, 61, 50));
  EXPECT_TRUE(lit(image, 62, 50));
  EXPECT_FALSE(lit(image, 62, 47));
  EXPECT_FALSE(lit(image, 62, 52));
  // Away from the caps the outer rows are lit, so the dark pixels at x 62 come from the cap's
  // shape and not from a thinner pen.
  EXPECT_TRUE(lit(image, 40, 47));
  EXPECT_TRUE(lit(image, 40, 52));
}

TEST(OverlayPenTest, WidthTimesScaleRoundedHalfToEvenZeroBeingOnePixel)
{
  struct Case
  {
    float width, scale;
    int pixels;
  };
  // Ties go to the even number: 1.5 and 2.5 both give 2, and 0.5 * 3 = 1.5 gives 2 as well. 0.5
  // and 0.05 round to 0, which is then raised to one pixel so that the line stays visible.
  for (const Case& c : {Case{1.5f, 1, 2}, Case{2.5f, 1, 2}, Case{1.0f, 3, 3}, Case{0.5f, 3, 2}, Case{0.5f, 1, 1},
                        Case{0.05f, 1, 1}}) {
    const OverlaySegment segment({20.0f, 50.0f}, {180.0f, 50.0f}, kGreen, c.width);
    const QImage image = paintObject(segment, scalingChain(1), c.scale,
                                     "_" + std::to_string(c.width) + "x" + std::to_string(c.scale));
    // For a horizontal line the lit rows of one column are the pen's width; column 100 is midway
    // between the ends, clear of the round caps.
    EXPECT_EQ(litRowsAt(image, 100), c.pixels) << c.width << " at scale " << c.scale;
  }
}

TEST(OverlayCrossTest, CentreRoundsUpAtHalvesAndArmsAreTruncatedDisplayPixels)
{
  // The centre maps to (10.5, 20.5) and is drawn on (11, 21).
  const QImage image = paintObject(OverlayCross({10.5f, 20.5f}, kRed, 1.0f), scalingChain(1), 1.0f, "_half5");
  // Arms of 5 pixels around (11, 21) span x 6 to 16 and y 16 to 26. The segment's half-to-even
  // rule would have put the centre on (10, 20).
  EXPECT_EQ(litBox(image), QRect(QPoint(6, 16), QPoint(16, 26)));
  for (const QPoint& p : {QPoint(6, 21), QPoint(16, 21), QPoint(11, 16), QPoint(11, 26)})
    EXPECT_EQ(image.pixel(p), kRed) << p.x() << "," << p.y();
  // A pixel on the diagonal beside the centre stays dark: the arms are horizontal and vertical.
  EXPECT_FALSE(lit(image, 12, 22));

  // An arm of 4.9 is cut to 4, so the box is 50 - 4 = 46 to 50 + 4 = 54; rounding would give 45 to
  // 55.
  const QImage short_arms = paintObject(OverlayCross({50.0f, 50.0f}, 4.9f, kRed, 1.0f), scalingChain(1), 1.0f, "_4.9");
  EXPECT_EQ(litBox(short_arms), QRect(QPoint(46, 46), QPoint(54, 54)));

  // Through scale 3 the centre moves to (30, 30) but the arms stay 5 pixels; the painter's
  // scale 2 makes the pen 2 pixels wide.
  const QImage scaled = paintObject(OverlayCross({10.0f, 10.0f}, kRed, 1.0f), scalingChain(3), 1.0f, "_chain3");
  EXPECT_EQ(litBox(scaled), QRect(QPoint(25, 25), QPoint(35, 35)));
  const QImage wide = paintObject(OverlayCross({10.0f, 10.0f}, kRed, 1.0f), scalingChain(3), 2.0f, "_pen2");
  // Column 27 crosses only the left arm, well away from the vertical one at x 30, so the count is
  // the pen's width.
  EXPECT_EQ(litRowsAt(wide, 27), 2);
  // The arms span 11 pixels and the thicker pen may add one on either side. Arms scaled along with
  // the pen would span at least 21.
  EXPECT_LE(litBox(wide).width(), 13);
}

TEST(OverlayRectTest, TheOutlineRunsThroughTheMappedCornersUnfilled)
{
  // The rectangle is x, y, width, height: its corners (10, 10) and (30, 20) map to (20, 20) and
  // (60, 40), and both ends belong to the outline.
  const QImage image = paintObject(OverlayRect(ov::geom::iRect2D(10, 10, 20, 10), kYellow, 1.0f), scalingChain(2), 1.0f);
  EXPECT_EQ(litBox(image), QRect(QPoint(20, 20), QPoint(60, 40)));
  for (const QPoint& p : {QPoint(20, 20), QPoint(60, 20), QPoint(60, 40), QPoint(20, 40), QPoint(40, 20),
                          QPoint(40, 40), QPoint(20, 30), QPoint(60, 30)})
    EXPECT_EQ(image.pixel(p), kYellow) << p.x() << "," << p.y();
  EXPECT_FALSE(lit(image, 40, 30)) << "nothing filled";
}

TEST(OverlayRectTest, UnderAProjectiveChainTheOutlineFollowsTheMappedCorners)
{
  // x' = x / (0.002 x + 1), y' = y / (0.002 x + 1).
  ov::image::coords::ImageTransformChain chain;
  chain.appendTransform(ov::image::coords::HomographyTransform(ov::matrix::dMatrix3x3(1, 0, 0, 0, 1, 0, 0.002, 0, 1)),
                        false);
  const QImage image = paintObject(OverlayRect(ov::geom::iRect2D(20, 20, 100, 60), kYellow, 1.0f), chain, 1.0f);
  // Repeats the chain's formula in plain arithmetic, so the expected corners do not depend on the
  // code under test.
  const auto mapped = [](double x, double y) { return QPointF(x / (0.002 * x + 1), y / (0.002 * x + 1)); };
  // Accepts a lit pixel in the 3 x 3 block around the point, because the exact pixel of a sloping
  // edge depends on how the line is rasterised.
  const auto litNear = [&](const QPointF& p) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (lit(image, static_cast<int>(p.x()) + dx, static_cast<int>(p.y()) + dy))
          return true;
    return false;
  };
  for (const QPointF& corner : {mapped(20, 20), mapped(120, 20), mapped(120, 80), mapped(20, 80)})
    EXPECT_TRUE(litNear(corner)) << corner.x() << "," << corner.y();
  // The right edge is shorter than the left one; the unprojected corner stays dark.
  EXPECT_TRUE(litNear(mapped(120, 50)));
  EXPECT_FALSE(lit(image, 119, 79));
  const QRect box = litBox(image);
  // The far corners show that coordinates are cut, not rounded: 120 / 1.24 = 96.77 lands on column
  // 96, and 80 / 1.04 = 76.92 on row 76.
  EXPECT_EQ(box.right(), 96);
  EXPECT_EQ(box.bottom(), 76);
}

TEST(OverlayCircleTest, TheEllipseSpansItsEvenDisplaySizePlusOne)
{
  struct Case
  {
    fVector2 radii;
    int width, height;
  };
  // Mapped boxes of 9 x 10 and 20 x 10 pixels are drawn as 10 x 10 and 20 x 10.
  for (const Case& c : {Case{{4.5f, 5.0f}, 10, 10}, Case{{10.0f, 5.0f}, 20, 10}, Case{{7.5f, 2.5f}, 16, 6}}) {
    const OverlayCircle circle({50.0f, 50.0f}, c.radii, kBlue, 1.0f);
    const QImage image = paintObject(circle, scalingChain(1), 1.0f, "_" + std::to_string(c.width));
    // The outline includes both extremes, hence the one extra pixel: a width of 10 around x 50
    // lights columns 45 to 55, which are 11.
    EXPECT_EQ(litBox(image), QRect(50 - c.width / 2, 50 - c.height / 2, c.width + 1, c.height + 1))
        << c.radii.x() << " " << c.radii.y();
    EXPECT_FALSE(lit(image, 50, 50)) << "an outline";
  }
  // Through scale 2 the box doubles.
  const QImage scaled = paintObject(OverlayCircle({25.0f, 25.0f}, {10.0f, 5.0f}, kBlue, 1.0f), scalingChain(2), 1.0f,
                                    "_scaled");
  // The centre maps to (50, 50) and the radii to 20 and 10, so the box starts at (30, 40) and is
  // 41 x 21.
  EXPECT_EQ(litBox(scaled), QRect(30, 40, 41, 21));
}

TEST(OverlayPolygonTest, FilledClosedOutlinedOrPointsAlone)
{
  const std::vector<fVector2> square = {{20, 20}, {80, 20}, {80, 80}, {20, 80}};

  // The two flags are filled and closed, in that order. The colour's top byte 0x80 is an alpha of
  // 128, so pure red over black comes out near 128; the tolerance allows for rounding in the
  // blend.
  const QImage filled = paintObject(OverlayPolygon(square, true, true, 0x80FF0000, 1.0f), scalingChain(1), 1.0f, "_filled");
  const QRgb inside = filled.pixel(50, 50);
  EXPECT_NEAR(qRed(inside), 128, 2) << "alpha 128 over black";
  EXPECT_EQ(qGreen(inside), 0);
  EXPECT_EQ(qBlue(inside), 0);

  const QImage outline = paintObject(OverlayPolygon(square, false, true, kRed, 1.0f), scalingChain(1), 1.0f, "_outline");
  EXPECT_EQ(outline.pixel(50, 20), kRed);
  EXPECT_EQ(outline.pixel(80, 50), kRed);
  EXPECT_FALSE(lit(outline, 50, 50));

  // Neither filled nor closed means no lines at all, just one pixel for each corner at this pen
  // width.
  const QImage points = paintObject(OverlayPolygon(square, false, false, kRed, 1.0f), scalingChain(1), 1.0f, "_points");
  EXPECT_EQ(litCount(points), 4);
  for (const fVector2& p : square)
    EXPECT_EQ(points.pixel(static_cast<int>(p.x()), static_cast<int>(p.y())), kRed);

  // An empty list of points is valid input even when filling is asked for.
  const QImage none = paintObject(OverlayPolygon({}, true, true, kRed, 1.0f), scalingChain(1), 1.0f, "_none");
  EXPECT_EQ(litCount(none), 0);
}

TEST(OverlayPolygonTest, ThePaintersBrushIsTheSameAfterwards)
{
  QImage image = blackImage();
  QPainter painter(&image);
  // A patterned blue brush differs from the default brush and from the shape's red, so a brush
  // that was reset or left changed would be noticed.
  const QBrush before(Qt::blue, Qt::Dense4Pattern);
  painter.setBrush(before);
  OverlayPolygon({{20, 20}, {80, 20}, {80, 80}}, true, true, kRed, 1.0f).paint(&painter, scalingChain(1), 1.0f);
  EXPECT_EQ(painter.brush(), before);
  // (70, 30) is inside the triangle, whose long side runs along x = y.
  EXPECT_EQ(image.pixel(70, 30), kRed) << "filled with the shape's colour, not the painter's brush";
}

TEST(OverlayPolylineTest, CoordinatesAreTruncated)
{
  const OverlayPolyline line({{10.9f, 160.7f}, {40.9f, 160.7f}}, true, kGreen, 1.0f);
  const QImage image = paintObject(line, scalingChain(1), 1.0f);
  // Rounding would have given (11, 161) to (41, 161), and the fractions were picked to tell the
  // two apart.
  EXPECT_EQ(litBox(image), QRect(QPoint(10, 160), QPoint(40, 160)));
}

TEST(OverlayPolylineTest, UnconnectedPointsAreFilledSquaresOfTheTruncatedWidth)
{
  struct Case
  {
    float width, scale;
    int lit;
    QRect first;
  };
  // Width 3 at (20, 20): s = 3, the square at trunc(18.5) = 18 of side 3.
  for (const Case& c : {Case{3.0f, 1, 18, QRect(18, 18, 3, 3)}, Case{1.0f, 2, 8, QRect(19, 19, 2, 2)},
                        Case{0.5f, 1, 0, QRect()}}) {
    const OverlayPolyline dots({{20.0f, 20.0f}, {50.0f, 50.0f}}, false, kGreen, c.width);
    QImage image = paintObject(dots, scalingChain(1), c.scale, "_" + std::to_string(c.width));
    EXPECT_EQ(litCount(image), c.lit) << c.width;
    // The crop leaves out the square at (50, 50), so the box belongs to the first point alone.
    QImage first = image.copy(0, 0, 35, 35);
    EXPECT_EQ(litBox(first), c.first) << c.width;
  }
  // With the connected flag set there are no squares, and a single point has no line to draw
  // either.
  const OverlayPolyline single({{20.0f, 20.0f}}, true, kGreen, 3.0f);
  EXPECT_EQ(litCount(paintObject(single, scalingChain(1), 1.0f, "_single")), 0) << "a line of one point";
}

// Points that do not map to finite pixels within the int range, a point the chain cannot
// map and widths that make no pen: the shape draws nothing and throws nothing. Where the
// shape would cross the picture if it were drawn, the dark picture shows it was refused.
TEST(OverlayShapesTest, WhatCannotBeDrawnDrawsNothing)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // x = -1 maps to infinity: w = x + 1.
  ov::image::coords::ImageTransformChain at_infinity;
  at_infinity.appendTransform(
      ov::image::coords::HomographyTransform(ov::matrix::dMatrix3x3(1, 0, 0, 0, 1, 0, 1, 0, 1)), false);

  struct Case
  {
    const char* what;
    std::shared_ptr<videoLib::OverlayObject> shape;
    ov::image::coords::ImageTransformChain chain;
    float scale;
  };
  // A point that can be drawn; in the rows that use it, something else in the shape, the chain or
  // the scale has to cause the refusal.
  const fVector2 fine(50.0f, 50.0f);
  // The int limit is 2147483647. Some rows pass it only after a calculation: the rect's far corner
  // is 30 * 1e8 + 10, while its near corner at (10, 10) is in the picture; the cross has an arm
  // end at 5e8 + 2e9 = 2.5e9, though both numbers fit; the huge circle is 4e9 wide. One bad point
  // is enough to refuse a whole polygon or polyline.
  const Case cases[] = {
      {"segment at NaN", std::make_shared<OverlaySegment>(fVector2(nan, 5.0f), fine, kRed, 1.0f), scalingChain(1), 1},
      {"segment beyond int", std::make_shared<OverlaySegment>(fVector2(3e9f, 5.0f), fine, kRed, 1.0f), scalingChain(1), 1},
      {"segment at infinity", std::make_shared<OverlaySegment>(fVector2(-1.0f, 5.0f), fine, kRed, 1.0f), at_infinity, 1},
      {"segment NaN pen", std::make_shared<OverlaySegment>(fVector2(5.0f, 5.0f), fine, kRed, nan), scalingChain(1), 1},
      {"segment huge pen", std::make_shared<OverlaySegment>(fVector2(5.0f, 5.0f), fine, kRed, 1.0f), scalingChain(1), 1e10f},
      {"rect beyond int", std::make_shared<OverlayRect>(ov::geom::iRect2D(0, 0, 30, 30), kRed, 1.0f), scalingChain(1e8, 10, 10), 1},
      {"cross at infinity", std::make_shared<OverlayCross>(fVector2(inf, 5.0f), kRed, 1.0f), scalingChain(1), 1},
      {"cross NaN size", std::make_shared<OverlayCross>(fine, nan, kRed, 1.0f), scalingChain(1), 1},
      {"cross huge size", std::make_shared<OverlayCross>(fine, 3e9f, kRed, 1.0f), scalingChain(1), 1},
      {"cross arm beyond int", std::make_shared<OverlayCross>(fVector2(5e8f, 50.0f), 2e9f, kRed, 1.0f), scalingChain(1), 1},
      {"circle NaN radius", std::make_shared<OverlayCircle>(fine, fVector2(nan, 5.0f), kRed, 1.0f), scalingChain(1), 1},
      {"circle huge", std::make_shared<OverlayCircle>(fine, fVector2(2e9f, 5.0f), kRed, 1.0f), scalingChain(1), 1},
      {"polygon one NaN", std::make_shared<OverlayPolygon>(std::vector<fVector2>{fine, {nan, 1}, {80, 80}}, true, true,
                                                           kRed, 1.0f), scalingChain(1), 1},
      {"polyline one inf", std::make_shared<OverlayPolyline>(std::vector<fVector2>{fine, {inf, 1}}, true, kRed, 1.0f),
       scalingChain(1), 1},
      {"squares NaN width", std::make_shared<OverlayPolyline>(std::vector<fVector2>{fine}, false, kRed, nan),
       scalingChain(1), 1},
      {"text at NaN", std::make_shared<videoLib::OverlayText>(fVector2(nan, 5.0f), "x", kRed, 1.0f, 0), scalingChain(1), 1},
  };
  for (const Case& c : cases) {
    QImage image;
    // The picture is assigned inside the macro, so a throw is reported under the name of its case
    // and the loop goes on.
    EXPECT_NO_THROW(image = paintObject(*c.shape, c.chain, c.scale, std::string("_") + c.what)) << c.what;
    EXPECT_EQ(litCount(image), 0) << c.what;
  }
}

} // namespace overlay_shapes_test
