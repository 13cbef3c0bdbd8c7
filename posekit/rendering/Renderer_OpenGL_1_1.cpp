/*
 * Gives a renderer its OpenGL 1.1 context, for a widget's window or an off-screen pbuffer, and
 * brings the finished frame back into image textures. Choosing a target comes first: unless the
 * same colour texture still fits, it runs destroyContext, which forgets the display lists, texture
 * names and depth target of the old context. So the depth target, the projection and the camera
 * transform are to be set after the colour target or widget. setViewport records the region that
 * swapBuffers later uses for the colour copy, while depth is read for the whole image.
 */
#include "posekit/rendering/Renderer_OpenGL_1_1.h"

#include "platform/glcontext/GlContext.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/image/Image.h"
#include "posekit/image/ops/CastAndScale.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/rendering/RenderObject.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/detail/FixedFunctionGL.h"
#include "posekit/rendering/detail/OpenGL11Context.h"
#include "posekit/rendering/detail/RendererError.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <QWidget>

#include <algorithm>

namespace RenderPack {

namespace egl = ::platform::glcontext;

namespace {

using detail::errorTitle;
using detail::RendererError;

/// Serialises the off-screen target creation of every 1.1 renderer of the process. It is
/// taken only with the creating renderer's lock held, and nothing is locked under it but
/// that same renderer's lock again.
ov::thread::Mutex& bitmapCreationMutex()
{
  // A function-local static is built on first use, once even when several threads arrive together,
  // so no renderer can meet it before it exists.
  static ov::thread::Mutex mutex;
  return mutex;
}

using detail::rowAlignment;

ov::image::ImageBase& imageOf(Texture& texture)
{
  // The cast is unchecked, so the caller must have made sure that type() is TextureTypes::Image,
  // as readDepth does.
  return *static_cast<ImageTexture&>(texture).image();
}

} // namespace

// The Context is allocated here because lock, destroyContext and swapBuffers dereference it even
// when no target was ever set.
Renderer_OpenGL_1_1::Renderer_OpenGL_1_1()
    : _contextDestroyedSlot(this, &Renderer_OpenGL_1_1::destroyContext),
      _context(std::make_unique<Context>())
{
}

Renderer_OpenGL_1_1::~Renderer_OpenGL_1_1()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  lock();
  RendererLockGuard guard(*this);
  // GL names are deleted while the context still exists. Afterwards _lists is empty, so
  // unregisterObject below makes no GL call and just clears marks and the base class's records.
  destroyContext();
  for (auto it = _objectModified.begin(); it != _objectModified.end();) {
    const RenderObject* object = it->first;
    ++it;
    unregisterObject(const_cast<RenderObject&>(*object));
  }
  DEBUG_DESTRUCTOR_GUARD_END
}

// Targets.

void Renderer_OpenGL_1_1::setFrameBuffer(QWidget& widget)
{
  DEBUG_PRECONDITION(widget.windowFlags() & Qt::MSWindowsOwnDC);
  // The renderer stays locked throughout, so that no other thread uses it half made.
  lock();
  RendererLockGuard guard(*this);
  // List and texture names belong to one context and mean nothing in the next, so the old
  // registrations go before the new window is bound.
  destroyContext();
  // Puts back an empty but non-null device context, because swapBuffers reads its _handle without
  // a null test.
  const auto noTarget = [this] {
    _context->context.reset();
    _context->device_context = std::make_shared<detail::GLDeviceContext>();
  };
  _context->device_context =
      detail::GLDeviceContext::window(static_cast<unsigned long>(widget.winId()));
  try {
    DEBUG_CONDITION(_context->device_context->_handle != 0);
    _context->context =
        detail::ContextFactory::create(1, 1, 24, 16, _context->device_context, 0x2B, nullptr);
    // The second attempt differs from the first in its flag argument alone, 0x2D for 0x2B, and is
    // made only when the first gave no context.
    if (!_context->context)
      _context->context =
          detail::ContextFactory::create(1, 1, 24, 16, _context->device_context, 0x2D, nullptr);
    DEBUG_CONDITION(_context->context);
  } catch (...) {
    noTarget();
    throw;
  }
  // Set only after the context exists: setCameraProjection takes a non-null widget to mean that
  // the target is a window.
  _context->widget = &widget;
  _context->widget_notification = std::make_shared<detail::QWidgetNotificationHandler>(&widget);
  _context->widget_notification->notification.connect(
      _contextDestroyedSlot, ov::pattern::signalslot::policy::DirectConnection());
  initialiseGLState();
  setViewport(ov::geom::iRect2D(0, 0, widget.geometry().width(), widget.geometry().height()), true);
}

