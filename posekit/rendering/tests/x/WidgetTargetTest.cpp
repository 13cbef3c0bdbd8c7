/*
 * Checks `Renderer_OpenGL_1_1` under an X display, with windows and with images as targets. The
 * first tests cover taking over a widget, its projection window, its destruction and its refusal.
 * The fixture then draws a text and a teapot into an image and counts green pixels, and the last
 * test draws one scene both off screen and into a window and compares the two pixel by pixel. GL
 * queries made directly by the tests run between the renderer's `lock` and `unlock`.
 */
#include "posekit/image/Image.h"
#include "posekit/rendering/RenderObjectKinds.h"
#include "posekit/rendering/Renderer_OpenGL_1_1.h"
#include "posekit/rendering/Text.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/detail/OpenGL11Context.h"
#include "posekit/rendering/tests/RenderingTestSupport.h"
#include "posekit/rendering/tests/gl/LabelAndTeaPotScene.h"
#include "posekit/rendering/tests/x/OwnDcWidget.h"
#include "posekit/rendering/tests/x/XServer.h"

#include <GL/gl.h>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace widget_target_test {

using namespace RenderPack;
using namespace ov::image;
using ov::vector::fVector3;
using ov::vector::fVector4;
using ov::vector::iVector2;
using rendering_test::failureOf;
using rendering_test::isFatal;

// Returns the matrix in GL's column-major order, so m[8] and m[9] are the x and y offsets in the
// third column. The lock keeps the renderer's context current during the query.
std::array<double, 16> projectionMatrix(Renderer_OpenGL_1_1& renderer)
{
  std::array<double, 16> m{};
  renderer.lock();
  glGetDoublev(GL_PROJECTION_MATRIX, m.data());
  renderer.unlock();
  return m;
}

TEST(WidgetTarget, TakesTheWidgetsSizeAndItsOwnNearPlaneWindow)
{
  X_TEST_REQUIRE_SERVER();
  auto widget = x_test::ownDcWidget(64, 48);
  Renderer_OpenGL_1_1 renderer;
  renderer.setFrameBuffer(*widget);
  EXPECT_EQ(renderer.viewport().cols(), 64);
  EXPECT_EQ(renderer.viewport().rows(), 48);
  ASSERT_TRUE(renderer.context().context);

  // glFrustum (l, r, b, t): m[0] = 2n / (r - l), m[8] = (r + l) / (r - l), and so on.
  renderer.setCameraProjection({-1, -2}, {3, 4}, 1.0f, 10.0f, false);
  auto m = projectionMatrix(renderer);
  EXPECT_NEAR(m[8], (3.0 - 1.0) / (3.0 + 1.0), 1e-6) << "a window target: (a.x, b.x, ...)";
  EXPECT_NEAR(m[9], (4.0 - 2.0) / (4.0 + 2.0), 1e-6) << "... a.y, b.y)";

  renderer.clearFrameBufferColour(1, 0, 0, 1);
  renderer.swapBuffers();

  Renderer_OpenGL_1_1 bitmap;
  // `setFrameBuffer_Colour` gets a raw pointer, so `colour` has to stay alive while `bitmap` uses
  // it.
  auto colour = std::make_shared<ImageTexture>(std::make_shared<Image<RGB_24U>>(iVector2(8, 8)));
  bitmap.setFrameBuffer_Colour(colour.get());
  bitmap.setCameraProjection({-1, -2}, {3, 4}, 1.0f, 10.0f, false);
  m = projectionMatrix(bitmap);
  // The x window runs from 1 to -3, giving -2 / -4 = 0.5, the same as for the widget. The y window
  // runs from 4 to -2, giving 2 / -6, so with these numbers only m[9] tells the two targets apart.
  EXPECT_NEAR(m[8], (1.0 - 3.0) / (-3.0 - 1.0), 1e-6) << "a bitmap target: (-a.x, -b.x, ...)";
  EXPECT_NEAR(m[9], (-2.0 + 4.0) / (-2.0 - 4.0), 1e-6) << "... b.y, a.y)";
}

TEST(WidgetTarget, DestroyingTheWidgetDropsTheContext)
{
  X_TEST_REQUIRE_SERVER();
  auto widget = x_test::ownDcWidget(32, 32);
  Renderer_OpenGL_1_1 renderer;
  renderer.setFrameBuffer(*widget);
  widget.reset();
  EXPECT_FALSE(renderer.context().context);
  EXPECT_EQ(renderer.context().widget, nullptr);
  // Unlike the 1.5 renderer, this one fails on a swap once its widget is gone.
  EXPECT_TRUE(isFatal(failureOf([&] { renderer.swapBuffers(); }),
                      "Condition failure: _context->device_context->_handle != 0"));
}

TEST(WidgetTarget, AWidgetWithoutItsOwnDeviceContextIsRefused)
{
  X_TEST_REQUIRE_SERVER();
  QWidget widget;
  Renderer_OpenGL_1_1 renderer;
  EXPECT_TRUE(isFatal(failureOf([&] { renderer.setFrameBuffer(widget); }),
                      "Precondition failure: widget.windowFlags() & Qt::MSWindowsOwnDC"));
}

