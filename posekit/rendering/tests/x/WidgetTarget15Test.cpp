/*
 * Checks `Renderer_OpenGL_1_5` on a real X window: taking over a widget, losing it, and refusing
 * one that lacks the required window flag. Each test asks for the server before it creates a
 * widget.
 */
#include "posekit/rendering/Renderer_OpenGL_1_5.h"
#include "posekit/rendering/detail/OpenGL15Context.h"
#include "posekit/rendering/tests/RenderingTestSupport.h"
#include "posekit/rendering/tests/x/OwnDcWidget.h"
#include "posekit/rendering/tests/x/XServer.h"

#include <GL/gl.h>
#include <QWidget>
#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace widget_target15_test {

using namespace RenderPack;
using rendering_test::failureOf;
using rendering_test::isFatal;

TEST(WidgetTarget15, TakesTheWidgetAndKeepsItsNearPlaneWindowUnmirrored)
{
  X_TEST_REQUIRE_SERVER();
  auto widget = x_test::ownDcWidget(64, 48);
  Renderer_OpenGL_1_5 renderer;
  renderer.setFrameBuffer(*widget);
  ASSERT_TRUE(renderer.context().context);
  EXPECT_EQ(renderer.context().pbuffer, nullptr);
  EXPECT_EQ(renderer.viewport().cols(), 64);
  renderer.setCameraProjection({-1, -2}, {3, 4}, 1.0f, 10.0f, false);
  std::array<double, 16> m{};
  // `glGetDoublev` reads the context current on this thread, so the query stays between lock and
  // unlock.
  renderer.lock();
  glGetDoublev(GL_PROJECTION_MATRIX, m.data());
  renderer.unlock();
  // With x from -1 to 3 the entry is (3 - 1) / (3 + 1) = 0.5; with y from -2 to 4 the next is 2 /
  // 6.
  EXPECT_NEAR(m[8], 0.5, 1e-6);
  EXPECT_NEAR(m[9], 2.0 / 6.0, 1e-6);
  renderer.clearFrameBufferColour(0, 0, 1, 1);
  renderer.swapBuffers();
}

TEST(WidgetTarget15, DestroyingTheIdleWidgetDropsTheContextAndSwapDoesNothing)
{
  X_TEST_REQUIRE_SERVER();
  auto widget = x_test::ownDcWidget(32, 32);
  Renderer_OpenGL_1_5 renderer;
  renderer.setFrameBuffer(*widget);
  // The widget dies while the renderer is still alive, so the renderer must forget both pointer
  // and context.
  widget.reset();
  EXPECT_FALSE(renderer.context().context);
  EXPECT_EQ(renderer.context().widget, nullptr);
  EXPECT_EQ(failureOf([&] { renderer.swapBuffers(); }).family, rendering_test::Family::None);
}

TEST(WidgetTarget15, AWidgetWithoutItsOwnDeviceContextIsRefused)
{
  X_TEST_REQUIRE_SERVER();
  QWidget widget;
  Renderer_OpenGL_1_5 renderer;
  EXPECT_TRUE(isFatal(failureOf([&] { renderer.setFrameBuffer(widget); }),
                      "Precondition failure: widget.windowFlags() & Qt::MSWindowsOwnDC"));
}

} // namespace widget_target15_test