// Has three outcomes: the current texture that still fits keeps its context and gets a new
// viewport, null leaves no target, and anything else gets a new pbuffer and context.
void Renderer_OpenGL_1_1::setFrameBuffer_Colour(Texture* image_)
{
  // The renderer lock comes first, so that a caller that holds it for a whole frame may
  // set the target inside that frame (see the lock order in the header).
  lock();
  RendererLockGuard guard(*this);
  // A texture of 320 by 240 gets a pbuffer of 640 by 480, so it may grow to 640 by 480 and stay on
  // this path, with its lists and textures kept. At 641 columns the test fails and a new target is
  // made.
  if (image_ != nullptr && image_ == _context->colour_buffer &&
      _context->bitmap_width >= static_cast<int>(image_->columns()) &&
      _context->bitmap_height >= static_cast<int>(image_->rows())) {
    setViewport(ov::geom::iRect2D(0, 0, static_cast<std::int32_t>(image_->columns()),
                                  static_cast<std::int32_t>(image_->rows())),
                true);
    return;
  }
  // This also clears depth_buffer, so a caller that wants depth must call setFrameBuffer_Depth
  // again after changing the colour target.
  destroyContext();
  if (image_ == nullptr)
    return;
  DEBUG_CONDITION(image_->type() == TextureTypes::Image);
  DEBUG_CONDITION(image_->format() == ov::image::RGB_24U || image_->format() == ov::image::BGR_24U);
  ov::thread::Lock creation(bitmapCreationMutex());
  const int width = 2 * static_cast<int>(image_->columns());
  const int height = 2 * static_cast<int>(image_->rows());
  // Kept in a local until its handle is checked, so that a failed creation leaves the empty device
  // context from destroyContext in place.
  auto device_context = detail::GLDeviceContext::pbuffer(width, height);
  if (device_context->_handle == 0)
    throw RendererError(errorTitle, "Could not create memory device context!", DEBUG_CODE_LOCATION);
  _context->device_context = device_context;
  _context->context =
      detail::ContextFactory::create(1, 1, 24, 16, _context->device_context, 0x10, nullptr);
  // Without a context the pbuffer is of no use, so it is let go before the check below reports the
  // failure.
  if (!_context->context)
    _context->device_context = std::make_shared<detail::GLDeviceContext>();
  DEBUG_CONDITION(_context->context);
  _context->bitmap_width = width;
  _context->bitmap_height = height;
  // A bare pointer that swapBuffers dereferences: the texture must stay alive until another target
  // is set or destroyContext runs.
  _context->colour_buffer = image_;
  initialiseGLState();
  // Covers the texture, not the pbuffer, which is twice as wide and high.
  setViewport(ov::geom::iRect2D(0, 0, static_cast<std::int32_t>(image_->columns()),
                                static_cast<std::int32_t>(image_->rows())),
              true);
}

void Renderer_OpenGL_1_1::setFrameBuffer_Depth(Texture* depth)
{
  // Only the pointer is stored. Type and format are looked at when swapBuffers reads the depth,
  // and null turns that reading off.
  lock();
  RendererLockGuard guard(*this);
  _context->depth_buffer = depth;
}

// Works with or without a context: without one, the names are forgotten and no GL call is made.
// _objectModified is kept, and an object without a list counts as modified anyway, so the next
// automatic registration compiles it.
void Renderer_OpenGL_1_1::destroyContext()
{
  lock();
  RendererLockGuard guard(*this);
  const bool current = _context->context != nullptr;
  for (auto& [object, list] : _lists) {
    if (list != 0 && current)
      glDeleteLists(list, 1);
    list = 0;
  }
  _lists.clear();
  for (auto& [texture, name] : _textures) {
    if (name != 0 && current)
      glDeleteTextures(1, &name);
    // The base version is named explicitly. The override would erase the entry from _textures
    // while this loop is walking it.
    Renderer::unregisterTexture(const_cast<Texture&>(*texture));
    name = 0;
  }
  _textures.clear();
  _textureModified.clear();
  _context->colour_buffer = nullptr;
  _context->depth_buffer = nullptr;
  // The context goes last, since the glDelete calls above need it.
  if (current) {
    _context->context.reset();
    _context->device_context = std::make_shared<detail::GLDeviceContext>();
    _context->widget = nullptr;
  }
  _context->bitmap_width = 0;
  _context->bitmap_height = 0;
}