// Draws into a 160 by 120 image. Members are destroyed in reverse order, so the renderer goes
// before the texture whose raw pointer it was given.
class DrawingWithAnXDisplay : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // A skip raised in `SetUp` also keeps the test body from running.
    X_TEST_REQUIRE_SERVER();
    renderer.setFrameBuffer_Colour(colour.get());
    renderer.clearFrameBufferColour(0, 0, 0, 1);
    renderer.clearFrameBufferDepth(1.0);
    // The field of view is 60 degrees and 4/3 matches 160 by 120, so one unit at distance d covers
    // about 60 / tan(30°) / d = 104 / d pixels.
    renderer.setCameraProjection(1.0471975512f, 4.0f / 3.0f, 0.5f, 20.0f);
    renderer.setCameraTransform(ov::projgeom::dEuclidean3D());
  }
  // Counts pixels whose middle channel, green, exceeds 128; the tests draw in pure green on black.
  // The upper bounds are exclusive: 80 to 120 covers columns 80 to 119.
  int litPixels(int x0, int y0, int x1, int y1) const
  {
    int lit = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        lit += colour->data(static_cast<unsigned>(y))[3 * x + 1] > 128 ? 1 : 0;
    return lit;
  }

  std::shared_ptr<Image<RGB_24U>> image = std::make_shared<Image<RGB_24U>>(iVector2(160, 120));
  std::shared_ptr<ImageTexture> colour = std::make_shared<ImageTexture>(image);
  Renderer_OpenGL_1_1 renderer;
};

TEST_F(DrawingWithAnXDisplay, ATextStaysInsideItsGlyphRegion)
{
  // "H", a capital 100 font units high, scaled to one unit at distance 4,
  // drawn from its origin towards camera -x (the image's right) and +y (up).
  Text text(fVector3{0, 0, 4}, QStringLiteral("H"),
            Appearance(true, fVector4{0, 1, 0, 1}, Flat, Flat, 1, 2));
  text.setSize(2000);
  renderer.render(text);
  renderer.swapBuffers();
  // At distance 4 a unit covers about 26 pixels, so the glyph fits the 40 by 40 region that starts
  // at the image centre (80, 60).
  const int inside = litPixels(80, 60, 120, 100);
  EXPECT_GT(inside, 20) << "the glyph in its quarter";
  // Equal counts for the whole image and the region mean that no lit pixel lies outside it.
  EXPECT_EQ(litPixels(0, 0, 160, 120), inside) << "and nowhere else";
}

TEST_F(DrawingWithAnXDisplay, ATeapotDraws)
{
  TeaPot teapot(1.0);
  teapot._transform = ov::projgeom::fEuclidean3D(ov::projgeom::fEuclidean3D::Quaternion(),
                                                 fVector3{0, 0, 5});
  teapot._appearance.colour = fVector4{0, 1, 0, 1};
  renderer.render(teapot);
  renderer.swapBuffers();
  // The region holds 40 * 30 = 1200 pixels around the centre, so more than a third must be lit.
  EXPECT_GT(litPixels(60, 45, 100, 75), 400) << "the teapot's body around the centre";
  EXPECT_TRUE(renderer.autoRegistration());
}

TEST(TextAndTeaPotOnX11, TheSameCallsDrawTheSamePixelsInAWindowAsOffScreen)
{
  X_TEST_REQUIRE_SERVER();
  using gl_test::Picture;
  // A red label in front of a green teapot.
  Text label = gl_test::uprightLabel(QStringLiteral("Lg"));
  label._appearance.colour = fVector4{1, 0, 0, 1};
  TeaPot teapot = gl_test::uprightTeaPot();
  // Both renderers draw the very same objects. These are declared before the renderers and so
  // outlive them.
  const auto draw = [&](Renderer& renderer) {
    renderer.setCameraProjection(1.0471975512f, 4.0f / 3.0f, 0.5f, 20.0f);
    renderer.setCameraTransform(ov::projgeom::dEuclidean3D());
    renderer.clearFrameBufferColour(0, 0, 0, 1);
    renderer.clearFrameBufferDepth(1.0);
    teapot.render(renderer);
    label.render(renderer);
  };

  Renderer_OpenGL_1_1 offscreen;
  Picture picture(offscreen);
  draw(offscreen);
  // Completes the picture before `channel` and `litCount` read from it.
  picture.finish();

  auto widget = x_test::ownDcWidget(Picture::kColumns, Picture::kRows);
  Renderer_OpenGL_1_1 window;
  window.setFrameBuffer(*widget);
  ASSERT_TRUE(window.context().context);
  draw(window);
  std::vector<std::uint8_t> shown(3 * Picture::kColumns * Picture::kRows);
  window.lock();
  // The default alignment of 4 pads rows whose byte length is not a multiple of 4, but `shown` has
  // room for exactly three bytes per pixel.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Read without a swap, because a back buffer's contents are undefined after one.
  glReadPixels(0, 0, Picture::kColumns, Picture::kRows, GL_RGB, GL_UNSIGNED_BYTE, shown.data());
  window.unlock();

  // A window numbers its rows from the bottom, as GL does, a picture from the top; the
  // same calls put the same pixels at the same row and column numbers in both (so on
  // the screen the window shows the picture upside down).
  int differing = 0;
  for (int y = 0; y < Picture::kRows; ++y)
    for (int x = 0; x < Picture::kColumns; ++x) {
      const std::uint8_t* w = &shown[3 * (y * Picture::kColumns + x)];
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(w[c]) - picture.channel(x, y, c)) > 8) {
          // The break counts a pixel once even if several of its channels differ by more than 8.
          ++differing;
          break;
        }
    }
  // Without this, two empty pictures would pass the comparison.
  EXPECT_GT(picture.litCount(), 1000) << "the teapot is there";
  EXPECT_LE(differing, Picture::kColumns * Picture::kRows / 500) << "pixels that differ";
}

} // namespace widget_target_test
