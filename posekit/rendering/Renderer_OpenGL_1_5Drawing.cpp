// Object registration and drawing of Renderer_OpenGL_1_5: registered meshes drawn from
// buffer objects, everything else from client memory through the fixed-function steps
// it shares with the 1.1 renderer.

#include "posekit/rendering/Renderer_OpenGL_1_5.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/rendering/Line.h"
#include "posekit/rendering/PointSet.h"
#include "posekit/rendering/RenderObjectKinds.h"
#include "posekit/rendering/Text.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/TriMesh.h"
#include "posekit/rendering/detail/BufferMeshes.h"
#include "posekit/rendering/detail/DrawScope.h"
#include "posekit/rendering/detail/FixedFunctionDraw.h"
#include "posekit/rendering/detail/FlagScope.h"
#include "posekit/rendering/detail/OpenGL11Context.h"
#include "posekit/rendering/detail/OpenGL15Context.h"

#include <GL/gl.h>
#include <GL/glext.h>

namespace RenderPack {

// Objects.

RenderObject* Renderer_OpenGL_1_5::registerObject(RenderObject& object)
{
  RENDERER15_REGION("registerObject");
  // The lock is taken before the guard exists, so a lock() that throws leaves the guard nothing to
  // give back.
  lock();
  RendererLockGuard guard(*this);
  return registerObjectNoLock(object);
}

// The caller holds the lock. Each part that the registry fills with buffers is registered with the
// base class, then the object as a whole is marked and registered, so a group is tracked as well
// as its parts.
RenderObject* Renderer_OpenGL_1_5::registerObjectNoLock(RenderObject& object)
{
  RENDERER15_REGION("registerObjectNoLock");
  // Raised for the whole registration; endRender looks at this flag and leaves its state alone
  // while it is set.
  detail::FlagScope registering(_registering);
  for (RenderObject* part : object.renderObjects())
    if (_meshes.fill(*part))
      Renderer::registerObject(*part);
  _meshes.mark(object);
  return Renderer::registerObject(object);
}

void Renderer_OpenGL_1_5::unregisterObject(RenderObject& object)
{
  RENDERER15_REGION("unregisterObject");
  lock();
  RendererLockGuard guard(*this);
  for (RenderObject* part : object.renderObjects()) {
    // The second argument tells the registry whether a context exists at all, since buffer names
    // mean nothing without one.
    _meshes.erase(*part, _context->context != nullptr);
    Renderer::unregisterObject(*part);
  }
  _meshes.erase(object, _context->context != nullptr);
  Renderer::unregisterObject(object);
}

std::uintptr_t Renderer_OpenGL_1_5::objectId(const RenderObject& object) const
{
  RENDERER15_REGION("objectId");
  return _meshes.objectId(object);
}

bool Renderer_OpenGL_1_5::isObjectRegistered(const RenderObject& object) const
{
  RENDERER15_REGION("isObjectRegistered");
  return _meshes.isRegistered(object);
}

bool Renderer_OpenGL_1_5::isObjectModified(const RenderObject& object) const
{
  RENDERER15_REGION("isObjectModified");
  return _meshes.isModified(object);
}

void Renderer_OpenGL_1_5::setObjectModified(const RenderObject& object, bool modified)
{
  RENDERER15_REGION("setObjectModified");
  _meshes.setModified(object, modified);
}

// Drawing.

bool Renderer_OpenGL_1_5::beginRenderNoLock(const RenderObject& object)
{
  RENDERER15_REGION("beginRenderNoLock");
  const Appearance& appearance = object._appearance;
  // Nothing is pushed or flagged yet, so a false result needs no matching endRender. A
  // transparency of 0.99 is still drawn, 1.0 is not; hiding one side only is not enough to skip
  // the object.
  if (!appearance.visible || appearance.transparency() >= 1.0f ||
      (appearance.front_mode == Hidden && appearance.back_mode == Hidden))
    return false;
  _rendering = true;
  bool pushed = false;
  try {
    const TextureMap textures = object.textures();
    const auto unit0 = textures.find(0);
    Texture* texture = unit0 != textures.end() ? unit0->second.get() : nullptr;
    const bool alphaTexture = texture != nullptr && (texture->format() == ov::image::BGRA_32U ||
                                                     texture->format() == ov::image::ARGB_32U);
    detail::applyAppearance(appearance, alphaTexture);
    if (texture != nullptr && _autoRegistration && isTextureModified(*texture)) {
      registerTextureNoLock(*texture);
      // The texture matrix changes only at an upload and keeps its value between.
      if (!_npotSupported)
        detail::loadPowerOfTwoTextureScale(*texture);
    }
    // A buffer texture's name is no GL texture: it draws untextured.
    if (texture != nullptr && isTextureRegistered(*texture) &&
        _bufferTextures.count(texture) == 0) {
      glEnable(GL_TEXTURE_2D);
      glBindTexture(GL_TEXTURE_2D, textureId(*texture));
    } else {
      glDisable(GL_TEXTURE_2D);
    }
    // glPushMatrix acts on the selected matrix, so modelview is chosen first.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // From here on a failure has to take one matrix off the stack; popping before the push would
    // remove a level that belongs to somebody else.
    pushed = true;
    // Multiplies from the right: a vertex goes through the object's own transform first and then
    // through the modelview matrix that was there before.
    glMultMatrixd(detail::columnMajor(object._transform).data());
    // Runs before the draw step, so a changed mesh is drawn from fresh buffers. The cast is needed
    // because render takes const objects while registration takes mutable ones.
    if (_autoRegistration && isObjectModified(object))
      registerObjectNoLock(const_cast<RenderObject&>(object));
  } catch (...) {
    if (pushed)
      glPopMatrix();
    _rendering = false;
    throw;
  }
  return true;
}

void Renderer_OpenGL_1_5::endRender()
{
  RENDERER15_REGION("endRender");
  if (_registering)
    return;
  _rendering = false;
  // The draw step may leave another matrix selected, and the pop has to hit the modelview stack
  // that beginRenderNoLock pushed.
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

template <class Draw> void Renderer_OpenGL_1_5::drawLocked(const RenderObject& object, Draw&& draw)
{
  detail::drawBetween(
      *this, [&] { return beginRenderNoLock(object); }, draw, [&] { endRender(); });
}

void Renderer_OpenGL_1_5::render(const TriMesh& object)
{
  RENDERER15_REGION("render(const TriMesh&)");
  // An empty mesh leaves here, before the lock, so it is neither registered nor does it touch GL.
  if (object.vertices().empty() || object.indices().empty())
    return;
  drawLocked(object, [&] {
    // Looked up inside the draw step, after beginRenderNoLock had its chance to register the mesh;
    // looked up earlier, it could miss or outdate the buffers.
    const detail::MeshBuffers* buffers = _meshes.buffers(object);
    if (buffers == nullptr) {
      glEnableClientState(GL_VERTEX_ARRAY);
      // GL_INDEX_ARRAY is the array of colour indices, not the triangle indices, so the mesh keeps
      // its topology.
      glDisableClientState(GL_INDEX_ARRAY);
      detail::drawClientArrays(object, GL_TRIANGLES, object.textures().count(0) == 0);
      return;
    }
    detail::drawMeshBuffers(*buffers);
  });
}

void Renderer_OpenGL_1_5::render(const PointSet& object)
{
  RENDERER15_REGION("render(const PointSet&)");
  if (object.vertices().empty() || object.indices().empty())
    return;
  drawLocked(object,
             [&] { detail::drawClientArrays(object, GL_POINTS, object.textures().count(0) == 0); });
}

void Renderer_OpenGL_1_5::render(const Point& object)
{
  RENDERER15_REGION("render(const Point&)");
  // A point has no index test, unlike meshes and point sets.
  if (object.vertices().empty())
    return;
  drawLocked(object, [&] { detail::drawPoint(object); });
}

void Renderer_OpenGL_1_5::render(const Line& object)
{
  RENDERER15_REGION("render(const Line&)");
  // A line needs two ends; a single vertex draws nothing.
  if (object.vertices().size() < 2)
    return;
  drawLocked(object, [&] { detail::drawLine(object); });
}

void Renderer_OpenGL_1_5::render(const Text& object)
{
  RENDERER15_REGION("render(const Text&)");
  lock();
  RendererLockGuard guard(*this);
  // Text is drawn with auto-registration off, so beginRenderNoLock neither uploads its texture nor
  // registers it. The flag is shared, hence the outer lock around the change; restore is destroyed
  // before guard, so the old value is back before the lock is released, also after an exception.
  detail::FlagRestore restore(_autoRegistration);
  _autoRegistration = false;
  drawLocked(object, [&] { detail::drawText(object); });
}

void Renderer_OpenGL_1_5::render(const Sphere& object)
{
  RENDERER15_REGION("render(const Sphere&)");
  drawLocked(object, [&] { detail::drawSphere(object); });
}

void Renderer_OpenGL_1_5::render(const TeaPot& object)
{
  RENDERER15_REGION("render(const TeaPot&)");
  drawLocked(object, [&] { detail::drawTeaPot(object); });
}

void Renderer_OpenGL_1_5::render(const Camera& object)
{
  RENDERER15_REGION("render(const Camera&)");
  if (object.vertices().empty())
    return;
  // The decal mode stays after the draw.
  drawLocked(object, [&] { detail::drawCamera(object, GL_DECAL); });
}

} // namespace RenderPack