void Renderer_OpenGL_1_1::initialiseGLState()
{
  detail::initialiseDrawingState();
  // This renderer keeps to the scissor box and culls front faces by default.
  glEnable(GL_SCISSOR_TEST);
  glCullFace(GL_FRONT);
  setCameraTransform(detail::identity4());
}

// Clearing and viewport.

void Renderer_OpenGL_1_1::clearFrameBufferColour(double red, double green, double blue,
                                                 double alpha)
{
  lock();
  RendererLockGuard guard(*this);
  detail::clearColour(red, green, blue, alpha);
}

void Renderer_OpenGL_1_1::clearFrameBufferDepth(double depth)
{
  lock();
  RendererLockGuard guard(*this);
  detail::clearDepth(depth);
}

// The read region always follows rect, the viewport only on request. After a rect of 640 by 480
// with true and one of 100 by 100 with false, viewport() still reports 640 by 480, while
// swapBuffers passes the 100 by 100 region to the colour copy.
void Renderer_OpenGL_1_1::setViewport(const ov::geom::iRect2D& rect, bool resizeViewport)
{
  lock();
  RendererLockGuard guard(*this);
  _readRegion = rect;
  if (resizeViewport) {
    _viewport = rect;
  }
  detail::applyViewport(rect, resizeViewport);
}

// Camera.

void Renderer_OpenGL_1_1::requireNoDraw() const
{
  // A matrix loaded during a draw would disturb the pushed modelview matrix, and one loaded while
  // a list is being recorded would become part of that list.
  DEBUG_PRECONDITION(_rendering == false && _registering == false);
}

void Renderer_OpenGL_1_1::setCameraProjection(const ov::vector::dVector2& a,
                                              const ov::vector::dVector2& b, float near, float far,
                                              bool orthographic)
{
  // A perspective projection divides by depth and so needs a near plane in front of the eye; an
  // orthographic one may have it at zero or behind.
  if (!orthographic)
    DEBUG_PRECONDITION(near > 0.0f);
  DEBUG_PRECONDITION(far > 0.0f);
  lock();
  RendererLockGuard guard(*this);
  requireNoDraw();
  // The last argument depends on the kind of target, so a projection set before the target was
  // chosen would be built for the wrong kind.
  detail::loadNearPlaneProjection(a, b, near, far, orthographic, _context->widget != nullptr);
}

// The two plane distances are ignored: the matrix alone fixes the projection.
void Renderer_OpenGL_1_1::setCameraProjection(const ov::matrix::dMatrix4x4& projection, float,
                                              float)
{
  lock();
  RendererLockGuard guard(*this);
  requireNoDraw();
  detail::loadProjection(projection);
}

void Renderer_OpenGL_1_1::setCameraProjection(float fovY, float aspect, float near, float far)
{
  lock();
  RendererLockGuard guard(*this);
  requireNoDraw();
  detail::loadPerspective(fovY, aspect, near, far);
}

void Renderer_OpenGL_1_1::setCameraTransform(const ov::projgeom::dEuclidean3D& worldToCamera)
{
  requireNoDraw();
  setCameraTransform(detail::homogeneous(worldToCamera));
}

void Renderer_OpenGL_1_1::setCameraTransform(const ov::matrix::dMatrix4x4& worldToCamera)
{
  lock();
  RendererLockGuard guard(*this);
  requireNoDraw();
  detail::loadCameraTransform(worldToCamera);
}

// Ids and marks.

unsigned Renderer_OpenGL_1_1::textureId(const Texture& texture) const
{
  const auto it = _textures.find(&texture);
  // Zero stands for an unregistered texture, which is unambiguous because glGenTextures does not
  // hand out the name 0.
  return it == _textures.end() ? 0u : it->second;
}

std::uintptr_t Renderer_OpenGL_1_1::objectId(const RenderObject& object) const
{
  const auto it = _lists.find(&object);
  return it == _lists.end() ? 0u : it->second;
}

bool Renderer_OpenGL_1_1::isTextureRegistered(const Texture& texture) const
{
  return _textures.count(&texture) != 0;
}

bool Renderer_OpenGL_1_1::isObjectRegistered(const RenderObject& object) const
{
  return _lists.count(&object) != 0;
}

// A texture that is not registered counts as modified, which is what makes beginRenderNoLock
// upload it on its first draw.
bool Renderer_OpenGL_1_1::isTextureModified(const Texture& texture) const
{
  if (!isTextureRegistered(texture))
    return true;
  return _textureModified.get(&texture);
}

