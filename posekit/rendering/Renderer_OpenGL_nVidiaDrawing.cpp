// Textures, buffer objects, object registration and drawing of Renderer_OpenGL_nVidia:
// integer textures, registered meshes drawn from buffer objects through the shader,
// shapes, texts and points by the fixed-function steps the other renderers share.

#include "posekit/rendering/Renderer_OpenGL_nVidia.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/rendering/Line.h"
#include "posekit/rendering/PointSet.h"
#include "posekit/rendering/RenderObjectKinds.h"
#include "posekit/rendering/Text.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/TriMesh.h"
#include "posekit/rendering/detail/DrawScope.h"
#include "posekit/rendering/detail/FixedFunctionGL.h"
#include "posekit/rendering/detail/FlagScope.h"
#include "posekit/rendering/detail/OpenGL11Context.h"
#include "posekit/rendering/detail/OpenGLnVidiaContext.h"
#include "posekit/rendering/detail/RendererError.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>

namespace RenderPack {

namespace {

using detail::errorTitle;
using detail::RendererError;

// Only level 0 is ever uploaded, while GL's default minifying filter expects mipmaps, and integer
// textures cannot be filtered linearly. Without these two settings the bound texture would count
// as incomplete. They apply to whatever GL_TEXTURE_2D holds, so callers bind first.
void nearestFilters()
{
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

} // namespace

// Textures.

unsigned Renderer_OpenGL_nVidia::createTexture(ov::image::ImageCode code,
                                               const ov::vector::iVector2& size)
{
  int internalFormat = 0;
  unsigned format = 0;
  unsigned type = 0;
  // The three results go unused here. The call is made so that a code without an integer format
  // throws before the lock is taken.
  parseImageCodeToGLInteger(code, internalFormat, format, type);
  lock();
  RendererLockGuard guard(*this);
  return createTextureNoLock(code, static_cast<unsigned>(size.x()),
                             static_cast<unsigned>(size.y()));
}

// The caller holds the renderer lock, so that a context is current. The name is handed back
// without being entered in _textures, so it has to be released through destroyTexture.
unsigned Renderer_OpenGL_nVidia::createTextureNoLock(ov::image::ImageCode code, unsigned columns,
                                                     unsigned rows)
{
  int internalFormat = 0;
  unsigned format = 0;
  unsigned type = 0;
  parseImageCodeToGLInteger(code, internalFormat, format, type);
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  // The null pointer makes GL allocate the storage and leaves its contents undefined until
  // something is written.
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, static_cast<GLsizei>(columns),
               static_cast<GLsizei>(rows), 0, format, type, nullptr);
  nearestFilters();
  glBindTexture(GL_TEXTURE_2D, 0);
  return name;
}

void Renderer_OpenGL_nVidia::destroyTexture(unsigned name)
{
  if (name == 0)
    return;
  lock();
  RendererLockGuard guard(*this);
  destroyTextureNoLock(name);
}

void Renderer_OpenGL_nVidia::destroyTextureNoLock(unsigned name)
{
  const GLuint gl = name;
  if (_textureBuffers.erase(name) != 0)
    glDeleteBuffers(1, &gl);
  else
    glDeleteTextures(1, &gl);
}

unsigned Renderer_OpenGL_nVidia::registerTexture(Texture& texture)
{
  int internalFormat = 0;
  unsigned format = 0;
  unsigned type = 0;
  // As in createTexture, an unsupported format is rejected before the lock is taken.
  // registerTextureNoLock parses it again because beginRenderNoLock also calls it directly.
  parseImageCodeToGLInteger(texture.format(), internalFormat, format, type);
  lock();
  RendererLockGuard guard(*this);
  return registerTextureNoLock(texture);
}

// Serves both the first registration and a refresh. A texture already in _textures keeps its GL
// name, so ids handed out earlier stay valid, and an image gets its storage and pixels uploaded
// anew. The caller holds the renderer lock.
unsigned Renderer_OpenGL_nVidia::registerTextureNoLock(Texture& texture)
{
  int internalFormat = 0;
  unsigned format = 0;
  unsigned type = 0;
  parseImageCodeToGLInteger(texture.format(), internalFormat, format, type);
  const auto it = _textures.find(&texture);
  unsigned name = it != _textures.end() ? it->second : 0u;
  const auto columns = static_cast<GLsizei>(texture.columns());
  const auto rows = static_cast<GLsizei>(texture.rows());
  switch (texture.type()) {
  case TextureTypes::Image:
  case TextureTypes::Object: {
    if (name == 0) {
      GLuint fresh = 0;
      glGenTextures(1, &fresh);
      name = fresh;
    }
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, columns, rows, 0, format, type, nullptr);
    if (texture.type() == TextureTypes::Image) {
      // The image's own row step, at the alignment it keeps.
      const unsigned stride = texture.stride();
      glPixelStorei(GL_UNPACK_ALIGNMENT, detail::rowAlignment(stride));
      // GL counts the row length in pixels, so the byte stride is divided by the bytes per pixel:
      // 2560 bytes at 32 bits give 640. Padding smaller than a pixel is lost in the division and
      // left to the alignment: 1916 bytes at 24 bits give 638 pixels, or 1914 bytes, which an
      // alignment of 4 rounds up to 1916.
      glPixelStorei(GL_UNPACK_ROW_LENGTH,
                    static_cast<GLint>(stride / (texture.bitsPerPixel() / 8)));
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, columns, rows, format, type, texture.data(0));
      // The row length is context state, not part of the texture. Left set, it would skew the next
      // upload of a different width.
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    nearestFilters();
    glBindTexture(GL_TEXTURE_2D, 0);
    break;
  }
  case TextureTypes::Buffer:
    if (name == 0) {
      // The size is in bytes: 480 rows of 640 columns at 32 bits make 480 * 640 * 32 / 8 =
      // 1228800.
      name = detail::createPixelPackBuffer(texture.rows() * texture.columns() *
                                           texture.bitsPerPixel() / 8);
      _textureBuffers.insert(name);
    }
    break;
  default:
    throw RendererError(errorTitle, "Unsupported texture!", DEBUG_CODE_LOCATION);
  }
  // The maps are written only after the GL calls, so an unsupported type throws with no entry
  // made. Clearing the mark stops beginRenderNoLock from uploading again until the texture is
  // marked modified.
  _textures[&texture] = name;
  _textureModified.put(&texture, false);
  Renderer::registerTexture(texture);
  return name;
}

