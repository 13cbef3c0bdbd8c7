// The OpenGL backend as a person sees it: each picture is read back from the widget with
// displayedImage, kept as a PNG, and checked at known places.

#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/rendering/tests/x/XServer.h"
#include "posekit/videodisplay/VideoDisplayOGL.h"
#include "posekit/videodisplay/VideoDisplayQt.h"
#include "posekit/videodisplay/tests/gl/GLDisplayTesting.h"
#include "posekit/videopipe/OverlayData.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace gl_display_picture_test {

using namespace display_testing;
using ov::vector::fVector2;
using videoLib::OverlayData;
using videoLib::VideoDisplayOGL;
using Overlays = videoLib::VideoDisplayInterface::OverlayVector;

// Maps an image point through the display's current transform and rounds to the nearest widget
// column. The row is needed only because the transform takes a whole point. The display must
// already have a view.
int widgetX(VideoDisplayOGL& display, double x, double y)
{
  return static_cast<int>(std::lround(display.displayTransform().p_from_l(ov::vector::dVector2(x, y))[0]));
}

// The 640 x 480 quadrant image with its marker at (100, 10), as a 800 x 480 display shows it.
void expectPlacedQuadrants(const QImage& picture)
{
  // A failed size check leaves only this helper, not the calling test, but it keeps the reads
  // below inside the picture.
  ASSERT_EQ(picture.size(), QSize(800, 480));
  // Columns 0 and 79 are the ends of the left bar, 720 and 799 those of the right one, so an image
  // off by a column is caught. The mask ignores alpha.
  for (int y : {0, 240, 479}) {
    for (int x : {0, 79, 720, 799})
      EXPECT_EQ(picture.pixel(x, y) & 0xFFFFFF, 0u) << x << ", " << y << " " << rgbText(picture.pixel(x, y));
  }
  // The points keep clear of the borders at column 320 and row 240, where scaling may mix
  // neighbouring colours. Adding 80 turns an image column into a widget column.
  for (int y : {1, 100, 230, 250, 478})
    for (int x : {1, 200, 310, 330, 638})
      EXPECT_TRUE(nearPixel(picture, 80 + x, y, quadrantColour(x, y, 640, 480))) << x << ", " << y;
  EXPECT_TRUE(nearPixel(picture, 180, 10, kYellow));
}

TEST(GLDisplayPictureTest, anImageInAWiderDisplayShowsBetweenTheBackgroundColumns)
{
  X_TEST_REQUIRE_SERVER();
  VideoDisplayOGL display(800, 480);
  // Before the window has been shown there is nothing to read back, and the call has to return
  // null.
  EXPECT_FALSE(display.displayedImage()) << "not initialised yet";
  display.setImage(quadrantImage(640, 480, 100), Overlays(), false);
  const QImage picture = showAndRead(display);
  // Read once more without the helper, because the format and size of the image itself are checked
  // here.
  const auto shown = display.displayedImage();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->imageCode(), ov::image::BGRA_32U);
  EXPECT_EQ(shown->size(), ov::vector::iVector2(800, 480));
  EXPECT_EQ(display.displayRect(), (videoLib::Private::PixelRect{80, 0, 719, 479}));
  expectPlacedQuadrants(picture);
}

