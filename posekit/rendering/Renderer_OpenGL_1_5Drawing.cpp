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
#include "posekit/rendering/detail/FixedFunctionDraw.h"
#include "posekit/rendering/detail/FlagScope.h"
#include "posekit/rendering/detail/OpenGL11Context.h"
#include "posekit/rendering/detail/OpenGL15Context.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

namespace RenderPack {

namespace {

/// Replaces the whole content of the buffer with count elements of the array.
template <class T> void upload(GLenum target, unsigned name, const std::vector<T>& array)
{
  glBindBuffer(target, name);
  glBufferData(target, static_cast<GLsizeiptr>(array.size() * sizeof(T)), array.data(),
               GL_STATIC_DRAW);
  glBindBuffer(target, 0);
}

/// Turns the client array on from the buffer, or off.
template <class Pointer> void bindAttribute(GLenum array, bool on, unsigned name, Pointer pointer)
{
  if (!on) {
    glDisableClientState(array);
    return;
  }
  glEnableClientState(array);
  glBindBuffer(GL_ARRAY_BUFFER, name);
  pointer();
}

} // namespace

// Objects.

RenderObject* Renderer_OpenGL_1_5::registerObject(RenderObject& object)
{
  lock();
  RendererLockGuard guard(*this);
  return registerObjectNoLock(object);
}

RenderObject* Renderer_OpenGL_1_5::registerObjectNoLock(RenderObject& object)
{
  detail::FlagScope registering(_registering);
  for (RenderObject* part : object.renderObjects()) {
    const auto& vertices = part->vertices();
    const auto& colours = part->colours();
    const auto& normals = part->normals();
    const auto& texcoords = part->texcoords();
    const auto& indices = part->indices();
    if (vertices.empty() || indices.empty())
      continue;
    const auto [it, fresh] = _buffers.try_emplace(part);
    ObjectBuffers& buffers = it->second;
    if (fresh)
      glGenBuffers(5, buffers.names.data());
    upload(GL_ARRAY_BUFFER, buffers.names[0], vertices);
    // An attribute array shorter or longer than the vertices gets no buffer: GL would
    // read past its end.
    buffers.colours = colours.size() == vertices.size();
    if (buffers.colours)
      upload(GL_ARRAY_BUFFER, buffers.names[1], colours);
    buffers.normals = normals.size() == vertices.size();
    if (buffers.normals)
      upload(GL_ARRAY_BUFFER, buffers.names[2], normals);
    buffers.texcoords = texcoords.size() == vertices.size();
    if (buffers.texcoords)
      upload(GL_ARRAY_BUFFER, buffers.names[3], texcoords);
    upload(GL_ELEMENT_ARRAY_BUFFER, buffers.names[4], indices);
    buffers.indices = static_cast<int>(indices.size());
    _objectModified[part] = false;
    Renderer::registerObject(*part);
  }
  _objectModified[&object] = false;
  return Renderer::registerObject(object);
}

void Renderer_OpenGL_1_5::unregisterObject(RenderObject& object)
{
  lock();
  RendererLockGuard guard(*this);
  for (RenderObject* part : object.renderObjects()) {
    const auto it = _buffers.find(part);
    if (it != _buffers.end()) {
      if (_context->context)
        deleteBuffers(it->second);
      _buffers.erase(it);
    }
    _objectModified.erase(part);
    Renderer::unregisterObject(*part);
  }
  _objectModified.erase(&object);
  Renderer::unregisterObject(object);
}

void Renderer_OpenGL_1_5::deleteBuffers(ObjectBuffers& buffers)
{
  glDeleteBuffers(5, buffers.names.data());
  buffers.names.fill(0);
}

std::uintptr_t Renderer_OpenGL_1_5::objectId(const RenderObject& object) const
{
  return isObjectRegistered(object) ? reinterpret_cast<std::uintptr_t>(&object) : 0u;
}

bool Renderer_OpenGL_1_5::isObjectRegistered(const RenderObject& object) const
{
  return _buffers.count(&object) != 0;
}

bool Renderer_OpenGL_1_5::isObjectModified(const RenderObject& object) const
{
  if (!isObjectRegistered(object))
    return true;
  const auto it = _objectModified.find(&object);
  return it != _objectModified.end() && it->second;
}

void Renderer_OpenGL_1_5::setObjectModified(const RenderObject& object, bool modified)
{
  const auto it = _objectModified.find(&object);
  if (it != _objectModified.end())
    it->second = modified;
}

// Drawing.

bool Renderer_OpenGL_1_5::beginRenderNoLock(const RenderObject& object)
{
  const Appearance& appearance = object._appearance;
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
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    pushed = true;
    glMultMatrixd(detail::columnMajor(object._transform).data());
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
  if (_registering)
    return;
  _rendering = false;
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

template <class Draw> void Renderer_OpenGL_1_5::drawLocked(const RenderObject& object, Draw&& draw)
{
  lock();
  RendererLockGuard guard(*this);
  if (!beginRenderNoLock(object))
    return;
  try {
    draw();
  } catch (...) {
    endRender();
    throw;
  }
  endRender();
}

void Renderer_OpenGL_1_5::render(const TriMesh& object)
{
  if (object.vertices().empty() || object.indices().empty())
    return;
  drawLocked(object, [&] {
    glEnableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_INDEX_ARRAY);
    const auto it = _buffers.find(&object);
    if (it == _buffers.end()) {
      detail::drawClientArrays(object, GL_TRIANGLES, object.textures().count(0) == 0);
      return;
    }
    const ObjectBuffers& buffers = it->second;
    bindAttribute(GL_VERTEX_ARRAY, true, buffers.names[0],
                  [] { glVertexPointer(3, GL_FLOAT, 0, nullptr); });
    bindAttribute(GL_COLOR_ARRAY, buffers.colours, buffers.names[1],
                  [] { glColorPointer(4, GL_FLOAT, 0, nullptr); });
    bindAttribute(GL_NORMAL_ARRAY, buffers.normals, buffers.names[2],
                  [] { glNormalPointer(GL_FLOAT, 0, nullptr); });
    bindAttribute(GL_TEXTURE_COORD_ARRAY, buffers.texcoords, buffers.names[3],
                  [] { glTexCoordPointer(3, GL_FLOAT, 0, nullptr); });
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers.names[4]);
    glDrawElements(GL_TRIANGLES, buffers.indices, GL_UNSIGNED_INT, nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  });
}

void Renderer_OpenGL_1_5::render(const PointSet& object)
{
  if (object.vertices().empty() || object.indices().empty())
    return;
  drawLocked(object,
             [&] { detail::drawClientArrays(object, GL_POINTS, object.textures().count(0) == 0); });
}

void Renderer_OpenGL_1_5::render(const Point& object)
{
  if (object.vertices().empty())
    return;
  drawLocked(object, [&] { detail::drawPoint(object); });
}

void Renderer_OpenGL_1_5::render(const Line& object)
{
  if (object.vertices().size() < 2)
    return;
  drawLocked(object, [&] { detail::drawLine(object); });
}

void Renderer_OpenGL_1_5::render(const Text& object)
{
  lock();
  RendererLockGuard guard(*this);
  detail::FlagRestore restore(_autoRegistration);
  _autoRegistration = false;
  drawLocked(object, [&] { detail::drawText(object); });
}

void Renderer_OpenGL_1_5::render(const Sphere& object)
{
  drawLocked(object, [&] { detail::drawSphere(object); });
}

void Renderer_OpenGL_1_5::render(const TeaPot& object)
{
  drawLocked(object, [&] { detail::drawTeaPot(object); });
}

void Renderer_OpenGL_1_5::render(const Camera& object)
{
  if (object.vertices().empty())
    return;
  // The decal mode stays after the draw.
  drawLocked(object, [&] { detail::drawCamera(object, GL_DECAL); });
}

} // namespace RenderPack
