/*
 * Checks `Renderer_OpenGL_nVidia` on a real X window, without a device and with one. The first
 * case reads the projection and a pixel back through GL; the second expects `setFrameBuffer` to
 * fail.
 */
#include "posekit/rendering/Renderer_OpenGL_nVidia.h"
#include "posekit/rendering/detail/OpenGLnVidiaContext.h"
#include "posekit/rendering/tests/RenderingTestSupport.h"
#include "posekit/rendering/tests/x/OwnDcWidget.h"
#include "posekit/rendering/tests/x/XServer.h"

#include <GL/gl.h>
#include <QWidget>
#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace widget_target_n_vidia_test {

using namespace RenderPack;
using rendering_test::failureOf;
using rendering_test::isFatal;

TEST(WidgetTargetNVidia, DrawsIntoTheWindowUnmirroredAndSwapCopiesNothing)
{
  X_TEST_REQUIRE_SERVER();
  auto widget = x_test::ownDcWidget(64, 48);
  Renderer_OpenGL_nVidia renderer("");
  renderer.setFrameBuffer(*widget);
  ASSERT_TRUE(renderer.context().context);
  // Framebuffer 0 is the window's own in OpenGL, so no separate framebuffer object is in use.
  EXPECT_EQ(renderer.context().frame_buffer, 0u);
  EXPECT_EQ(renderer.viewport().cols(), 64);
  renderer.setCameraProjection({-1, -2}, {3, 4}, 1.0f, 10.0f, false);
  std::array<double, 16> m{};
  std::array<std::uint8_t, 4> pixel{};
  renderer.lock();
  glGetDoublev(GL_PROJECTION_MATRIX, m.data());
  renderer.clearFrameBufferColour(0, 0, 1, 1);
  // Read under the same lock as the clear and before the swap, so the pixel comes from the buffer
  // just cleared.
  glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
  renderer.unlock();
  // Here m[0] = 2 / (3 + 1) = 0.5 and m[5] = 2 / (4 + 2) = 1/3; a mirrored axis would make its
  // entry negative.
  EXPECT_GT(m[0], 0.0);
  EXPECT_GT(m[5], 0.0);
  EXPECT_EQ(pixel[2], 255) << "the window's colour is cleared";
  EXPECT_EQ(failureOf([&] { renderer.swapBuffers(); }).family, rendering_test::Family::None);
}

TEST(WidgetTargetNVidia, WithADeviceAWidgetFindsNoContext)
{
  X_TEST_REQUIRE_SERVER();
  auto widget = x_test::ownDcWidget(32, 32);
  int stand_in = 0;
  // The pointer only has to be non-null: it addresses a local int, so it must never be
  // dereferenced, and the empty deleter keeps the int from being deleted.
  std::shared_ptr<ov::cuda::Device> device(reinterpret_cast<ov::cuda::Device*>(&stand_in),
                                           [](ov::cuda::Device*) {});
  Renderer_OpenGL_nVidia renderer("");
  renderer.setDevice(device);
  EXPECT_TRUE(isFatal(failureOf([&] { renderer.setFrameBuffer(*widget); }),
                      "Condition failure: context != 0"));
  // The device is still set, yet the failure is now the flag precondition, so that check comes
  // before the search for a context.
  QWidget plain;
  EXPECT_TRUE(isFatal(failureOf([&] { renderer.setFrameBuffer(plain); }),
                      "Precondition failure: widget.windowFlags() & Qt::MSWindowsOwnDC"));
}

} // namespace widget_target_n_vidia_test
