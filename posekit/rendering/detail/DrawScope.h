#pragma once
// Folder-private: how the OpenGL renderers run one draw: under the renderer lock, the
// object's begin step, the draw when the begin step says to draw, and the end step,
// which runs also when the draw throws.

#include "posekit/rendering/Renderer.h"

namespace RenderPack::detail {

template <class Begin, class Draw, class End>
void drawBetween(Renderer& renderer, Begin&& begin, Draw&& draw, End&& end)
{
  renderer.lock();
  RendererLockGuard guard(renderer);
  if (!begin())
    return;
  try {
    draw();
  } catch (...) {
    end();
    throw;
  }
  end();
}

} // namespace RenderPack::detail