TEST(GLDisplayPictureTest, withoutNonPowerOfTwoTexturesTheSamePictureAppears)
{
  X_TEST_REQUIRE_SERVER();
  // The variable is set only in the command built below. It sends the child past this branch to
  // the real checks and keeps it from starting another child.
  if (!std::getenv("PK_GL_DISPLAY_NPOT_CHILD")) {
    // The driver hides the extension only in a process started so.
    char program[PATH_MAX] = {};
    // readlink does not end the path with a zero. Leaving the last byte of the zero-filled buffer
    // unused makes sure that there is one.
    ASSERT_GT(::readlink("/proc/self/exe", program, sizeof program - 1), 0);
    const std::string command = std::string("PK_GL_DISPLAY_NPOT_CHILD=1 "
                                            "MESA_EXTENSION_OVERRIDE=-GL_ARB_texture_non_power_of_two '") +
                                program +
                                "' --gtest_filter=GLDisplayPictureTest.withoutNonPowerOfTwoTexturesTheSamePictureAppears"
                                " >/dev/null 2>&1";
    // The parent only judges the child's exit status, and then returns, as its own driver still
    // offers the extension.
    EXPECT_EQ(std::system(command.c_str()), 0) << "the child process failed: run it alone to see why";
    return;
  }
  VideoDisplayOGL display(800, 480);
  display.setImage(quadrantImage(640, 480, 100), Overlays(), false);
  const QImage picture = showAndRead(display);
  EXPECT_FALSE(display.capabilities().npot_supported);
  // Without the extension both sides are rounded up to powers of two, 640 to 1024 and 480 to 512.
  EXPECT_EQ(display.textureSize(), ov::vector::iVector2(1024, 512));
  // glGetDoublev reads from the current context, so the display's own has to be made current
  // first.
  display.makeCurrent();
  GLdouble matrix[16] = {};
  glGetDoublev(GL_TEXTURE_MATRIX, matrix);
  display.doneCurrent();
  // The image fills only part of the texture, and the texture matrix scales coordinates to that
  // part: 640 / 1024 = 0.625 across and 480 / 512 = 0.9375 down.
  EXPECT_DOUBLE_EQ(matrix[0], 0.625);
  EXPECT_DOUBLE_EQ(matrix[5], 0.9375);
  expectPlacedQuadrants(picture);
}

TEST(GLDisplayPictureTest, mirroringFlipsThePictureAndTheTransformTogether)
{
  X_TEST_REQUIRE_SERVER();
  VideoDisplayOGL display(800, 480);
  display.setImage(quadrantImage(640, 480, 100), Overlays(), false);
  // Painting the plain picture first means that the flip has to reach a display that is already
  // showing an image.
  showAndRead(display, "-plain");
  display.setImage(quadrantImage(640, 480, 100), Overlays(), true);
  const QImage picture = showAndRead(display, "-mirrored");
  // Mirrored, image column x appears at 719 - x: the marker at 100 moves to 619 and column 0 to
  // the right edge. The pixels below must agree with this transform.
  EXPECT_EQ(widgetX(display, 100.0, 10.0), 619);
  EXPECT_EQ(widgetX(display, 0.0, 10.0), 719);
  EXPECT_TRUE(nearPixel(picture, 619, 10, kYellow));
  // Widget column 90 now shows image column 629, from the right half: green at the top and white
  // at the bottom.
  EXPECT_TRUE(nearPixel(picture, 90, 10, kGreen));
  EXPECT_TRUE(nearPixel(picture, 710, 10, kRed));
  EXPECT_TRUE(nearPixel(picture, 90, 470, kWhite));
}

TEST(GLDisplayPictureTest, overlaysLandWhereTheQPainterBackendDrawsThem)
{
  X_TEST_REQUIRE_SERVER();
  auto overlays = std::make_shared<OverlayData>();
  // Overlay positions are in image pixels, so both backends have to apply the same shift of 80
  // columns.
  overlays->addCross(fVector2(100.0f, 100.0f), 20.0f, kYellow, 1.0f);
  overlays->addSegment(fVector2(200.0f, 300.0f), fVector2(500.0f, 360.0f), kYellow, 1.0f);
  const Overlays lists{overlays};
  // A plain blue image stays far from yellow, so even the wide tolerance of 60 tells the lines
  // from the background.
  const auto image = filledImage(640, 480, kBlue);

  VideoDisplayOGL gl(800, 480);
  gl.setImage(image, lists, false);
  const QImage gl_picture = showAndRead(gl, "-opengl");
  videoLib::VideoDisplayQt qpainter(800, 480);
  qpainter.setImage(image, lists, false);
  settle(qpainter);
  const QImage qt_picture = grabPicture(qpainter, "-qpainter");

  int drawn = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 800; ++x) {
      // The comparison goes both ways: a line missing from the OpenGL picture fails here, and one
      // that only OpenGL draws fails in the second check.
      if (near(qt_picture.pixel(x, y), kYellow, 60)) {
        ++drawn;
        EXPECT_TRUE(nearPixel(gl_picture, x, y, kYellow, 60)) << "QPainter draws at " << x << ", " << y;
      }
      if (near(gl_picture.pixel(x, y), kYellow, 60)) {
        EXPECT_TRUE(nearPixel(qt_picture, x, y, kYellow, 60)) << "OpenGL draws at " << x << ", " << y;
      }
    }
  // Without this count two pictures with no lines at all would agree and pass.
  EXPECT_GT(drawn, 300);
}

