/*
 * Manages the OpenGL 1.5 context of a renderer together with the textures and pixel buffers that
 * live in it, and reads finished frames back into them. A colour texture or a widget brings the
 * context into being, and a depth texture can be added after the colour one. swapBuffers then
 * copies the frame into image memory or into pixel pack buffers, according to the kind of each
 * texture. Methods ending in NoLock expect the caller to hold the renderer lock, and the locking
 * methods hand over to them. destroyContextNoLock undoes all of this and also runs before a new
 * target is set up.
 */
#include "posekit/rendering/Renderer_OpenGL_1_5.h"

#include "platform/glcontext/GlContext.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/image/Image.h"
#include "posekit/rendering/RenderObject.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/detail/BufferMeshes.h"
#include "posekit/rendering/detail/FixedFunctionGL.h"
#include "posekit/rendering/detail/OpenGL11Context.h"
#include "posekit/rendering/detail/OpenGL15Context.h"
#include "posekit/rendering/detail/RendererError.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <QWidget>

#include <algorithm>
#include <stdexcept>

namespace RenderPack {

namespace egl = ::platform::glcontext;

namespace {

using detail::errorTitle;
using detail::RendererError;

/// Serialises the pbuffer creation of every 1.5 renderer of the process.
ov::thread::Mutex& pbufferCreationMutex()
{
  // Separate from the mutex of the 1.1 renderers, so the two kinds do not wait for each other. It
  // is taken with the renderer's own lock already held.
  static ov::thread::Mutex mutex;
  return mutex;
}

/// Checks the new context's extensions; returns whether it has non-power-of-two textures.
bool requireOpenGL15()
{
  // The extension string can be read only with a context current, so this runs after the context
  // has been created, not before. A missing vertex buffer extension is an error, while missing
  // non-power-of-two support just changes how textures are registered.
  const std::string extensions = detail::glString(GL_EXTENSIONS);
  if (extensions.find("GL_ARB_vertex_buffer_object") == std::string::npos)
    throw std::runtime_error("OpenGL 1.5 required, but not supported!");
  return extensions.find("GL_ARB_texture_non_power_of_two") != std::string::npos;
}

} // namespace

Renderer_OpenGL_1_5::Renderer_OpenGL_1_5()
    : _contextDestroyedSlot(this, &Renderer_OpenGL_1_5::destroyContext),
      _context(std::make_unique<Context>())
{
}

Renderer_OpenGL_1_5::~Renderer_OpenGL_1_5()
{
  RENDERER15_REGION("~Renderer_OpenGL_1_5");
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  lock();
  RendererLockGuard guard(*this);
  // Deletes the GL names while the context exists but keeps the objects' marks, which is why the
  // loop below still finds the objects it has to unregister.
  destroyContextNoLock();
  for (RenderObject* object : _meshes.marked())
    unregisterObject(*object);
  DEBUG_DESTRUCTOR_GUARD_END
}

// Targets.

void Renderer_OpenGL_1_5::setFrameBuffer(QWidget& widget)
{
  RENDERER15_REGION("setFrameBuffer");
  DEBUG_PRECONDITION(widget.windowFlags() & Qt::MSWindowsOwnDC);
  lock();
  RendererLockGuard guard(*this);
  destroyContextNoLock();
  _context->device_context =
      detail::GLDeviceContext::window(static_cast<unsigned long>(widget.winId()));
  // The extension check is inside the block as well, so a driver without vertex buffers leaves the
  // renderer with no target rather than with a context it cannot use.
  try {
    DEBUG_CONDITION(_context->device_context->_handle != 0);
    _context->context =
        detail::ContextFactory::create(1, 5, 24, 16, _context->device_context, 0x2A, nullptr);
    // Tried only when the first call gave no context; the flag argument, 0x2C for 0x2A, is the one
    // difference.
    if (!_context->context)
      _context->context =
          detail::ContextFactory::create(1, 5, 24, 16, _context->device_context, 0x2C, nullptr);
    DEBUG_CONDITION(_context->context);
    initialiseGLState();
    // Must be known before the first registerTexture in this context, which passes it on when it
    // uploads an image.
    _npotSupported = requireOpenGL15();
  } catch (...) {
    _context->context.reset();
    _context->device_context = std::make_shared<detail::GLDeviceContext>();
    throw;
  }
  // Set once nothing above can fail any more, because a non-null widget tells setCameraProjection
  // that it draws into a window.
  _context->widget = &widget;
  _context->widget_notification = std::make_shared<detail::QWidgetNotificationHandler>(&widget);
  _context->widget_notification->notification.connect(
      _contextDestroyedSlot, ov::pattern::signalslot::policy::DirectConnection());
  setViewportNoLock(ov::geom::iRect2D(0, 0, widget.geometry().width(), widget.geometry().height()),
                    true);
}

void Renderer_OpenGL_1_5::setFrameBuffer_Colour(Texture* texture)
{
  RENDERER15_REGION("setFrameBuffer_Colour");
  lock();
  RendererLockGuard guard(*this);
  // Setting the same texture again keeps the context and viewport and just fetches its name anew.
  // After destroyContext the texture is no longer registered, so a lost context cannot end up on
  // this path.
  if (texture != nullptr && texture == _context->colour_buffer && isTextureRegistered(*texture)) {
    _context->colour_buffer_id = registerTexture(*texture);
    return;
  }
  if (texture == nullptr) {
    destroyContextNoLock();
    return;
  }
  ov::thread::Lock creation(pbufferCreationMutex());
  const int columns = static_cast<int>(texture->columns());
  const int rows = static_cast<int>(texture->rows());
  // An existing pbuffer is kept when the new texture fits. One made for 320 by 240 measures 640 by
  // 480 and also takes a texture of 600 by 400, while 700 by 400 leads to a new one of 1400 by
  // 800.
  const bool reuse =
      _context->pbuffer && _context->pbuffer_width >= columns && _context->pbuffer_height >= rows;
  // This reference keeps the pbuffer alive across destroyContextNoLock, which gives up the one
  // held in _context.
  std::shared_ptr<detail::GLDeviceContext> pbuffer = reuse ? _context->pbuffer : nullptr;
  // Even a reused pbuffer gets a new context, so textures, meshes and buffer objects of the old
  // one are dropped here, and so is the depth target.
  destroyContextNoLock();
  if (!pbuffer) {
    pbuffer = detail::GLDeviceContext::pbuffer(2 * columns, 2 * rows);
    if (pbuffer->_handle == 0)
      throw RendererError(errorTitle, "Could not create p-buffer!", DEBUG_CODE_LOCATION);
  }
  // Stored in _context only after it is known to exist; until then a failure leaves the empty
  // state that destroyContextNoLock made.
  auto context = detail::ContextFactory::create(1, 5, 24, 16, pbuffer, 0x22, nullptr);
  if (!context)
    throw RendererError(errorTitle, "Could not choose a p-buffer pixel format!",
                        DEBUG_CODE_LOCATION);
  _context->pbuffer = pbuffer;
  // Taken from the pbuffer and not from the texture, since a reused one may have been made for
  // another size.
  _context->pbuffer_width = pbuffer->_width;
  _context->pbuffer_height = pbuffer->_height;
  _context->device_context = pbuffer;
  _context->context = context;
  // If the set-up or the registration fails, everything goes again, the pbuffer included, and no
  // half-made target remains.
  try {
    initialiseGLState();
    _npotSupported = requireOpenGL15();
    _context->colour_buffer = texture;
    // Comes after the extension check, whose result decides how an image is uploaded. A buffer
    // texture gets its pixel pack buffer here.
    _context->colour_buffer_id = registerTexture(*texture);
    DEBUG_CONDITION(_context->colour_buffer_id != 0);
  } catch (...) {
    destroyContextNoLock();
    throw;
  }
  // The viewport has the size of the texture; the rest of the larger pbuffer stays unused.
  setViewportNoLock(ov::geom::iRect2D(0, 0, columns, rows), true);
}

void Renderer_OpenGL_1_5::setFrameBuffer_Depth(Texture* image)
{
  RENDERER15_REGION("setFrameBuffer_Depth");
  lock();
  RendererLockGuard guard(*this);
  if (image == nullptr) {
    _context->depth_buffer = nullptr;
    _context->depth_buffer_id = 0;
    return;
  }
  // A new depth target needs a colour target of the same size, so colour has to be set first.
  // Setting the current one again while it is registered skips these checks.
  if (image != _context->depth_buffer || !isTextureRegistered(*image)) {
    DEBUG_PRECONDITION(_context->colour_buffer != 0);
    DEBUG_PRECONDITION(image->size() == _context->colour_buffer->size());
  }
  _context->depth_buffer = image;
  // readBack needs this name when the depth goes into a buffer texture.
  _context->depth_buffer_id = registerTexture(*image);
  DEBUG_CONDITION(_context->depth_buffer_id != 0);
}

void Renderer_OpenGL_1_5::destroyContext()
{
  RENDERER15_REGION("destroyContext");
  lock();
  RendererLockGuard guard(*this);
  destroyContextNoLock();
}

// The caller holds the renderer lock. Without a context the maps are emptied and the textures
// unregistered all the same, but without GL deletions in the loop.
void Renderer_OpenGL_1_5::destroyContextNoLock()
{
  RENDERER15_REGION("destroyContext");
  const bool current = _context->context != nullptr;
  for (auto& [texture, name] : _textures) {
    if (name != 0 && current) {
      // Buffers and textures are named independently in GL, so buffer 3 and texture 3 may both
      // exist. Deleting with the wrong call would destroy an unrelated object.
      if (_bufferTextures.count(texture) != 0)
        glDeleteBuffers(1, &name);
      else
        glDeleteTextures(1, &name);
    }
    // Calls the base version on purpose, since the override erases from the map that is being
    // walked.
    Renderer::unregisterTexture(const_cast<Texture&>(*texture));
    name = 0;
  }
  _textures.clear();
  _textureModified.clear();
  _bufferTextures.clear();
  // The objects keep their marks: their next draw registers them again.
  _meshes.dropBuffers(current);
  _pbos.clear();
  if (current) {
    // EGL puts off destroying a context that is still current on a thread, so it is released
    // before the last step. The GL deletions above had to come earlier.
    egl::releaseCurrent();
    _context->context.reset();
  }
  // The stored width and height may stay, because setFrameBuffer_Colour looks at this pointer
  // before it compares them.
  _context->pbuffer.reset();
  // Left empty rather than null, so that swapBuffers can test the handle without a null check.
  _context->device_context = std::make_shared<detail::GLDeviceContext>();
  _context->widget = nullptr;
  _context->colour_buffer = nullptr;
  _context->colour_buffer_id = 0;
  _context->depth_buffer = nullptr;
  _context->depth_buffer_id = 0;
}

void Renderer_OpenGL_1_5::initialiseGLState()
{
  RENDERER15_REGION("initialiseGLState");
  detail::initialiseDrawingState();
  // The NoLock form is enough, as the methods that set a target already hold the lock.
  setCameraTransformNoLock(detail::identity4());
}

// Clearing and viewport.

void Renderer_OpenGL_1_5::clearFrameBufferColour(double red, double green, double blue,
                                                 double alpha)
{
  RENDERER15_REGION("clearFrameBufferColour");
  lock();
  RendererLockGuard guard(*this);
  detail::clearColour(red, green, blue, alpha);
}

void Renderer_OpenGL_1_5::clearFrameBufferDepth(double depth)
{
  RENDERER15_REGION("clearFrameBufferDepth");
  lock();
  RendererLockGuard guard(*this);
  detail::clearDepth(depth);
}

void Renderer_OpenGL_1_5::setViewport(const ov::geom::iRect2D& rect, bool resizeViewport)
{
  RENDERER15_REGION("setViewport");
  lock();
  RendererLockGuard guard(*this);
  setViewportNoLock(rect, resizeViewport);
}

// rect becomes the read region in either case, but the viewport only when resizeViewport is true.
// A caller can thus narrow what swapBuffers reads for colour and keep the geometry mapped as
// before.
void Renderer_OpenGL_1_5::setViewportNoLock(const ov::geom::iRect2D& rect, bool resizeViewport)
{
  RENDERER15_REGION("setViewportNoLock");
  _readRegion = rect;
  if (resizeViewport) {
    _viewport = rect;
  }
  detail::applyViewport(rect, resizeViewport);
}

// Camera.

void Renderer_OpenGL_1_5::requireNoDraw() const
{
  RENDERER15_REGION("requireNoDraw");
  // Guards the matrices: during a draw or a registration they must stay as they are, so a camera
  // call made from inside one is refused.
  DEBUG_PRECONDITION(_rendering == false && _registering == false);
}

void Renderer_OpenGL_1_5::setCameraProjection(const ov::vector::dVector2& a,
                                              const ov::vector::dVector2& b, float near, float far,
                                              bool orthographic)
{
  RENDERER15_REGION("setCameraProjection");
  // Only a perspective projection needs a positive near plane; an orthographic volume may start at
  // or behind the eye.
  if (!orthographic)
    DEBUG_PRECONDITION(near > 0.0f);
  DEBUG_PRECONDITION(far > 0.0f);
  lock();
  RendererLockGuard guard(*this);
  requireNoDraw();
  // Window and off-screen targets are told apart by the widget, so the projection has to be set
  // again when the kind of target changes.
  detail::loadNearPlaneProjection(a, b, near, far, orthographic, _context->widget != nullptr);
}

// Both distances are left unnamed because they are unused; the matrix is loaded as the whole
// projection.
void Renderer_OpenGL_1_5::setCameraProjection(const ov::matrix::dMatrix4x4& projection, float,
                                              float)
{
  RENDERER15_REGION("setCameraProjection");
  lock();
  RendererLockGuard guard(*this);
  requireNoDraw();
  detail::loadProjection(projection);
}

void Renderer_OpenGL_1_5::setCameraProjection(float fovY, float aspect, float near, float far)
{
  RENDERER15_REGION("setCameraProjection");
  lock();
  RendererLockGuard guard(*this);
  requireNoDraw();
  detail::loadPerspective(fovY, aspect, near, far);
}

void Renderer_OpenGL_1_5::setCameraTransform(const ov::projgeom::dEuclidean3D& worldToCamera)
{
  RENDERER15_REGION("setCameraTransform(dEuclidean3D&)");
  // Takes no lock for the conversion, which touches no renderer state; the matrix overload locks
  // and checks.
  setCameraTransform(detail::homogeneous(worldToCamera));
}

void Renderer_OpenGL_1_5::setCameraTransform(const ov::matrix::dMatrix4x4& worldToCamera)
{
  RENDERER15_REGION("setCameraTransform(dMatrix4x4&)");
  lock();
  RendererLockGuard guard(*this);
  setCameraTransformNoLock(worldToCamera);
}

void Renderer_OpenGL_1_5::setCameraTransformNoLock(const ov::matrix::dMatrix4x4& worldToCamera)
{
  RENDERER15_REGION("setCameraTransformNoLock");
  requireNoDraw();
  detail::loadCameraTransform(worldToCamera);
}

// Textures.

unsigned Renderer_OpenGL_1_5::registerTexture(Texture& texture)
{
  RENDERER15_REGION("registerTexture");
  lock();
  RendererLockGuard guard(*this);
  return registerTextureNoLock(texture);
}

// The caller holds the lock. An image is handed to registerImageTexture on each call, whereas a
// buffer texture gets its GL buffer once and returns the same name from then on.
unsigned Renderer_OpenGL_1_5::registerTextureNoLock(Texture& texture)
{
  RENDERER15_REGION("registerTextureNoLock");
  // An unmapped format fails before anything changes, for buffer textures too.
  int internalFormat = 0;
  unsigned format = 0;
  unsigned type = 0;
  detail::imageCodeToGLFormat(texture.format(), internalFormat, format, type);
  // A texture object lives in another renderer's GL: this one cannot use it. A
  // caller's mistake it can recover from, not a broken program.
  if (texture.type() != TextureTypes::Image && texture.type() != TextureTypes::Buffer)
    throw std::runtime_error("Unsupported texture type!");
  const auto it = _textures.find(&texture);
  if (texture.type() == TextureTypes::Buffer) {
    // The buffer keeps the size it had at first registration; only unregistering the texture makes
    // room for a buffer of another size.
    if (it != _textures.end())
      return it->second;
    // Room for whole rows including their padding: a stride of 1920 bytes and 480 rows make 921600
    // bytes.
    const unsigned name = detail::createPixelPackBuffer(texture.stride() * texture.rows());
    _textures[&texture] = name;
    _textureModified.put(&texture, false);
    // Remembers the kind for later, because deletion must choose between glDeleteBuffers and
    // glDeleteTextures without asking the texture.
    _bufferTextures.insert(&texture);
    Renderer::registerTexture(texture);
    return name;
  }
  // The last argument is true when the context lacks non-power-of-two textures and the image has
  // to go into a power-of-two one.
  const unsigned name =
      detail::registerImageTexture(_textures, _textureModified, texture, !_npotSupported);
  Renderer::registerTexture(texture);
  return name;
}

void Renderer_OpenGL_1_5::unregisterTexture(Texture& texture)
{
  RENDERER15_REGION("unregisterTexture");
  lock();
  RendererLockGuard guard(*this);
  const auto it = _textures.find(&texture);
  if (it != _textures.end()) {
    // By the recorded kind: a texture's destructor comes here, when type() is gone.
    if (_context->context) {
      if (_bufferTextures.count(&texture) != 0)
        glDeleteBuffers(1, &it->second);
      else
        glDeleteTextures(1, &it->second);
    }
    // Erased only after the lookup above has used it to choose the delete call.
    _bufferTextures.erase(&texture);
    _textures.erase(it);
    _textureModified.erase(&texture);
  }
  Renderer::unregisterTexture(texture);
}

unsigned Renderer_OpenGL_1_5::textureId(const Texture& texture) const
{
  RENDERER15_REGION("textureId");
  const auto it = _textures.find(&texture);
  // Zero is returned for a texture that is not registered; GL does not generate it as a name.
  return it == _textures.end() ? 0u : it->second;
}

bool Renderer_OpenGL_1_5::isTextureRegistered(const Texture& texture) const
{
  RENDERER15_REGION("isTextureRegistered");
  return _textures.count(&texture) != 0;
}

bool Renderer_OpenGL_1_5::isTextureModified(const Texture& texture) const
{
  RENDERER15_REGION("isTextureModified");
  // An unregistered texture has no content in GL yet and is therefore reported as modified.
  if (!isTextureRegistered(texture))
    return true;
  return _textureModified.get(&texture);
}

void Renderer_OpenGL_1_5::setTextureModified(const Texture& texture, bool modified)
{
  RENDERER15_REGION("setTextureModified");
  _textureModified.set(&texture, modified);
}

// Frame end.

void Renderer_OpenGL_1_5::finish()
{
  RENDERER15_REGION("finish");
  lock();
  RendererLockGuard guard(*this);
  glFinish();
}

void Renderer_OpenGL_1_5::swapBuffers()
{
  RENDERER15_REGION("swapBuffers");
  lock();
  RendererLockGuard guard(*this);
  // Without a target the call does nothing and raises no error.
  if (_context->device_context->_handle == 0 || !_context->context)
    return;
  if (_context->device_context->_kind == detail::GLDeviceContext::Kind::Window)
    egl::swapBuffers(_context->device_context->_display, _context->context->_surface);
  if (Texture* colour = _context->colour_buffer) {
    OV_PROFILE_CODE_REGION(copyColour, "zezarededuzuzi!renderer_opengl_1_5!"
                                       "Renderer_OpenGL_1_5::swapBuffers!copy color");
    // Image textures take their colour through the shared helper, which is given the pbuffer's
    // size; buffer textures go through readBack and stay in GL memory.
    if (colour->type() == TextureTypes::Image)
      detail::readColourIntoImage(*colour, _readRegion, _context->pbuffer_width,
                                  _context->pbuffer_height);
    else
      readBack(*colour, _context->colour_buffer_id, false);
  }
  if (Texture* depth = _context->depth_buffer) {
    OV_PROFILE_CODE_REGION(copyDepth, "zezarededuzuzi!renderer_opengl_1_5!"
                                      "Renderer_OpenGL_1_5::swapBuffers!copy depth");
    readBack(*depth, _context->depth_buffer_id, true);
  }
}

// Seen from swapBuffers, this serves colour for buffer textures and depth for both kinds. Colour
// for image textures does not come here.
void Renderer_OpenGL_1_5::readBack(Texture& texture, unsigned id, bool depth)
{
  RENDERER15_REGION("readBack");
  int internalFormat = 0;
  unsigned format = 0;
  unsigned type = 0;
  detail::imageCodeToGLFormat(texture.format(), internalFormat, format, type);
  // Only the pixel format is replaced; the component type still follows the texture's own format.
  if (depth)
    format = GL_DEPTH_COMPONENT;
  const unsigned bytesPerPixel = texture.bitsPerPixel() / 8;
  const unsigned stride = texture.stride();
  // Zero tells GL that a row is as long as the width being read. A depth row of 641 pixels with 4
  // bytes each and a stride of 2568 gives 642 instead, so that the padding is skipped.
  const GLint rowLength =
      stride / bytesPerPixel != texture.columns() ? static_cast<GLint>(stride / bytesPerPixel) : 0;
  // Colour reads the read region; depth whole rows of it (image) or everything (buffer).
  const int x = depth ? 0 : _readRegion.x();
  int y = _readRegion.y();
  int columns = depth ? static_cast<int>(texture.columns()) : _readRegion.cols();
  int rows = _readRegion.rows();
  if (texture.type() == TextureTypes::Image) {
    DEBUG_CONDITION(static_cast<ImageTexture&>(texture).image()->numPlanes() == 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    // The destination starts at row y of the image, so the rows above and below the read region
    // keep their old content.
    glReadPixels(x, y, columns, rows, format, type,
                 texture.data(static_cast<unsigned>(y)) + x * static_cast<int>(bytesPerPixel));
  } else if (texture.type() == TextureTypes::Buffer) {
    if (depth) {
      y = 0;
      columns = static_cast<int>(texture.columns());
      rows = static_cast<int>(texture.rows());
    }
    glPixelStorei(GL_PACK_ALIGNMENT, detail::rowAlignment(stride));
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(stride / bytesPerPixel));
    // While a pack buffer is bound, the last argument of glReadPixels is a byte offset into it.
    // With x 10, y 2, 3 bytes per pixel and a stride of 1920, that is 30 plus 3840, or 3870.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, id);
    glReadPixels(
        x, y, columns, rows, format, type,
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(
            bytesPerPixel * static_cast<unsigned>(x) + stride * static_cast<unsigned>(y))));
    // Left bound, the buffer would make the next read into ordinary memory treat its pointer as an
    // offset.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  }
  // Back to the default, since this setting outlives the call and would affect other reads in the
  // context.
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
}

// Buffer objects.

unsigned Renderer_OpenGL_1_5::createBufferObject(unsigned size)
{
  RENDERER15_REGION("createBufferObject");
  lock();
  RendererLockGuard guard(*this);
  // destroyContextNoLock clears these buffers, so an id must not be used after the target has
  // changed.
  return _pbos.create(size);
}

void Renderer_OpenGL_1_5::destroyBufferObject(unsigned id)
{
  RENDERER15_REGION("destroyBufferObject");
  lock();
  RendererLockGuard guard(*this);
  _pbos.destroy(id);
}

// Lock.

void Renderer_OpenGL_1_5::lock()
{
  RENDERER15_REGION("lock");
  // Passing a function lets the context be looked up under the mutex, when no other thread can be
  // replacing it.
  detail::lockContext(_mutex, [this] { return _context->context.get(); });
}

void Renderer_OpenGL_1_5::unlock()
{
  RENDERER15_REGION("unlock");
  detail::unlockContext(_mutex);
}

} // namespace RenderPack
