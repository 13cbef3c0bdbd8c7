/*
 * Draws frames as an OpenGL texture and reads the shown picture back for callers. A frame goes
 * from setImage, which stores it and lays out the image region and display rectangle, through
 * requestPaintNoLock to paintEvent; there paintGL uploads the texture and draws the quad before
 * QPainter adds the message, overlays and logo. Setters and layout steps leave flags such as
 * _clear_needed and _geometry_dirty for the next paint to act on. The shared state is guarded by
 * _mutex, which has to be recursive, because paintEvent and initializeGL call methods that lock it
 * again. Nothing is uploaded until initializeGL has run.
 */
#include "posekit/videodisplay/VideoDisplayOGL.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/Mirror.h"
#include "posekit/videodisplay/detail/DisplayRequests.h"
#include "posekit/videodisplay/detail/ViewGeometry.h"
#include "posekit/videopipe/OverlayData.h"
#include "posekit/videopipe/OverlayFont.h"

#include <QCoreApplication>
#include <QGLContext>
#include <QGLFormat>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QThread>
#include <QWheelEvent>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace videoLib {

/// A read-back asked for by another thread, answered by the GUI thread.
struct VideoDisplayOGL::ReadBackRequest
{
  // Guards done and picture. serviceReadBacks takes it while holding _mutex, so a thread that
  // holds this one must not go on to lock _mutex.
  std::mutex mutex;
  std::condition_variable ready;
  // Predicate of the wait: it covers spurious wake-ups and an answer that arrives before the
  // waiting has begun.
  bool done = false;
  std::shared_ptr<ov::image::ImageBase> picture;
};

using ov::debug::profiling::CodeRegion;
using ov::debug::profiling::ProfileEvent;
using ov::thread::Lock;
using Private::PixelRect;

namespace {

const std::vector<ov::image::ImageCode> kGrayCodes{ov::image::I420,     ov::image::GRAY_8U, ov::image::GRAY_8S,
                                                   ov::image::GRAY_16U, ov::image::GRAY_16S, ov::image::GRAY_32U,
                                                   ov::image::GRAY_32S};
// Starting list for the base class. initializeGL assigns it again and adds YUY2 when the context's
// capabilities support that format.
const std::vector<ov::image::ImageCode> kColorCodes{ov::image::RGB_24U, ov::image::BGR_24U, ov::image::BGRA_32U,
                                                    ov::image::ARGB_32U};

/// The longest a read-back from another thread waits for the GUI thread.
constexpr std::chrono::milliseconds kReadBackTimeout{1000};

} // namespace

// Static because the constructor calls it for the base class initialiser, before the widget
// exists. QGLWidget takes ownership of the returned context.
QGLContext* VideoDisplayOGL::createContext()
{
  QGLFormat format = QGLFormat::defaultFormat();
  format.setDirectRendering(!Private::isRemoteDisplay());
  return new QGLContext(format);
}

VideoDisplayOGL::VideoDisplayOGL(int width, int height, QWidget* parent, const char* /*name*/, Qt::WindowFlags flags)
    : QGLWidget(createContext(), parent, nullptr, flags), DisplayBackendBase(kGrayCodes, kColorCodes)
{
  setMinimumSize(8, 8);
  setSizeIncrement(8, 8);
  setFocusPolicy(Qt::NoFocus);
  setAutoFillBackground(false);
  // paintEvent swaps once, after QPainter has finished; left on, Qt could swap as well when the
  // painter ends.
  setAutoBufferSwap(false);
  setAttribute(Qt::WA_NoSystemBackground);
  // Tells Qt that the paint covers the whole widget, so Qt does not erase it first. The border
  // around the image is therefore filled by the glClear in paintGL.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(width, height);
}

VideoDisplayOGL::~VideoDisplayOGL()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  Lock lock(&_mutex);
  // Texture and list names can be deleted only with their context current. Without initialisation
  // there are no names to free.
  if (_gl_initialised) {
    makeCurrent();
    if (_texture._tex_id != 0)
      glDeleteTextures(1, &_texture._tex_id);
    if (_display_list != 0)
      glDeleteLists(_display_list, 2);
    doneCurrent();
  }
  _texture._tex_id = 0;
  _display_list = 0;
  _image_paint_info.image.reset();
  DEBUG_DESTRUCTOR_GUARD_END
}

bool VideoDisplayOGL::onGuiThread() const
{
  return QThread::currentThread() == thread();
}

