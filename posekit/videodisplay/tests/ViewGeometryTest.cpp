// The view geometry the display backends share: the part of the image shown under zoom,
// the display rectangle by position, and the logo's place.

#include "posekit/videodisplay/detail/ViewGeometry.h"

#include "posekit/diagnostics/ProgramError.h"

#include <QImage>
#include <QSize>

#include <gtest/gtest.h>

#include <vector>

namespace view_geometry_test {

using videoLib::Private::PixelRect;
namespace geometry = videoLib::Private;

TEST(ViewGeometryTest, theDisplayRectangleFollowsThePosition)
{
  struct Case
  {
    int position;
    PixelRect expected;
  };
  const PixelRect region{0, 0, 639, 479};
  // The region fills the height, leaving 160 free columns. Position 0 splits them 80 and 80,
  // position 1 puts the image at the left edge and position 2 at the right, from 160 to 799.
  // Corners are inclusive, so the width is x2 - x1 + 1.
  for (const Case& c : {Case{0, {80, 0, 719, 479}}, Case{1, {0, 0, 639, 479}}, Case{2, {160, 0, 799, 479}}})
    EXPECT_EQ(geometry::displayRectangle(region, 800, 480, c.position, "f"), c.expected) << c.position;
  // Letterboxed: centred vertically.
  EXPECT_EQ(geometry::displayRectangle(region, 640, 600, 0, "f"), (PixelRect{0, 60, 639, 539}));
  // An empty region or a widget without width gives an invalid rectangle instead of an error, so
  // callers have to test valid().
  EXPECT_FALSE(geometry::displayRectangle(PixelRect(), 800, 480, 0, "f").valid());
  EXPECT_FALSE(geometry::displayRectangle(region, 0, 480, 0, "f").valid());
  // Positions outside 0 to 2 are a program error. The caller's name passed last does not appear in
  // the message.
  try {
    geometry::displayRectangle(region, 800, 480, 3, "videoLib::VideoDisplayOGL::updateDisplayRegionNoLock");
    ADD_FAILURE() << "position 3 accepted";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.message(), "Invalid display position");
  }
}

TEST(ViewGeometryTest, zoomShowsAWindowOfTheWidgetsShapeWithItsCentreKeptInside)
{
  struct Case
  {
    double zoom;
    ov::vector::fVector2 centre;
    int widget_w, widget_h;
    PixelRect region;
    ov::vector::fVector2 pulled;
    double zoom_after;
  };
  // Zoom 2 shows 320 x 240 pixels. A centre at x = 10 would start the window at -150, so it is
  // pulled to 160; one at 630 is pulled back to 480. In the 800 x 480 widget the window is 240
  // high and 240 * 800 / 480 = 400 wide, from 120 to 519.
  const std::vector<Case> cases{
      {2.0, {10.0f, 10.0f}, 640, 480, {0, 0, 319, 239}, {160.0f, 120.0f}, 2.0},
      {2.0, {630.0f, 470.0f}, 640, 480, {320, 240, 639, 479}, {480.0f, 360.0f}, 2.0},
      {1.0, {320.0f, 240.0f}, 640, 480, {0, 0, 639, 479}, {320.0f, 240.0f}, 1.0},
      // A zoom below 1 is raised to 1.
      {0.5, {320.0f, 240.0f}, 640, 480, {0, 0, 639, 479}, {320.0f, 240.0f}, 1.0},
      // A wide widget: the window is of the widget's shape, as high as the zoomed image.
      {2.0, {320.0f, 240.0f}, 800, 480, {120, 120, 519, 359}, {320.0f, 240.0f}, 2.0},
  };
  for (const Case& c : cases) {
    double zoom = c.zoom;
    ov::vector::fVector2 centre = c.centre;
    // Zoom and centre are both input and output: the call writes back the raised zoom and the
    // pulled centre, so each case works on copies.
    const PixelRect region = geometry::zoomedImageRegion(640, 480, c.widget_w, c.widget_h, zoom, centre);
    EXPECT_EQ(region, c.region) << c.zoom << " at " << c.centre[0];
    EXPECT_FLOAT_EQ(centre[0], c.pulled[0]) << c.zoom;
    EXPECT_FLOAT_EQ(centre[1], c.pulled[1]) << c.zoom;
    EXPECT_EQ(zoom, c.zoom_after);
  }
}

TEST(ViewGeometryTest, theLogoSitsBottomRightWithMarginsOfTheFreeSpace)
{
  const QImage& logo = geometry::displayLogo();
  ASSERT_EQ(logo.size(), QSize(430, 406));
  ASSERT_TRUE(logo.hasAlphaChannel());
  const PixelRect display{80, 0, 719, 479};
  // The height is 0.33 of 480, cut to 158, and the logo's shape then makes it 167 wide. Of the 473
  // free columns 0.05 is 23, so the left edge is 640 - 167 - 23 = 450 into the display; of the 322
  // free rows it is 16, giving 480 - 158 - 16 = 306.
  const PixelRect rect = geometry::logoRectangle(display, logo.size(), 0.33f, 0.05f, 0.05f);
  EXPECT_EQ(rect.width(), 167);
  EXPECT_EQ(rect.height(), 158);
  EXPECT_EQ(rect.x1, 80 + 450);
  EXPECT_EQ(rect.y1, 306);
  // A size of zero or an invalid display rectangle yields no logo rectangle.
  EXPECT_FALSE(geometry::logoRectangle(display, logo.size(), 0.0f, 0.05f, 0.05f).valid());
  EXPECT_FALSE(geometry::logoRectangle(PixelRect(), logo.size(), 0.33f, 0.05f, 0.05f).valid());
}

} // namespace view_geometry_test