TEST(GLDisplayPictureTest, aShownMessageIsGreyInTheMiddleOfTheImage)
{
  X_TEST_REQUIRE_SERVER();
  VideoDisplayOGL display(800, 480);
  display.setMessageText(true, QStringLiteral("WAITING FOR CAMERA"));
  display.setImage(filledImage(640, 480, kBlue), Overlays(), false);
  const QImage picture = showAndRead(display);
  // Counts grey pixels in a 200 x 80 box around the widget's centre instead of checking fixed
  // ones, since the exact letter shapes depend on the font.
  int grey = 0;
  for (int y = 200; y < 280; ++y)
    for (int x = 300; x < 500; ++x)
      grey += near(picture.pixel(x, y), QColor(Qt::gray).rgb(), 12) ? 1 : 0;
  EXPECT_GT(grey, 50);
  // Away from the text the image must show through unchanged.
  EXPECT_TRUE(near(picture.pixel(100, 20), kBlue, 8));
}

TEST(GLDisplayPictureTest, theLogoShowsInItsRectangleAtHalfOpacity)
{
  X_TEST_REQUIRE_SERVER();
  VideoDisplayOGL display(640, 480);
  display.setLogo(true, 0.5f, 0.33f, 0.05f, 0.05f);
  display.setImage(filledImage(640, 480, kBlack), Overlays(), false);
  const QImage picture = showAndRead(display);
  const videoLib::Private::PixelRect logo = display.logoRect();
  // The size is the one worked out in the geometry test, 167 x 158. This image fills the widget,
  // so there is no shift of 80 and the left edge is at 450; the inclusive corners end at 616 and
  // 463.
  EXPECT_EQ(logo, (videoLib::Private::PixelRect{450, 306, 616, 463}));
  // Inside the rectangle only the brightest pixel counts, as the logo need not be white
  // everywhere. Outside it each pixel has to stay black.
  int brightest = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const int red = qRed(picture.pixel(x, y));
      const bool inside = x >= logo.x1 && x <= logo.x2 && y >= logo.y1 && y <= logo.y2;
      if (inside)
        brightest = std::max(brightest, red);
      else
        EXPECT_EQ(red, 0) << x << ", " << y;
    }
  // White at opacity 0.5 over black.
  EXPECT_NEAR(brightest, 128, 6);
}

TEST(GLDisplayPictureTest, floatImagesShowFromTheirMinimumBlackToTheirMaximumWhite)
{
  X_TEST_REQUIRE_SERVER();
  auto image = std::make_shared<ov::image::Image<ov::image::GRAY_32F>>(ov::vector::iVector2(640, 480));
  // A ramp from -2 at column 0 to 6 at column 639, the same in each row. Negative values and
  // values above 1 would be cut off if the range were not stretched.
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      reinterpret_cast<float*>(image->rowPointer(y))[x] = -2.0f + 8.0f * static_cast<float>(x) / 639.0f;
  VideoDisplayOGL display(640, 480);
  // This mode picks nearest-pixel magnification, so the edge columns keep their own values.
  display.setFilterMode(1);
  display.setImage(image, Overlays(), false);
  const QImage picture = showAndRead(display);
  EXPECT_TRUE(near(picture.pixel(0, 240), kBlack, 3)) << rgbText(picture.pixel(0, 240));
  EXPECT_TRUE(near(picture.pixel(639, 240), kWhite, 3)) << rgbText(picture.pixel(639, 240));
  // Column 320 holds about 2.006, which is 4.006 / 8 = 0.501 of the range and so close to grey
  // 128.
  EXPECT_TRUE(near(picture.pixel(320, 240), qRgb(128, 128, 128), 4)) << rgbText(picture.pixel(320, 240));
  // The stretch must not be written back into the caller's image, whose first value is still -2.
  EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(image->rowPointer(0))[0], -2.0f);
}