void VideoDisplayOGL::setColorMode(int mode)
{
  Lock lock(&_mutex);
  // The stored texture was built for the old mode, so a real change asks for new storage; setting
  // the same mode again costs nothing.
  if (mode != _color_mode)
    _texture.requestRealloc();
  _color_mode = mode;
  // Elsewhere than on the GUI thread the flag stays set for the next paint.
  if (_texture._realloc_texture && _gl_initialised && _image_paint_info.image && onGuiThread())
    uploadNowNoLock();
}

void VideoDisplayOGL::setDisplayPosition(int position)
{
  // Refused here: the layout of a resize or mouse handler must never meet a bad value.
  if (position < 0 || position > 2)
    throw Debug::FatalProgramError("Fatal Error", "Invalid display position", DEBUG_CODE_LOCATION);
  Lock lock(&_mutex);
  // Takes effect the next time updateDisplayRegionNoLock computes the rectangle.
  _display_position = position;
}

int VideoDisplayOGL::displayPosition() const
{
  Lock lock(&_mutex);
  return _display_position;
}

void VideoDisplayOGL::setFilterMode(int mode)
{
  Lock lock(&_mutex);
  _filter_mode = mode;
}

int VideoDisplayOGL::filterMode() const
{
  Lock lock(&_mutex);
  return _filter_mode;
}

void VideoDisplayOGL::setBackgroundColor(const QColor& colour)
{
  Lock lock(&_mutex);
  _background_color = colour;
  // The border is painted by glClear alone, so a new colour needs a clear. No paint is requested
  // here.
  _clear_needed = true;
}

void VideoDisplayOGL::clearImage()
{
  Lock lock(&_mutex);
  _image_paint_info.image.reset();
  _image_paint_info.overlays.clear();
  _image_paint_info.overlays_changed = true;
  requestPaintNoLock();
}

std::shared_ptr<ov::image::ImageBase> VideoDisplayOGL::displayedImage()
{
  if (onGuiThread()) {
    Lock lock(&_mutex);
    return readBackNoLock();
  }
  // The context belongs to the GUI thread: it reads back, and this thread waits unlocked.
  auto request = std::make_shared<ReadBackRequest>();
  {
    Lock lock(&_mutex);
    if (!_gl_initialised)
      return nullptr;
    // The queue shares ownership of the request, so it outlives a caller that has given up
    // waiting, and a late answer still has somewhere to go.
    _read_back_requests.push_back(request);
    QMetaObject::invokeMethod(this, "serviceReadBacks", Qt::QueuedConnection);
  }
  // _mutex has been released by now. Keeping it during the wait would block serviceReadBacks until
  // the timeout.
  std::unique_lock<std::mutex> wait(request->mutex);
  if (!request->ready.wait_for(wait, kReadBackTimeout, [&] { return request->done; })) {
    // Unlocked before logging, so that serviceReadBacks is not held up by the log while it
    // delivers a late answer.
    wait.unlock();
    Debug::logMessage("WARNING: The display's read-back timed out", DEBUG_CODE_LOCATION);
    return nullptr;
  }
  return request->picture;
}

// One call is queued per request, but the first to run takes the whole list. With three requests
// waiting, it reads back once and gives the same picture to all three; the other two calls find
// the list empty and return.
void VideoDisplayOGL::serviceReadBacks()
{
  Lock lock(&_mutex);
  const std::vector<std::shared_ptr<ReadBackRequest>> requests = std::move(_read_back_requests);
  _read_back_requests.clear();
  if (requests.empty())
    return;
  const auto picture = readBackNoLock();
  for (const auto& request : requests) {
    const std::lock_guard<std::mutex> guard(request->mutex);
    request->picture = picture;
    request->done = true;
    request->ready.notify_all();
  }
}

