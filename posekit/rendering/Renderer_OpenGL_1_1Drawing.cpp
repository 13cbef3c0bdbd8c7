// Registration and drawing of Renderer_OpenGL_1_1: power-of-two GL textures, display
// lists, and the draws of every object kind with client-side vertex arrays.

#include "posekit/rendering/Renderer_OpenGL_1_1.h"

#include "platform/glcontext/GlContext.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/rendering/Line.h"
#include "posekit/rendering/PointSet.h"
#include "posekit/rendering/RenderObjectKinds.h"
#include "posekit/rendering/Text.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/TriMesh.h"
#include "posekit/rendering/detail/FlagScope.h"
#include "posekit/rendering/detail/OpenGL11Context.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glu.h>
#include <QByteArray>

#include <mutex>

namespace RenderPack {

namespace {

/// The smallest power of two not below n.
unsigned powerOfTwo(unsigned n)
{
  unsigned p = 1;
  while (p < n)
    p <<= 1;
  return p;
}

/// Restores a flag's value at the end of the scope.
class FlagRestore
{
public:
  explicit FlagRestore(bool& flag) : _flag(flag), _value(flag) {}
  FlagRestore(const FlagRestore&) = delete;
  FlagRestore& operator=(const FlagRestore&) = delete;
  ~FlagRestore() { _flag = _value; }

private:
  bool& _flag;
  bool _value;
};

/// Whether GLUT's shapes and stroke font may be drawn. freeglut ends the process when
/// it finds no X display with GLX, so it is initialised only once one is confirmed;
/// without one a single warning is logged and texts and teapots draw nothing.
bool glutAvailable()
{
  static std::once_flag once;
  static bool available = false;
  std::call_once(once, [] {
    if (!platform::glcontext::xDisplayWithGlxOpens()) {
      Debug::logMessage("WARNING: no X display with GLX opens; texts and teapots are not drawn",
                        DEBUG_CODE_LOCATION);
      return;
    }
    static char name[] = "posekit";
    static char* arguments[] = {name, nullptr};
    int count = 1;
    glutInit(&count, arguments);
    available = true;
  });
  return available;
}

} // namespace

// Textures.

unsigned Renderer_OpenGL_1_1::registerTexture(Texture& obj)
{
  const bool locks = !_rendering;
  if (locks)
    lock();
  RendererLockGuard guard(*this);
  if (!locks)
    guard.release();
  DEBUG_PRECONDITION(obj.type() == TextureTypes::Image);
  int internalFormat = 0;
  unsigned format = 0;
  unsigned type = 0;
  detail::imageCodeToGLFormat(obj.format(), internalFormat, format, type);

  GLuint name = 0;
  const auto it = _textures.find(&obj);
  if (it != _textures.end()) {
    if (!_textureModified[&obj])
      return it->second;
    name = it->second;
  } else {
    glGenTextures(1, &name);
    _textures[&obj] = name;
  }
  glBindTexture(GL_TEXTURE_2D, name);
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, static_cast<GLsizei>(powerOfTwo(obj.columns())),
               static_cast<GLsizei>(powerOfTwo(obj.rows())), 0, format, type, nullptr);
  const unsigned bytesPerPixel = obj.bitsPerPixel() / 8;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(obj.stride() / bytesPerPixel));
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(obj.columns()),
                  static_cast<GLsizei>(obj.rows()), format, type,
                  static_cast<const Texture&>(obj).data(0));
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  _textureModified[&obj] = false;
  Renderer::registerTexture(obj);
  return name;
}