bool Renderer_OpenGL_1_1::isObjectModified(const RenderObject& object) const
{
  if (!isObjectRegistered(object))
    return true;
  const auto it = _objectModified.find(&object);
  return it != _objectModified.end() && it->second;
}

void Renderer_OpenGL_1_1::setTextureModified(const Texture& texture, bool modified)
{
  _textureModified.set(&texture, modified);
}

// Changes an existing mark and adds none. An object without a mark needs none, since
// isObjectModified is true until it has a list.
void Renderer_OpenGL_1_1::setObjectModified(const RenderObject& object, bool modified)
{
  const auto it = _objectModified.find(&object);
  if (it != _objectModified.end())
    it->second = modified;
}

// Frame end.

void Renderer_OpenGL_1_1::finish()
{
  lock();
  RendererLockGuard guard(*this);
  glFinish();
}

void Renderer_OpenGL_1_1::swapBuffers()
{
  lock();
  RendererLockGuard guard(*this);
  DEBUG_CONDITION(_context->device_context->_handle != 0);
  // Only a window has a back buffer to show; a pbuffer's content is fetched by the reads below.
  if (_context->device_context->_kind == detail::GLDeviceContext::Kind::Window && _context->context)
    egl::swapBuffers(_context->device_context->_display, _context->context->_surface);

  if (Texture* colour = _context->colour_buffer) {
    if (colour->type() != TextureTypes::Image)
      throw RendererError(errorTitle,
                          "OpenGL 1.1 renderer only supports image texture's as framebuffer "
                          "components!",
                          DEBUG_CODE_LOCATION);
    detail::readColourIntoImage(*colour, _readRegion, _context->bitmap_width,
                                _context->bitmap_height);
  }
  if (Texture* depth = _context->depth_buffer)
    readDepth(*depth);
}

// A GRAY_32F image receives the floats directly. Other formats take the path through a float image
// and an 8-bit one, and are then converted to the format of the target.
void Renderer_OpenGL_1_1::readDepth(Texture& depth)
{
  if (depth.type() != TextureTypes::Image)
    throw RendererError(errorTitle,
                        "OpenGL 1.1 renderer only supports image texture's as framebuffer "
                        "components!",
                        DEBUG_CODE_LOCATION);
  ov::image::ImageBase* image_ptr = &imageOf(depth);
  DEBUG_CONDITION(image_ptr->numPlanes() == 1);
  const auto read = [](ov::image::ImageBase& into) {
    const unsigned step = static_cast<unsigned>(into.stepBytes());
    glPixelStorei(GL_PACK_ALIGNMENT, rowAlignment(step));
    // GL counts the row length in pixels, and a float has 4 bytes. A row of 641 floats padded to
    // 2568 bytes gives 642, so each row lands where the image expects it.
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(step / 4));
    glReadPixels(0, 0, into.cols(), into.rows(), GL_DEPTH_COMPONENT, GL_FLOAT, into.rowPointer(0));
    // The row length is context state, so leaving it set would skew later reads that rely on the
    // default.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  };
  if (depth.format() == ov::image::GRAY_32F) {
    read(*image_ptr);
    return;
  }
  const ov::vector::iVector2 size(image_ptr->cols(), image_ptr->rows());
  ov::image::Image<ov::image::GRAY_32F> values(size);
  read(values);
  ov::image::Image<ov::image::GRAY_8U> scaled(size);
  // Depth values read as GL_FLOAT lie between 0 and 1, which are the limits passed to the scaling.
  ov::image::ops::convert::detail::scale(values, ov::geom::iRect2D(0, 0, size.x(), size.y()),
                                         scaled, 0.0f, 1.0f);
  ov::image::ops::convert::convertImageBase(scaled, *image_ptr, ov::image::ops::convert::SCALE);
}

unsigned Renderer_OpenGL_1_1::createBufferObject(unsigned)
{
  throw RendererError(errorTitle, "Buffer objects are not supported by this renderer!",
                      DEBUG_CODE_LOCATION);
}

void Renderer_OpenGL_1_1::destroyBufferObject(unsigned)
{
  throw RendererError(errorTitle, "Buffer objects are not supported by this renderer!",
                      DEBUG_CODE_LOCATION);
}

// Lock.

void Renderer_OpenGL_1_1::lock()
{
  // The context is handed over as a function, so that it can be read once the mutex is held. A
  // pointer fetched here, before locking, might belong to a context that another thread is about
  // to destroy.
  detail::lockContext(_mutex, [this] { return _context->context.get(); });
}

void Renderer_OpenGL_1_1::unlock()
{
  detail::unlockContext(_mutex);
}

} // namespace RenderPack
