#pragma once
// Folder-private: the target record of Renderer_OpenGL_1_1 and the matrix helpers its
// two source files share.

#include "posekit/numerics/Euclidean3D.h"
#include "posekit/rendering/Renderer_OpenGL_1_1.h"
#include "posekit/rendering/detail/GLContext.h"
#include "posekit/rendering/detail/QWidgetNotificationHandler.h"

#include <array>
#include <memory>

namespace RenderPack {

struct Renderer_OpenGL_1_1::Context
{
  /// Never null; a fresh one with `_handle` 0 while there is no target.
  std::shared_ptr<detail::GLDeviceContext> device_context =
      std::make_shared<detail::GLDeviceContext>();
  std::shared_ptr<detail::GLContext> context;
  /// The pbuffer of an off-screen target (twice the colour texture), 0 × 0 otherwise.
  int bitmap_width = 0;
  int bitmap_height = 0;
  QWidget* widget = nullptr;
  Texture* colour_buffer = nullptr;
  Texture* depth_buffer = nullptr;
  std::shared_ptr<detail::QWidgetNotificationHandler> widget_notification;
};

namespace detail {

/// The rigid transform's 4 × 4 homogeneous matrix in GL's column order.
template <class T> std::array<double, 16> columnMajor(const ov::projgeom::Euclidean3D<T>& rigid)
{
  using V = typename ov::projgeom::Euclidean3D<T>::Vector3;
  std::array<double, 16> m{};
  for (int j = 0; j < 3; ++j) {
    V axis(T(0), T(0), T(0));
    axis[j] = T(1);
    const V column = rigid.rotation().rotate(axis);
    for (int i = 0; i < 3; ++i)
      m[4 * j + i] = static_cast<double>(column[i]);
  }
  for (int i = 0; i < 3; ++i)
    m[12 + i] = static_cast<double>(rigid.translation()[i]);
  m[15] = 1.0;
  return m;
}

} // namespace detail

} // namespace RenderPack