void Renderer_OpenGL_1_1::unregisterTexture(Texture& texture)
{
  lock();
  RendererLockGuard guard(*this);
  const auto it = _textures.find(&texture);
  if (it != _textures.end()) {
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
  detail::FlagScope registering(_registering);
  for (RenderObject* o : object.renderObjects()) {
    bool compile = true;
    GLuint list = 0;
    if (isObjectRegistered(*o)) {
      compile = _objectModified[o];
      list = _lists[o];
    } else {
      list = glGenLists(1);
      _lists[o] = list;
    }
    if (_autoRegistration)
      for (const auto& [unit, texture] : o->textures())
        if (texture)
          registerTexture(*texture);
    if (compile) {
      glNewList(list, GL_COMPILE);
      o->render(*this);
      glEndList();
      _objectModified[o] = false;
    }
    Renderer::registerObject(*o);
  }
  _objectModified[&object] = false;
  return Renderer::registerObject(object);
}

void Renderer_OpenGL_1_1::unregisterObject(RenderObject& object)
{
  const bool locks = !_rendering;
  if (locks)
    lock();
  RendererLockGuard guard(*this);
  if (!locks)
    guard.release();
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
  if (!_registering)
    _rendering = true;
  const Appearance& appearance = object._appearance;
  if (!appearance.visible || appearance.transparency() >= 1.0f ||
      (appearance.front_mode == Hidden && appearance.back_mode == Hidden)) {
    if (!_registering)
      _rendering = false;
    return false;
  }
  const auto polygonMode = [](GLenum face, int mode) {
    if (mode == Points)
      glPolygonMode(face, GL_POINT);
    else if (mode == Lines)
      glPolygonMode(face, GL_LINE);
    else if (mode == Flat || mode == Smooth)
      glPolygonMode(face, GL_FILL);
  };
  polygonMode(GL_FRONT, appearance.front_mode);
  polygonMode(GL_BACK, appearance.back_mode);
  if (appearance.front_mode != Hidden && appearance.back_mode != Hidden) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(appearance.front_mode != Hidden ? GL_BACK : GL_FRONT);
  }
  glColor4fv(appearance.colour.data());
  if (appearance.transparency() > 0.0f) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    glDisable(GL_BLEND);
  }
  if (appearance.depth_test)
    glEnable(GL_DEPTH_TEST);
  else
    glDisable(GL_DEPTH_TEST);
  glPointSize(appearance.point_size);
  glLineWidth(appearance.line_width);
  glShadeModel(appearance.front_mode == Smooth ? GL_SMOOTH : GL_FLAT);

  const TextureMap textures = object.textures();
  const auto unit0 = textures.find(0);
  Texture* texture = unit0 != textures.end() ? unit0->second.get() : nullptr;
  if (texture != nullptr && _autoRegistration && !_registering && isTextureModified(*texture)) {
    try {
      registerTexture(*texture);
    } catch (...) {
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
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(static_cast<float>(texture->columns()) / static_cast<float>(powerOfTwo(texture->columns())),
             static_cast<float>(texture->rows()) / static_cast<float>(powerOfTwo(texture->rows())),
             1.0f);
  } else {
    glDisable(GL_TEXTURE_2D);
  }

  glMatrixMode(GL_MODELVIEW);
  // A list is recorded without the transform: the draw that calls it applies it once.
  if (!_registering) {
    glPushMatrix();
    glMultMatrixd(detail::columnMajor(object._transform).data());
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
      endRender();
      return false;
    }
  }
  return true;
}

void Renderer_OpenGL_1_1::endRender()
{
  glMatrixMode(GL_MODELVIEW);
  if (!_registering) {
    glPopMatrix();
    _rendering = false;
  }
}

namespace {

/// Sets the client arrays of a mesh or point set and draws its indices.
void drawArrays(const RenderObject& object, GLenum primitive, bool colourArrayAllowed)
{
  const auto& vertices = object.vertices();
  const auto& colours = object.colours();
  const auto& normals = object.normals();
  const auto& texcoords = object.texcoords();
  const auto& indices = object.indices();
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, vertices.data());
  const bool colourArray = colourArrayAllowed && colours.size() == vertices.size();
  if (colourArray) {
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_FLOAT, 0, colours.data());
  } else {
    glDisableClientState(GL_COLOR_ARRAY);
  }
  if (normals.size() == vertices.size()) {
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, 0, normals.data());
  } else {
    glDisableClientState(GL_NORMAL_ARRAY);
  }
  if (texcoords.size() == vertices.size()) {
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(3, GL_FLOAT, 0, texcoords.data());
  } else {
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  if (!colourArray && primitive == GL_POINTS)
    glColor3fv(object._appearance.colour.data());
  glDrawElements(primitive, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT, indices.data());
}

} // namespace