// Needs _mutex held and the GUI thread, since it makes the context current. Gives null before
// initialisation.
std::shared_ptr<ov::image::ImageBase> VideoDisplayOGL::readBackNoLock()
{
  if (!_gl_initialised)
    return nullptr;
  const int w = width();
  const int h = height();
  auto picture = std::make_shared<ov::image::Image<ov::image::BGRA_32U>>(ov::vector::iVector2(w, h));
  makeCurrent();
  glPixelStorei(GL_PACK_ALIGNMENT, 8);
  // OpenGL counts the row length in pixels and a BGRA pixel has 4 bytes, so a step of 2560 bytes
  // becomes 640. This keeps the rows in place when the image pads them.
  glPixelStorei(GL_PACK_ROW_LENGTH, picture->stepBytes() / 4);
  glReadPixels(0, 0, w, h, Private::kGL_BGRA, GL_UNSIGNED_BYTE, picture->rowPointer(0));
  glFinish();
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  _gl_errors.report(glGetError(), "read-back");
  doneCurrent();
  // glReadPixels delivers the bottom row first, so the rows are flipped to put the top row first.
  ov::image::ops::geom::mirror(*picture, ov::image::ops::geom::AxisDir::horizontal);
  return picture;
}

void VideoDisplayOGL::setImage(const ImagePtr& image, const OverlayVector& overlays, bool mirrored)
{
  static ProfileEvent event{"videolib!videodisplayogl!VideoDisplayOGL::setImage!"};
  static ProfileEvent schedule_event{"videolib!videodisplayogl!VideoDisplayOGL::setImage!schedule_paint"};
  const CodeRegion region(&event);
  Lock lock(&_mutex);
  ImagePaintInfo& info = _image_paint_info;
  // The mirror flag is compiled into the projection of the display list, so a change forces a
  // rebuild.
  if (mirrored != info.mirrored)
    _geometry_dirty = true;
  info.mirrored = mirrored;
  info.overlays = overlays;
  info.overlays_changed = true;
  // Taken before the stored image is replaced, because the comparison below needs the old size.
  const bool had_none = !info.image;
  const ov::vector::iVector2 old_size = had_none ? ov::vector::iVector2(0, 0) : info.image->size();
  info.image = image;
  info.active = true;
  // Without a context the frame is only kept; initializeGL passes it through here again.
  if (!_gl_initialised)
    return;
  if (!image && had_none)
    return;
  // A first image counts as a size change, whatever its size.
  if (image)
    _texture.imageSet(image->size(), had_none || image->size() != old_size, _capabilities);
  // Must follow the assignment of info.image, whose size it reads, and come before the paint that
  // uses the layout.
  updateImageRegionNoLock();
  const CodeRegion schedule(&schedule_event);
  requestPaintNoLock();
}

ov::image::coords::ImageTransformChain VideoDisplayOGL::displayTransform()
{
  Lock lock(&_mutex);
  const auto& image = _image_paint_info.image;
  if (!image)
    return ov::image::coords::ImageTransformChain();
  ov::image::coords::ImageTransformChain chain = image->transformChain();
  const PixelRect& d = _display_rect;
  const PixelRect& r = _image_region;
  if (!d.valid() || !r.valid())
    return chain;
  // Measured from first to last pixel, both inclusive: a region of columns 0 to 319 shown on 0 to
  // 639 gives 639 / 319, about 2.003, so column 319 lands exactly on 639.
  const float sx = static_cast<float>(d.x2 - d.x1) / static_cast<float>(r.x2 - r.x1);
  const float sy = static_cast<float>(d.y2 - d.y1) / static_cast<float>(r.y2 - r.y1);
  // A region one column or row wide divides by zero. A NaN passes the comparison with 0 and is
  // caught by isfinite; the image's own chain is then returned without the display step.
  if (!(sx != 0.0f) || !(sy != 0.0f) || !std::isfinite(sx) || !std::isfinite(sy))
    return chain;
  const float ty = -static_cast<float>(r.y1) * sy;
  // Mirrored, column rx0 of the region lands on the right edge dx1.
  const float scale_x = _image_paint_info.mirrored ? -sx : sx;
  // With region 0 to 319 on display 0 to 639, the mirrored offset is 639 and the scale about
  // -2.003: column 0 goes to 639 and column 319 to 0.
  const float tx = _image_paint_info.mirrored ? static_cast<float>(d.x2 - d.x1) + static_cast<float>(r.x1) * sx
                                              : -static_cast<float>(r.x1) * sx;
  chain.appendTransform(ov::image::coords::HomographyTransform(
                            ov::vector::dVector2(scale_x, sy),
                            ov::vector::dVector2(static_cast<float>(d.x1) + tx, static_cast<float>(d.y1) + ty)),
                        false);
  return chain;
}

ov::vector::iVector2 VideoDisplayOGL::displaySize() const
{
  return ov::vector::iVector2(width(), height());
}

