// Registration and drawing of Renderer_OpenGL_1_1: power-of-two GL textures, display
// lists, and the draws of every object kind with client-side vertex arrays.

#include "posekit/rendering/Renderer_OpenGL_1_1.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/rendering/Line.h"
#include "posekit/rendering/PointSet.h"
#include "posekit/rendering/RenderObjectKinds.h"
#include "posekit/rendering/Text.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/TriMesh.h"
#include "posekit/rendering/detail/DrawScope.h"
#include "posekit/rendering/detail/FixedFunctionDraw.h"
#include "posekit/rendering/detail/FlagScope.h"
#include "posekit/rendering/detail/OpenGL11Context.h"

#include <GL/gl.h>

namespace RenderPack {

// Textures.

unsigned Renderer_OpenGL_1_1::registerTexture(Texture& obj)
{
  // Always locks: the lock is recursive, so a draw under way on this thread passes, while
  // another thread waits for that draw instead of reading its flags and going on unlocked.
  lock();
  RendererLockGuard guard(*this);
  DEBUG_PRECONDITION(obj.type() == TextureTypes::Image);
  // The format is checked before anything changes.
  int internalFormat = 0;
  unsigned format = 0;
  unsigned type = 0;
  // The three results are not used; the call is made because it fails for a format that has no GL
  // counterpart.
  detail::imageCodeToGLFormat(obj.format(), internalFormat, format, type);

  // The last argument asks for power-of-two textures, which OpenGL 1.1 requires.
  const unsigned name = detail::registerImageTexture(_textures, _textureModified, obj, true);
  Renderer::registerTexture(obj);
  return name;
}

void Renderer_OpenGL_1_1::unregisterTexture(Texture& texture)
{
  lock();
  RendererLockGuard guard(*this);
  const auto it = _textures.find(&texture);
  if (it != _textures.end()) {
    // Without a context there is no GL texture left to delete, and the entry is merely forgotten.
    if (_context->context)
      glDeleteTextures(1, &it->second);
    _textures.erase(it);
    _textureModified.erase(&texture);
  }
  Renderer::unregisterTexture(texture);
}

// Objects.

RenderObject* Renderer_OpenGL_1_1::registerObject(RenderObject& object)
{
  lock();
  RendererLockGuard guard(*this);
  // While this flag is set, beginRenderNoLock leaves out the transform, nested registration and
  // list calls, so that the draws made by o->render below are recorded themselves.
  detail::FlagScope registering(_registering);
  for (RenderObject* o : object.renderObjects()) {
    bool compile = true;
    GLuint list = 0;
    if (isObjectRegistered(*o)) {
      // A registered part keeps its list name and is recorded again only when marked; glNewList
      // then replaces the old content under the same name.
      compile = _objectModified[o];
      list = _lists[o];
    } else {
      list = glGenLists(1);
      _lists[o] = list;
    }
    // Textures are uploaded before glNewList opens the list, because texture image calls made
    // inside it would be recorded instead of carried out.
    if (_autoRegistration)
      for (const auto& [unit, texture] : o->textures())
        if (texture)
          registerTexture(*texture);
    if (compile) {
      detail::prepareToRecord(*o);
      glNewList(list, GL_COMPILE);
      o->render(*this);
      glEndList();
      _objectModified[o] = false;
    }
    Renderer::registerObject(*o);
  }
  // The object itself gets a mark too, also when it is not among its own parts, since
  // setObjectModified changes only marks that exist.
  _objectModified[&object] = false;
  return Renderer::registerObject(object);
}

void Renderer_OpenGL_1_1::unregisterObject(RenderObject& object)
{
  // Always locks: the lock is recursive, so a draw under way on this thread passes, while
  // another thread waits for that draw instead of reading its flags and going on unlocked.
  lock();
  RendererLockGuard guard(*this);
  for (RenderObject* o : object.renderObjects()) {
    const auto it = _lists.find(o);
    if (it != _lists.end()) {
      if (_context->context && it->second != 0)
        glDeleteLists(it->second, 1);
      _lists.erase(it);
    }
    _objectModified.erase(o);
    Renderer::unregisterObject(*o);
  }
  _objectModified.erase(&object);
  Renderer::unregisterObject(object);
}

// Drawing.

bool Renderer_OpenGL_1_1::beginRenderNoLock(const RenderObject& object)
{
  // Returns true when the caller has to draw and then call endRender. False means that nothing is
  // left to do: the object is invisible, or its display list was called and endRender has already
  // run.
  if (!_registering)
    _rendering = true;
  const Appearance& appearance = object._appearance;
  // Leaves before the matrix is pushed, so only the flag has to be put back.
  if (!appearance.visible || appearance.transparency() >= 1.0f ||
      (appearance.front_mode == Hidden && appearance.back_mode == Hidden)) {
    if (!_registering)
      _rendering = false;
    return false;
  }
  detail::applyAppearance(appearance, false);

  const TextureMap textures = object.textures();
  // Only the texture on unit 0 is bound here, although registerObject registers those of the other
  // units as well.
  const auto unit0 = textures.find(0);
  Texture* texture = unit0 != textures.end() ? unit0->second.get() : nullptr;
  // Skipped while recording, when registerObject has already dealt with the textures outside the
  // list.
  if (texture != nullptr && _autoRegistration && !_registering && isTextureModified(*texture)) {
    try {
      registerTexture(*texture);
    } catch (...) {
      // No matrix has been pushed yet, so unlike the failure path further down this one has
      // nothing to pop.
      _rendering = false;
      throw;
    }
  }
  if (texture != nullptr && isTextureRegistered(*texture)) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, textureId(*texture));
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    detail::loadPowerOfTwoTextureScale(*texture);
  } else {
    glDisable(GL_TEXTURE_2D);
  }

  // glPushMatrix and glMultMatrixd work on whichever matrix is selected, so the modelview matrix
  // is selected explicitly.
  glMatrixMode(GL_MODELVIEW);
  // A list is recorded without the transform: the draw that calls it applies it once.
  if (!_registering) {
    glPushMatrix();
    glMultMatrixd(detail::columnMajor(object._transform).data());
    // Recording happens in the middle of this draw: registerObject sets _registering for its
    // duration, and the list it makes is called just below.
    if (_autoRegistration && isObjectModified(object)) {
      try {
        registerObject(const_cast<RenderObject&>(object));
      } catch (...) {
        glPopMatrix();
        _rendering = false;
        throw;
      }
    }
    if (isObjectRegistered(object)) {
      glCallList(static_cast<GLuint>(objectId(object)));
      // The caller gets false and will not end the draw, so the matrix is popped here.
      endRender();
      return false;
    }
  }
  // Reached while recording, or when the object has no list, for instance with automatic
  // registration off. The geometry is then sent directly.
  return true;
}