void Renderer_OpenGL_1_1::render(const Camera& object)
{
  if (object.vertices().empty())
    return;
  lock();
  RendererLockGuard guard(*this);
  if (!beginRenderNoLock(object))
    return;
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, object.vertices().data());
  glTexCoordPointer(3, GL_FLOAT, 0, object.texcoords().data());
  glDrawElements(GL_TRIANGLE_STRIP, static_cast<GLsizei>(object.indices().size()),
                 GL_UNSIGNED_INT, object.indices().data());
  endRender();
}

void Renderer_OpenGL_1_1::render(const TeaPot& object)
{
  FlagRestore restore(_autoRegistration);
  _autoRegistration = false;
  lock();
  RendererLockGuard guard(*this);
  if (!beginRenderNoLock(object))
    return;
  if (glutAvailable())
    glutSolidTeapot(object.size());
  endRender();
}

void Renderer_OpenGL_1_1::render(const Sphere& object)
{
  FlagRestore restore(_autoRegistration);
  _autoRegistration = false;
  lock();
  RendererLockGuard guard(*this);
  if (!beginRenderNoLock(object))
    return;
  GLUquadric* quadric = gluNewQuadric();
  gluSphere(quadric, object.radius(), object.slices(), object.stacks());
  gluDeleteQuadric(quadric);
  endRender();
}

void Renderer_OpenGL_1_1::render(const Text& object)
{
  lock();
  RendererLockGuard guard(*this);
  if (!beginRenderNoLock(object))
    return;
  if (glutAvailable()) {
    const float k = 0.000005f * object.size();
    glMatrixMode(GL_MODELVIEW);
    glScalef(-k, k, k);
    for (const char character : object.characters())
      glutStrokeCharacter(GLUT_STROKE_ROMAN, static_cast<unsigned char>(character));
  }
  endRender();
}

void Renderer_OpenGL_1_1::render(const PointSet& object)
{
  if (object.vertices().empty() || object.indices().empty())
    return;
  lock();
  RendererLockGuard guard(*this);
  if (!beginRenderNoLock(object))
    return;
  drawArrays(object, GL_POINTS, object.textures().count(0) == 0);
  endRender();
}

void Renderer_OpenGL_1_1::render(const Point& object)
{
  if (object.vertices().empty())
    return;
  lock();
  RendererLockGuard guard(*this);
  if (!beginRenderNoLock(object))
    return;
  glColor3fv(object._appearance.colour.data());
  glBegin(GL_POINTS);
  glVertex3fv(object.vertices()[0].data());
  glEnd();
  endRender();
}

void Renderer_OpenGL_1_1::render(const Line& object)
{
  if (object.vertices().size() < 2)
    return;
  lock();
  RendererLockGuard guard(*this);
  if (!beginRenderNoLock(object))
    return;
  glColor3fv(object._appearance.colour.data());
  glBegin(GL_LINES);
  glVertex3fv(object.vertices()[0].data());
  glVertex3fv(object.vertices()[1].data());
  glEnd();
  endRender();
}

void Renderer_OpenGL_1_1::render(const TriMesh& object)
{
  if (object.vertices().empty() || object.indices().empty())
    return;
  static const GLenum primitives[] = {GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES,
                                      GL_TRIANGLES};
  lock();
  RendererLockGuard guard(*this);
  if (!beginRenderNoLock(object))
    return;
  const int kind = object.kind();
  if (kind >= 1 && kind <= 5) {
    drawArrays(object, primitives[kind - 1], object.textures().count(0) == 0);
    glFlush();
  }
  endRender();
}

} // namespace RenderPack
