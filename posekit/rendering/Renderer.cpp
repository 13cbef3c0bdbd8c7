/*
 * Holds the parts of a renderer that don't depend on how it draws: the object's and texture's side
 * of registration, the camera projection from a transform chain, and the unlocking guard. The sets
 * ignore a repeated insert or erase, so registering a modified object again is harmless.
 */
#include "posekit/rendering/Renderer.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/OpenGLProjection.h"
#include "posekit/rendering/RenderObject.h"
#include "posekit/rendering/Texture.h"

namespace RenderPack {

Renderer::~Renderer() = default;

void Renderer::setCameraProjection(const ov::image::coords::ImageTransformChain& chain,
                                   const ov::geom::iRect2D& imageRect, double zNear, double zFar)
{
  const ov::matrix::dMatrix4x4 projection =
      ov::image::coords::opengl::proto::perspectiveProjectionMatrix(chain, imageRect, zNear, zFar);
  setCameraProjection(projection, static_cast<float>(zNear), static_cast<float>(zFar));
}

RenderObject* Renderer::registerObject(RenderObject& object)
{
  object._renderers.insert(this);
  return &object;
}

void Renderer::unregisterObject(RenderObject& object)
{
  object._renderers.erase(this);
}

unsigned Renderer::registerTexture(Texture& texture)
{
  texture._renderers.insert(this);
  return 0;
}

void Renderer::unregisterTexture(Texture& texture)
{
  texture._renderers.erase(this);
}

RendererLockGuard::~RendererLockGuard()
{
  if (_released)
    return;
  // Destructors are noexcept by default, so an exception escaping from unlock would end the
  // program.
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  _renderer.unlock();
  DEBUG_DESTRUCTOR_GUARD_END
}

} // namespace RenderPack
