#pragma once
// Folder-private: the target record of Renderer_OpenGL_1_5.

#include "posekit/foundation/ProfileEvent.h"
#include "posekit/rendering/Renderer_OpenGL_1_5.h"
#include "posekit/rendering/detail/GLContext.h"
#include "posekit/rendering/detail/QWidgetNotificationHandler.h"

#include <memory>

/// Opens the profiled region of the 1.5 renderer's operation until the end of the scope.
#define RENDERER15_REGION(operation)                                                               \
  OV_PROFILE_CODE_REGION(profiled,                                                                 \
                         "zezarededuzuzi!renderer_opengl_1_5!Renderer_OpenGL_1_5::" operation "!")

namespace RenderPack {

struct Renderer_OpenGL_1_5::Context
{
  /// Never null; a fresh one with `_handle` 0 while there is no target.
  std::shared_ptr<detail::GLDeviceContext> device_context =
      std::make_shared<detail::GLDeviceContext>();
  std::shared_ptr<detail::GLContext> context;
  /// The pbuffer of an off-screen target; its size stays after it is gone, so that a
  /// later colour texture that fits may take the same size again.
  std::shared_ptr<detail::GLDeviceContext> pbuffer;
  int pbuffer_width = 0;
  int pbuffer_height = 0;
  QWidget* widget = nullptr;
  Texture* colour_buffer = nullptr;
  unsigned colour_buffer_id = 0;
  Texture* depth_buffer = nullptr;
  unsigned depth_buffer_id = 0;
  std::shared_ptr<detail::QWidgetNotificationHandler> widget_notification;
};

} // namespace RenderPack