void Renderer_OpenGL_nVidia::unregisterTexture(Texture& texture)
{
  lock();
  RendererLockGuard guard(*this);
  // A texture that goes stops being a target first; that may take the context, and
  // every registration, with it.
  const bool registered = _textures.count(&texture) != 0;
  if (registered && &texture == _context->colour_buffer)
    detachColourNoLock();
  if (registered && &texture == _context->depth_buffer)
    detachDepthNoLock();
  // The texture was registered on entry, so a missing entry now means that detaching it took the
  // context and its registrations away. Nothing is left to delete, and going on would report it as
  // never registered.
  if (registered && _textures.count(&texture) == 0)
    return;
  const auto it = _textures.find(&texture);
  if (it == _textures.end())
    throw RendererError(errorTitle, "Texture not registered with this renderer!",
                        DEBUG_CODE_LOCATION);
  destroyTextureNoLock(it->second);
  _textures.erase(it);
  _textureModified.erase(&texture);
  Renderer::unregisterTexture(texture);
}

// Only looks in the map, so it takes the mutex and not the renderer lock, which would make the
// context current and wait for GL. An unregistered texture gives 0.
unsigned Renderer_OpenGL_nVidia::textureId(const Texture& texture) const
{
  ov::thread::Lock guard(_mutex);
  const auto it = _textures.find(&texture);
  return it == _textures.end() ? 0u : it->second;
}

bool Renderer_OpenGL_nVidia::isTextureRegistered(const Texture& texture) const
{
  ov::thread::Lock guard(_mutex);
  return _textures.count(&texture) != 0;
}

bool Renderer_OpenGL_nVidia::isTextureModified(const Texture& texture) const
{
  // An unregistered texture counts as modified, which is how beginRenderNoLock comes to register a
  // texture on its first draw.
  if (!isTextureRegistered(texture))
    return true;
  return _textureModified.get(&texture);
}