// Replaces the stored image by its clone, so the display no longer refers to the caller's object.
// On the GUI thread a pending upload is done first, from the original.
void VideoDisplayOGL::detachImage()
{
  Lock lock(&_mutex);
  // Elsewhere than on the GUI thread the upload is left to the next paint.
  if (_gl_initialised && _image_paint_info.image && (_texture._realloc_texture || _texture._upload_texture) &&
      onGuiThread())
    uploadNowNoLock();
  if (_image_paint_info.image)
    _image_paint_info.image = _image_paint_info.image->clone();
}

// For callers outside a paint that hold _mutex on the GUI thread. The texture is bound first, as
// in paintGL, because OpenGL uploads go to the bound texture.
void VideoDisplayOGL::uploadNowNoLock()
{
  makeCurrent();
  glBindTexture(GL_TEXTURE_2D, _texture._tex_id);
  updateTextureNoLock();
  doneCurrent();
}

QSize VideoDisplayOGL::sizeHint() const
{
  return Private::snappedSizeHint(QGLWidget::sizeHint(), sizeIncrement());
}

void VideoDisplayOGL::setUploadCalls(Private::GLUploadCalls* calls)
{
  Lock lock(&_mutex);
  // Only the pointer is kept, so the caller's object must live as long as uploads may use it.
  _upload_calls = calls ? calls : &_gl_calls;
}

Private::GLCapabilities VideoDisplayOGL::capabilities() const
{
  Lock lock(&_mutex);
  return _capabilities;
}

GLuint VideoDisplayOGL::textureId() const
{
  Lock lock(&_mutex);
  return _texture._tex_id;
}

ov::vector::iVector2 VideoDisplayOGL::textureSize() const
{
  Lock lock(&_mutex);
  return _texture._texture_size;
}

PixelRect VideoDisplayOGL::displayRect() const
{
  Lock lock(&_mutex);
  return _display_rect;
}

PixelRect VideoDisplayOGL::imageRegion() const
{
  Lock lock(&_mutex);
  return _image_region;
}

PixelRect VideoDisplayOGL::logoRect() const
{
  Lock lock(&_mutex);
  return _logo_rect;
}

// Merges requests: of three frames set before the next paint, the first asks for the paint and the
// other two only replace the stored image, so the third is shown. paintEvent clears the flag.
void VideoDisplayOGL::requestPaintNoLock()
{
  if (_paint_pending)
    return;
  _paint_pending = true;
  if (onGuiThread()) {
    // During a paint no further update is scheduled; paintEvent resets _paint_pending when it
    // ends.
    if (!_painting)
      update();
  } else {
    // QWidget::update() belongs to the GUI thread, whereas postEvent may be called from any
    // thread. Qt deletes the event after delivery.
    QCoreApplication::postEvent(this, new QPaintEvent(rect()));
  }
}

void VideoDisplayOGL::updateImageRegionNoLock()
{
  const auto& image = _image_paint_info.image;
  const int columns = image ? image->cols() : 0;
  const int rows = image ? image->rows() : 0;
  const PixelRect previous = _image_region;
  if (!_zoom_enabled && !_keep_zoom) {
    // Corners are inclusive: a 640 x 480 image gives 0, 0, 639, 479. Without an image the far
    // corner is -1, -1.
    _image_region = PixelRect{0, 0, columns - 1, rows - 1};
  } else {
    _image_region = Private::zoomedImageRegion(columns, rows, width(), height(), _zoom, _zoom_centre);
    _drag_region = _image_region;
  }
  // The region is part of the texture matrix in the display list, so a new region means a rebuild.
  if (_image_region != previous)
    _geometry_dirty = true;
  updateDisplayRegionNoLock();
}

void VideoDisplayOGL::updateDisplayRegionNoLock()
{
  const auto& image = _image_paint_info.image;
  // With nothing to lay out, the last display rectangle is kept.
  if (width() <= 0 || height() <= 0 || !image || image->cols() == 0 || image->rows() == 0)
    return;
  const PixelRect rect = Private::displayRectangle(_image_region, width(), height(), _display_position,
                                                   "videoLib::VideoDisplayOGL::updateDisplayRegionNoLock");
  // A rectangle that moves or shrinks uncovers pixels of the previous frame, which only a clear
  // removes.
  if (rect != _display_rect)
    _clear_needed = true;
  _display_rect = rect;
  updateLogoRectNoLock();
}

