#pragma once
// Folder-private: the target record of Renderer_OpenGL_nVidia.

#include "posekit/rendering/Renderer_OpenGL_nVidia.h"
#include "posekit/rendering/ShaderObject.h"
#include "posekit/rendering/detail/GLContext.h"

#include <memory>

class QWidget;

namespace RenderPack {

struct Renderer_OpenGL_nVidia::Context
{
  /// The device whose GPU the context must live on; empty until setDevice.
  std::shared_ptr<ov::cuda::Device> cuda_device;
  /// The off-screen context is made again at the next off-screen target.
  bool needs_update = true;
  std::shared_ptr<detail::GLDeviceContext> device_context;
  std::shared_ptr<detail::GLContext> context;
  /// The hidden window off-screen contexts are made on; kept while the record lives.
  std::shared_ptr<detail::Window> gl_accelerated_window;
  QWidget* widget = nullptr;
  unsigned frame_buffer = 0;
  Texture* colour_buffer = nullptr;
  unsigned colour_buffer_id = 0;
  /// The texture attached as colour attachment 0.
  unsigned colour_buffer_tex_id = 0;
  Texture* depth_buffer = nullptr;
  unsigned depth_buffer_id = 0;
  /// The texture attached as colour attachment 1.
  unsigned depth_buffer_tex_id = 0;
  /// The depth attachment the depth test uses.
  unsigned depth_render_buffer = 0;
  std::unique_ptr<ShaderObject> fragment_shader;
  std::unique_ptr<ProgramObject> program;
};

} // namespace RenderPack