void Renderer_OpenGL_nVidia::setTextureModified(const Texture& texture, bool modified)
{
  _textureModified.set(&texture, modified);
}

// Buffer objects.

unsigned Renderer_OpenGL_nVidia::createBufferObject(unsigned size)
{
  lock();
  RendererLockGuard guard(*this);
  return _pbos.create(size);
}

void Renderer_OpenGL_nVidia::destroyBufferObject(unsigned id)
{
  lock();
  RendererLockGuard guard(*this);
  _pbos.destroy(id);
}

// Objects.

RenderObject* Renderer_OpenGL_nVidia::registerObject(RenderObject& object)
{
  lock();
  RendererLockGuard guard(*this);
  return registerObjectNoLock(object);
}

RenderObject* Renderer_OpenGL_nVidia::registerObjectNoLock(RenderObject& object)
{
  // While this flag is up, endRender returns at once, so the matrix and the _rendering flag of a
  // draw in progress stay as they are.
  detail::FlagScope registering(_registering);
  bool any = false;
  for (RenderObject* part : object.renderObjects())
    if (_meshes.fill(*part)) {
      Renderer::registerObject(*part);
      any = true;
    }
  // With no part filled, the object itself is neither marked nor passed to the base class.
  if (!any)
    return nullptr;
  _meshes.mark(object);
  return Renderer::registerObject(object);
}

void Renderer_OpenGL_nVidia::unregisterObject(RenderObject& object)
{
  lock();
  RendererLockGuard guard(*this);
  // Tells each erase below whether there is a GL context to work in. The registrations are dropped
  // either way.
  const bool current = _context->context != nullptr;
  for (RenderObject* part : object.renderObjects()) {
    _meshes.erase(*part, current);
    Renderer::unregisterObject(*part);
  }
  _meshes.erase(object, current);
  Renderer::unregisterObject(object);
}

std::uintptr_t Renderer_OpenGL_nVidia::objectId(const RenderObject& object) const
{
  ov::thread::Lock guard(_mutex);
  return _meshes.objectId(object);
}

bool Renderer_OpenGL_nVidia::isObjectRegistered(const RenderObject& object) const
{
  ov::thread::Lock guard(_mutex);
  return _meshes.isRegistered(object);
}

bool Renderer_OpenGL_nVidia::isObjectModified(const RenderObject& object) const
{
  ov::thread::Lock guard(_mutex);
  return _meshes.isModified(object);
}

void Renderer_OpenGL_nVidia::setObjectModified(const RenderObject& object, bool modified)
{
  ov::thread::Lock guard(_mutex);
  _meshes.setModified(object, modified);
}

// Drawing.