void VideoDisplayOGL::updateLogoRectNoLock()
{
  if (!_logo_enabled || !_display_rect.valid())
    return;
  if (!_logo_image)
    _logo_image = &Private::displayLogo();
  _logo_rect =
      Private::logoRectangle(_display_rect, _logo_image->size(), _logo_size, _logo_margin_x, _logo_margin_y);
}

void VideoDisplayOGL::updateTextureNoLock()
{
  try {
    _texture.updateTextureNoLock(_image_paint_info.image, _color_mode, _capabilities, *_upload_calls, _gl_errors);
  } catch (...) {
    // The context goes on being used after a failed upload, so the unpack state is put back on
    // this path too before the error travels on to the caller.
    restoreUnpackState();
    throw;
  }
  restoreUnpackState();
}

void VideoDisplayOGL::restoreUnpackState()
{
  // The QPainter pass uploads its glyphs and pictures with OpenGL's default unpacking.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void VideoDisplayOGL::initializeGL()
{
  Lock lock(&_mutex);
  const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  const auto* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
  // The EXT entry point is tried first and the core name only if it is absent; has_ext records
  // which of the two was found, for the capability decision.
  auto generate_mipmap = reinterpret_cast<Private::RealGLUploadCalls::GenerateMipmap>(
      context()->getProcAddress(QStringLiteral("glGenerateMipmapEXT")));
  const bool has_ext = generate_mipmap != nullptr;
  if (!generate_mipmap)
    generate_mipmap = reinterpret_cast<Private::RealGLUploadCalls::GenerateMipmap>(
        context()->getProcAddress(QStringLiteral("glGenerateMipmap")));
  const bool opengl_1_4 = (QGLFormat::openGLVersionFlags() & QGLFormat::OpenGL_Version_1_4) != 0;
  const bool earlier_use_mipmaps = _capabilities.use_mipmaps;
  _capabilities =
      Private::glCapabilities(extensions, vendor, has_ext, !has_ext && generate_mipmap != nullptr, opengl_1_4);
  Private::logMipmapFallback(_capabilities, earlier_use_mipmaps);
  _gl_calls.setGenerateMipmap(generate_mipmap);
  _color_codes = kColorCodes;
  if (_capabilities.yuy2Supported())
    _color_codes.push_back(ov::image::YUY2);
  glGenTextures(1, &_texture._tex_id);
  // Set before the stored frame is replayed, because setImage stops early while this is false.
  _gl_initialised = true;
  if (_image_paint_info.image) {
    // Arrived before the context: shown now as a first image.
    const ImagePtr stored = _image_paint_info.image;
    const OverlayVector overlays = _image_paint_info.overlays;
    const bool mirrored = _image_paint_info.mirrored;
    // Setting null first makes the second call see no previous image, so it reports a size change
    // to the texture. The copies above are needed because this call overwrites the stored values.
    setImage(ImagePtr(), overlays, mirrored);
    setImage(stored, overlays, mirrored);
  }
  _display_list = glGenLists(2);
  _gl_errors.report(glGetError(), "initializeGL");
}

void VideoDisplayOGL::paintEvent(QPaintEvent*)
{
  static ProfileEvent event{"videolib!videodisplayogl!VideoDisplayOGL::paintEvent!"};
  static ProfileEvent overlays_event{"videolib!videodisplayogl!VideoDisplayOGL::paintEvent!overlays"};
  static ProfileEvent swap_event{"videolib!videodisplayogl!VideoDisplayOGL::paintEvent!swap_buffers"};
  if (testAttribute(Qt::WA_UpdatesDisabled))
    return;
  const CodeRegion region(&event);
  {
    Lock lock(&_mutex);
    _painting = true;
    try {
      makeCurrent();
      // Collects an error left over from earlier calls, so that the report after paintGL concerns
      // paintGL.
      _gl_errors.report(glGetError(), "paintGL");
      paintGL();
      _gl_errors.report(glGetError(), "paintGL");
      {
        const CodeRegion overlays(&overlays_event);
        paintOverlaysNoLock();
      }
      // QPainter has managed the context itself in between, so it is made current again before the
      // error check and the swap.
      makeCurrent();
      _gl_errors.report(glGetError(), "overlays");
      {
        const CodeRegion swap(&swap_event);
        swapBuffers();
      }
      _gl_errors.report(glGetError(), "swap");
      paintSucceeded();
    } catch (const std::exception& error) {
      // An error here would end the process: it is logged once, and the next frame tries again.
      logPaintFailure(error.what());
    }
    _painting = false;
    _paint_pending = false;
  }
  // Sent after the lock's scope ends, so receivers do not run under this hold on _mutex. It is
  // also sent after a logged failure.
  _painted_signal.send();
}

void VideoDisplayOGL::paintGL()
{
  static ProfileEvent current_event{"videolib!videodisplayogl!VideoDisplayOGL::paintEvent!gl_make_current"};
  static ProfileEvent clear_event{"videolib!videodisplayogl!VideoDisplayOGL::paintEvent!gl_init_clear"};
  static ProfileEvent texture_event{"videolib!videodisplayogl!VideoDisplayOGL::paintEvent!gl_setup_textures"};
  static ProfileEvent viewport_event{"videolib!videodisplayogl!VideoDisplayOGL::paintEvent!gl_setup_viewport"};
  Lock lock(&_mutex);
  {
    const CodeRegion current(&current_event);
    makeCurrent();
  }
  {
    const CodeRegion clear(&clear_event);
    // Set afresh in every frame, because the QPainter pass works on the same context and may
    // change this state.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_DITHER);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_CULL_FACE);
    glShadeModel(GL_FLAT);
    glEnable(GL_TEXTURE_2D);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    if (_clear_needed) {
      // Both buffers, so that no earlier picture shows around the image after a swap.
      glDrawBuffer(GL_FRONT_AND_BACK);
      glViewport(0, 0, width(), height());
      glClearColor(static_cast<GLfloat>(_background_color.redF()), static_cast<GLfloat>(_background_color.greenF()),
                   static_cast<GLfloat>(_background_color.blueF()), static_cast<GLfloat>(_background_color.alphaF()));
      // The draw buffer chosen above stays selected, so the quad of a clearing frame also goes to
      // both buffers.
      glClear(GL_COLOR_BUFFER_BIT);
      _clear_needed = false;
    } else {
      glDrawBuffer(GL_BACK);
    }
  }
  // Placed after the clear, so the background is still painted when there is no image to draw.
  if (!_image_paint_info.image || !_display_rect.valid())
    return;
  {
    const CodeRegion texture(&texture_event);
    glBindTexture(GL_TEXTURE_2D, _texture._tex_id);
    updateTextureNoLock();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    applyFilterModeNoLock();
  }
  {
    const CodeRegion viewport(&viewport_event);
    // Position and size on the widget come from the viewport, which is not in the display list;
    // moving the rectangle alone needs no rebuild.
    glViewport(_display_rect.x1, _display_rect.y1, _display_rect.width(), _display_rect.height());
  }
  if (_display_list == 0)
    return;
  // Rebuilding also draws, since the list is compiled and executed at once, so exactly one branch
  // puts the quad on screen.
  if (_geometry_dirty)
    rebuildGeometryNoLock();
  else
    glCallList(_display_list);
}

// Maps the mode to filters of the bound texture. Mipmap filters are chosen only with use_mipmaps:
// a texture lacking its mipmap levels would be incomplete, and OpenGL would draw the quad
// untextured.
void VideoDisplayOGL::applyFilterModeNoLock()
{
  const bool mip = _capabilities.use_mipmaps;
  GLint min_filter = 0;
  GLint mag_filter = 0;
  switch (filterMode()) {
  case 1:
    min_filter = mip ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST;
    mag_filter = GL_NEAREST;
    break;
  case 0:
  case 2:
  case 5:
    min_filter = mip ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST;
    mag_filter = GL_LINEAR;
    break;
  case 3:
  case 4:
  case 6:
    min_filter = mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
    mag_filter = GL_LINEAR;
    break;
  // An unknown mode leaves the texture's present filters as they are.
  default: return;
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
}

void VideoDisplayOGL::rebuildGeometryNoLock()
{
  static ProfileEvent matrices_event{"videolib!videodisplayogl!VideoDisplayOGL::paintEvent!gl_setup_matrices"};
  static ProfileEvent draw_event{"videolib!videodisplayogl!VideoDisplayOGL::paintEvent!gl_draw_texture"};
  const auto& image = *_image_paint_info.image;
  const double columns = image.cols();
  const double rows = image.rows();
  glNewList(_display_list, GL_COMPILE_AND_EXECUTE);
  {
    const CodeRegion matrices(&matrices_event);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Bottom is 0.5 and top -0.5, so y runs downwards and the first image row appears at the top.
    // Mirroring swaps left and right, which also reverses the quad's winding; paintGL has culling
    // off.
    if (_image_paint_info.mirrored)
      glOrtho(0.5, -0.5, 0.5, -0.5, 0.001, 1.0);
    else
      glOrtho(-0.5, 0.5, 0.5, -0.5, 0.001, 1.0);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    // Without free texture sizes the image fills only part of the storage: 640 columns in a
    // texture 1024 wide use 0 to 0.625.
    if (!_capabilities.npot_supported)
      glScaled(columns / _texture._texture_size[0], rows / _texture._texture_size[1], 1.0);
    if (_image_region.valid()) {
      // OpenGL applies the last matrix call first, so a coordinate is scaled to the region, then
      // shifted. For 640 columns and a region 320 wide from column 160, 0 to 1 becomes 0.25 to
      // 0.75, before any scaling for the storage size.
      glTranslated(_image_region.x1 / columns, _image_region.y1 / rows, 0.0);
      glScaled(_image_region.width() / columns, _image_region.height() / rows, 1.0);
    }
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Moves the quad between the near plane at 0.001 and the far plane at 1.0; at depth 0 it would
    // be clipped away.
    glTranslated(0.0, 0.0, -0.5);
  }
  {
    const CodeRegion draw(&draw_event);
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(-0.5f, -0.5f, 0.0f);
    glTexCoord2f(0.0f, 1.0f);
    glVertex3f(-0.5f, 0.5f, 0.0f);
    glTexCoord2f(1.0f, 1.0f);
    glVertex3f(0.5f, 0.5f, 0.0f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex3f(0.5f, -0.5f, 0.0f);
    glEnd();
  }
  glEndList();
  _geometry_dirty = false;
}

void VideoDisplayOGL::paintOverlaysNoLock()
{
  // Ends with this method, so all its drawing is finished before paintEvent swaps the buffers.
  QPainter painter(this);
  const PixelRect& d = _display_rect;
  // Keeps overlays that reach beyond the image out of the border, which is not cleared in every
  // frame.
  if (d.valid())
    painter.setClipRect(QRect(d.x1, d.y1, d.width(), d.height()), Qt::ReplaceClip);
  const ImagePaintInfo& info = _image_paint_info;
  if (info.show_message && !info.message.isEmpty()) {
    painter.setPen(QPen(QBrush(Qt::gray, Qt::SolidPattern), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setFont(overlayFont(3));
    painter.drawText(QRect(d.x1, d.y1, d.width(), d.height()), Qt::AlignCenter, info.message);
  }
  if (!info.overlays.empty()) {
    // Locks _mutex again and maps image coordinates to the widget, so the overlays follow zoom and
    // mirroring.
    const auto chain = displayTransform();
    for (const auto& overlay : info.overlays)
      if (overlay)
        overlay->paint(&painter, chain, info.pen_width);
  }
  if (_logo_enabled && _logo_image && _logo_rect.valid()) {
    painter.setOpacity(1.0 - _logo_alpha);
    painter.drawImage(QRect(_logo_rect.x1, _logo_rect.y1, _logo_rect.width(), _logo_rect.height()), *_logo_image);
  }
}

void VideoDisplayOGL::resizeEvent(QResizeEvent* event)
{
  QGLWidget::resizeEvent(event);
  Lock lock(&_mutex);
  updateImageRegionNoLock();
  // Set even if region and rectangle come out unchanged, so that the first paint at the new size
  // rebuilds the list and clears both buffers.
  _geometry_dirty = true;
  _clear_needed = true;
  requestPaintNoLock();
}

void VideoDisplayOGL::mouseViewChangedNoLock()
{
  _image_paint_info.view_changed = true;
  updateImageRegionNoLock();
  requestPaintNoLock();
}

void VideoDisplayOGL::mousePressEvent(QMouseEvent* event)
{
  Lock lock(&_mutex);
  mousePressNoLock(*event);
}

void VideoDisplayOGL::mouseMoveEvent(QMouseEvent* event)
{
  Lock lock(&_mutex);
  // Mirrored, the image runs right to left: a drag moves the centre the other way.
  mouseMoveNoLock(*event, width(), height(), _image_paint_info.mirrored);
}

void VideoDisplayOGL::wheelEvent(QWheelEvent* event)
{
  Lock lock(&_mutex);
  wheelNoLock(*event);
}

} // namespace videoLib