TEST(GLDisplayPictureTest, aYuy2FrameShowsItsColours)
{
  X_TEST_REQUIRE_SERVER();
  auto frame = std::make_shared<ov::image::Image<ov::image::YUY2>>(ov::vector::iVector2(640, 480));
  ov::image::ops::convert::convertImageBase(*quadrantImage(), *frame, ov::image::ops::convert::SCALE);
  VideoDisplayOGL display(640, 480);
  display.setImage(frame, Overlays(), false);
  const QImage picture = showAndRead(display);
  // One point well inside each quadrant. The tolerance is wide because YUY2 shares colour between
  // neighbouring pixels and the conversions round.
  for (int y : {100, 380})
    for (int x : {100, 540})
      EXPECT_TRUE(near(picture.pixel(x, y), quadrantColour(x, y, 640, 480), 40))
          << x << ", " << y << " " << rgbText(picture.pixel(x, y));
  // Which way the frame is uploaded depends on the driver, so it is only printed; the colours must
  // be right either way.
  const bool unconverted = display.capabilities().yuy2Supported();
  std::printf("YUY2 goes up %s\n", unconverted ? "as it is" : "converted to BGRA_32U");
}

TEST(GLDisplayPictureTest, aBackgroundColourShowsAtTheNextRequestedPaintOnBothBuffers)
{
  X_TEST_REQUIRE_SERVER();
  VideoDisplayOGL display(800, 480);
  display.setImage(quadrantImage(), Overlays(), false);
  showAndRead(display, "-before");
  // Only sets the colour. The bars stay black until something else asks for a paint, and clearing
  // the overlays below does that.
  display.setBackgroundColor(QColor(Qt::red));
  settle(display);
  EXPECT_EQ(readBack(display, "-set").pixel(10, 10) & 0xFFFFFF, 0u) << "nothing asked for a paint";
  display.clearOverlays();
  settle(display);
  EXPECT_TRUE(near(readBack(display, "-painted").pixel(10, 10), kRed)) << "the paint that followed";
  // A second paint draws into the other buffer of the double-buffered window. The new colour must
  // reach that one as well, or the bars would flicker between black and red.
  display.clearOverlays();
  settle(display);
  EXPECT_TRUE(near(readBack(display, "-again").pixel(790, 470), kRed)) << "the other buffer";
}

TEST(GLDisplayPictureTest, anImageDeliveredBeforeTheFirstResizeShowsOnceInitialised)
{
  X_TEST_REQUIRE_SERVER();
  auto cross = std::make_shared<OverlayData>();
  cross->addCross(fVector2(320.0f, 240.0f), 40.0f, kYellow, 2.0f);
  VideoDisplayOGL display(800, 480);
  // Image, overlays and mirroring all arrive before there is a GL context, and the first paint has
  // to use all three.
  display.setImage(quadrantImage(640, 480, 100), Overlays{cross}, true);
  const QImage picture = showAndRead(display);
  EXPECT_TRUE(nearPixel(picture, 619, 10, kYellow)) << "mirrored";
  EXPECT_TRUE(nearPixel(picture, 719 - 320, 240, kYellow)) << "the cross";
  EXPECT_TRUE(nearPixel(picture, 90, 10, kGreen));
}

TEST(GLDisplayPictureTest, filterModesPickTheirTextureFilters)
{
  X_TEST_REQUIRE_SERVER();
  VideoDisplayOGL display(320, 240);
  display.setImage(quadrantImage(), Overlays(), false);
  // The capabilities are read next, so the window has to be initialised first.
  settle(display);
  const bool mip = display.capabilities().use_mipmaps;
  struct Case
  {
    int mode;
    GLint min, mag;
  };
  // The order matters: mode 7 follows mode 3 and must leave its filters in place, and the final
  // mode 1 shows that a valid mode still works after an ignored one.
  const std::vector<Case> cases{
      {1, mip ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST, GL_NEAREST},
      {2, mip ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST, GL_LINEAR},
      {3, mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR, GL_LINEAR},
      // Outside 0 to 6 the filters stay as they were.
      {7, mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR, GL_LINEAR},
      {1, mip ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST, GL_NEAREST},
  };
  for (const Case& c : cases) {
    display.setFilterMode(c.mode);
    display.repaint();
    display.makeCurrent();
    // The queries below report on the texture bound in the current context, so the display's own
    // texture is bound first.
    glBindTexture(GL_TEXTURE_2D, display.textureId());
    GLint min = 0;
    GLint mag = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    display.doneCurrent();
    EXPECT_EQ(min, c.min) << c.mode;
    EXPECT_EQ(mag, c.mag) << c.mode;
  }
}

} // namespace gl_display_picture_test