bool Renderer_OpenGL_nVidia::beginRenderNoLock(const RenderObject& object)
{
  const Appearance& appearance = object._appearance;
  if (!appearance.visible || appearance.transparency() >= 1.0f ||
      (appearance.front_mode == Hidden && appearance.back_mode == Hidden))
    return false;
  _rendering = true;
  bool pushed = false;
  try {
    detail::applyAppearance(appearance, false);
    const TextureMap textures = object.textures();
    const auto unit0 = textures.find(0);
    Texture* texture = unit0 != textures.end() ? unit0->second.get() : nullptr;
    // Must come before the bind below, because registering leaves texture 0 bound.
    if (texture != nullptr && _autoRegistration && isTextureModified(*texture))
      registerTextureNoLock(*texture);
    glActiveTexture(GL_TEXTURE0);
    // A buffer texture's name is no GL texture: it draws untextured.
    const bool textured = texture != nullptr && _textures.count(texture) != 0 &&
                          texture->type() != TextureTypes::Buffer;
    if (textured) {
      glEnable(GL_TEXTURE_2D);
      glBindTexture(GL_TEXTURE_2D, _textures.at(texture));
    } else {
      glDisable(GL_TEXTURE_2D);
    }
    // Both attachments are selected so that one pass fills colour and depth. A widget target has
    // no frame-buffer object and keeps its own draw buffer.
    if (_context->frame_buffer != 0) {
      const GLenum attachments[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
      glDrawBuffers(2, attachments);
    }
    _context->program->use();
    // Uniforms go to the program in use, so this has to follow use(). The weight is 1 for a
    // textured object and 0 for an untextured one.
    glUniform1fARB(_context->program->uniformLocation("diffuse_weight"), textured ? 1.0f : 0.0f);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    pushed = true;
    // Multiplies the object's transform onto the matrix already there. The push above keeps that
    // matrix for the next object.
    glMultMatrixd(detail::columnMajor(object._transform).data());
    if (_autoRegistration && _meshes.isModified(object))
      registerObjectNoLock(const_cast<RenderObject&>(object));
  } catch (...) {
    if (pushed)
      glPopMatrix();
    _rendering = false;
    throw;
  }
  return true;
}

void Renderer_OpenGL_nVidia::endRender()
{
  // Set only while registerObjectNoLock runs; the pop is then left to the draw that pushed.
  if (_registering)
    return;
  _rendering = false;
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glFlush();
}

template <class Draw>
void Renderer_OpenGL_nVidia::drawLocked(const RenderObject& object, bool shaderOn, Draw&& draw)
{
  // Without a shader program, as when no target is set, the begin step is false and draw is not
  // run.
  detail::drawBetween(
      *this, [&] { return _context->program && beginRenderNoLock(object); },
      [&] {
        // Program 0 returns GL to fixed-function drawing. It need not be undone, since
        // beginRenderNoLock selects the program again for each object.
        if (!shaderOn)
          glUseProgramObjectARB(0);
        draw();
      },
      [&] { endRender(); });
}

void Renderer_OpenGL_nVidia::render(const TriMesh& object)
{
  if (object.vertices().empty() || object.indices().empty())
    return;
  drawLocked(object, true, [&] {
    const detail::MeshBuffers* buffers = _meshes.buffers(object);
    // No buffers exist when automatic registration is off and the mesh was not registered by hand.
    // It is then drawn from its own arrays in client memory.
    if (buffers == nullptr) {
      glEnableClientState(GL_VERTEX_ARRAY);
      glDisableClientState(GL_INDEX_ARRAY);
      detail::drawClientArrays(object, GL_TRIANGLES, object.textures().count(0) == 0);
      return;
    }
    detail::drawMeshBuffers(*buffers);
  });
}

void Renderer_OpenGL_nVidia::render(const PointSet& object)
{
  if (object.vertices().empty() || object.indices().empty())
    return;
  drawLocked(object, false,
             [&] { detail::drawClientArrays(object, GL_POINTS, object.textures().count(0) == 0); });
}

void Renderer_OpenGL_nVidia::render(const Point& object)
{
  if (object.vertices().empty())
    return;
  drawLocked(object, false, [&] { detail::drawPoint(object); });
}

void Renderer_OpenGL_nVidia::render(const Line& object)
{
  // A line needs two points; with fewer, it returns without taking the lock.
  if (object.vertices().size() < 2)
    return;
  drawLocked(object, false, [&] { detail::drawLine(object); });
}

void Renderer_OpenGL_nVidia::render(const Text& object)
{
  // Locked here already, around the nested lock in drawLocked, because the flag is shared. Locals
  // are destroyed in reverse order, so the flag gets its old value back before the lock is
  // released.
  lock();
  RendererLockGuard guard(*this);
  detail::FlagRestore restore(_autoRegistration);
  // Keeps beginRenderNoLock from registering the text or its texture. A texture that is not
  // registered already is drawn without.
  _autoRegistration = false;
  drawLocked(object, false, [&] { detail::drawText(object); });
}

void Renderer_OpenGL_nVidia::render(const Sphere& object)
{
  // Unlike the mesh and point kinds, this has no test for empty vertices, and neither has the
  // teapot.
  drawLocked(object, false, [&] { detail::drawSphere(object); });
}

void Renderer_OpenGL_nVidia::render(const TeaPot& object)
{
  drawLocked(object, false, [&] { detail::drawTeaPot(object); });
}

void Renderer_OpenGL_nVidia::render(const Camera& object)
{
  if (object.vertices().empty())
    return;
  // The shader stays on, as for meshes, so the diffuse_weight set from the camera's texture takes
  // effect.
  drawLocked(object, true, [&] { detail::drawCamera(object, GL_DECAL); });
}

} // namespace RenderPack