void Renderer_OpenGL_1_1::endRender()
{
  // The draw may have selected another matrix, and the pop has to hit the stack that was pushed.
  glMatrixMode(GL_MODELVIEW);
  if (!_registering) {
    glPopMatrix();
    _rendering = false;
  }
}

template <class Draw> void Renderer_OpenGL_1_1::drawLocked(const RenderObject& object, Draw&& draw)
{
  detail::drawBetween(
      *this, [&] { return beginRenderNoLock(object); }, draw, [&] { endRender(); });
}

void Renderer_OpenGL_1_1::render(const Camera& object)
{
  if (object.vertices().empty())
    return;
  drawLocked(object, [&] { detail::drawCamera(object, GL_REPLACE); });
}

void Renderer_OpenGL_1_1::render(const TeaPot& object)
{
  // With automatic registration off for this call, no list is compiled and no texture uploaded. A
  // list made by an explicit registerObject is still used.
  detail::FlagRestore restore(_autoRegistration);
  _autoRegistration = false;
  drawLocked(object, [&] { detail::drawTeaPot(object); });
}

void Renderer_OpenGL_1_1::render(const Sphere& object)
{
  detail::FlagRestore restore(_autoRegistration);
  _autoRegistration = false;
  drawLocked(object, [&] { detail::drawSphere(object); });
}

void Renderer_OpenGL_1_1::render(const Text& object)
{
  drawLocked(object, [&] { detail::drawText(object); });
}

void Renderer_OpenGL_1_1::render(const PointSet& object)
{
  if (object.vertices().empty() || object.indices().empty())
    return;
  drawLocked(object,
             [&] { detail::drawClientArrays(object, GL_POINTS, object.textures().count(0) == 0); });
}

void Renderer_OpenGL_1_1::render(const Point& object)
{
  if (object.vertices().empty())
    return;
  drawLocked(object, [&] { detail::drawPoint(object); });
}

void Renderer_OpenGL_1_1::render(const Line& object)
{
  // A line needs at least two points.
  if (object.vertices().size() < 2)
    return;
  drawLocked(object, [&] { detail::drawLine(object); });
}

void Renderer_OpenGL_1_1::render(const TriMesh& object)
{
  if (object.vertices().empty() || object.indices().empty())
    return;
  // Indexed by kind minus 1: kind 3 gives GL_LINE_STRIP, and kinds 4 and 5 both give GL_TRIANGLES.
  // The range test below keeps other values out of the table, and they draw nothing.
  static const GLenum primitives[] = {GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES,
                                      GL_TRIANGLES};
  drawLocked(object, [&] {
    const int kind = object.kind();
    if (kind >= 1 && kind <= 5) {
      detail::drawClientArrays(object, primitives[kind - 1], object.textures().count(0) == 0);
      // glFlush is not stored in display lists; while one is being recorded it runs at once.
      glFlush();
    }
  });
}

} // namespace RenderPack
