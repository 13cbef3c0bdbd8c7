/*
 * Shows frames in a plain QWidget, with the drawing done by a painter object. setImage stores the
 * frame, converted to grey if the colour mode asks for it, and requests a repaint; paintEvent then
 * computes a fresh layout and hands it to _painter with the stored state. Image, overlays, view
 * options and change flags live in _image_paint_info under _mutex, which has to be recursive
 * because clearImage calls setImage with it held. The layout steps must run in the order region,
 * display rectangle, borders, logo, since later ones read earlier results.
 */
#include "posekit/videodisplay/VideoDisplayQt.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/videodisplay/detail/DisplayRequests.h"
#include "posekit/videodisplay/detail/QtDisplayPainter.h"
#include "posekit/videodisplay/detail/ViewGeometry.h"
#include "posekit/videopipe/OverlayData.h"

#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace videoLib {

using ov::thread::Lock;
using Private::PixelRect;

VideoDisplayQt::VideoDisplayQt(int width, int height, QWidget* parent, const char* name, Qt::WindowFlags flags)
    : QWidget(parent, flags), DisplayBackendBase({ov::image::GRAY_8U}, {ov::image::BGR_24U}),
      _painter(std::make_shared<Private::QtDisplayPainter>(*this, width, height, QColor(Qt::black)))
{
  if (name)
    setObjectName(QString::fromLatin1(name));
  setFocusPolicy(Qt::NoFocus);
  setAutoFillBackground(false);
  // The two attributes keep Qt from erasing the widget before a paint, so borders and background
  // are left to _painter.
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setBackgroundColor(QColor(Qt::black));
  resize(width, height);
}

VideoDisplayQt::~VideoDisplayQt()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  Lock lock(&_mutex);
  _image_paint_info.image.reset();
  _painter->releaseCaches();
  DEBUG_DESTRUCTOR_GUARD_END
}

void VideoDisplayQt::setColorMode(int mode)
{
  Lock lock(&_mutex);
  // The stored image is not converted here; the mode counts from the next setImage on.
  _color_mode = mode;
}

void VideoDisplayQt::setDisplayPosition(int position)
{
  // Refused here: the layout of a paint or mouse handler must never meet a bad value.
  if (position < 0 || position > 2)
    throw Debug::FatalProgramError("Fatal Error", "Invalid display position", DEBUG_CODE_LOCATION);
  Lock lock(&_mutex);
  _image_paint_info.display_position = position;
}

int VideoDisplayQt::displayPosition() const
{
  Lock lock(&_mutex);
  return _image_paint_info.display_position;
}

void VideoDisplayQt::setFilterMode(int mode)
{
  Lock lock(&_mutex);
  _image_paint_info.filter_mode = mode;
}

int VideoDisplayQt::filterMode() const
{
  Lock lock(&_mutex);
  return _image_paint_info.filter_mode;
}

void VideoDisplayQt::setBackgroundColor(const QColor& colour)
{
  Lock lock(&_mutex);
  QPalette palette = this->palette();
  // The colour is kept in the widget's palette, under its background role, rather than in a
  // member.
  palette.setColor(QPalette::All, backgroundRole(), colour);
  setPalette(palette);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoDisplayQt::clearImage()
{
  // The flags are dropped first, then setImage raises those for image and overlays again, and the
  // layout flag if a picture was showing. The view flag stays down.
  Lock lock(&_mutex);
  _image_paint_info.image_changed = false;
  _image_paint_info.overlays_changed = false;
  _image_paint_info.view_changed = false;
  _image_paint_info.layout_changed = false;
  setImage(ImagePtr(), OverlayVector(), false);
}

std::shared_ptr<ov::image::ImageBase> VideoDisplayQt::displayedImage()
{
  Lock lock(&_mutex);
  return _painter->displayedImage();
}

void VideoDisplayQt::logoChangedNoLock()
{
  // An invalid rectangle makes computeLogoNoLock render the pixmap again, even at an unchanged
  // size.
  _logo_cache_rect = PixelRect();
}

void VideoDisplayQt::setImage(const ImagePtr& image, const OverlayVector& overlays, bool mirrored)
{
  static ov::debug::profiling::ProfileEvent event{"videolib!videodisplayqt!VideoDisplayQt::setImage!"};
  const ov::debug::profiling::CodeRegion region(&event);
  Lock lock(&_mutex);
  ImagePaintInfo& info = _image_paint_info;
  info.overlays = overlays;
  // Holds the old image alive, so its size can still be compared after info.image has been
  // replaced.
  const ImagePtr previous = info.image;
  if (!image) {
    if (previous)
      info.layout_changed = true;
    info.image.reset();
  } else if (_color_mode == 1 && image->imageCode() != ov::image::GRAY_8U) {
    // Only a buffer of the display's own is written again, never a caller's "Y800" image.
    if (!_gray_buffer || previous != _gray_buffer || _gray_buffer->size() != image->size())
      _gray_buffer = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(image->size());
    ov::image::ops::convert::convertImageBase(*image, *_gray_buffer, ov::image::ops::convert::SCALE);
    info.image = _gray_buffer;
  } else {
    info.image = image;
  }
  info.active = true;
  info.image_changed = true;
  info.overlays_changed = true;
  info.mirrored = mirrored;
  // A zoom chosen for one size does not carry over to another, so the first image, a removed image
  // and a new size all reset it.
  if (!image || !previous || previous->size() != image->size()) {
    resetZoomNoLock();
    Private::requestGeometry(*this);
  }
  requestPaintNoLock();
}

ov::image::coords::ImageTransformChain VideoDisplayQt::displayTransform()
{
  Lock lock(&_mutex);
  const auto& image = _image_paint_info.image;
  if (!image)
    return ov::image::coords::ImageTransformChain();
  // paintEvent discards the layout before computing it, and before the first paint there is none;
  // the two steps needed here are then done on demand.
  if (!_layout.image_region.valid()) {
    computeImageRegionNoLock();
    computeImageDstRectNoLock();
  }
  const PixelRect& s = _layout.image_region;
  const PixelRect& d = _layout.display_rect;
  float scale_x = static_cast<float>(d.x2 - d.x1) / static_cast<float>(s.x2 - s.x1);
  const float scale_y = static_cast<float>(d.y2 - d.y1) / static_cast<float>(s.y2 - s.y1);
  ov::image::coords::ImageTransformChain chain = image->transformChain();
  // A region one column or row wide divides by zero. NaN slips through the comparison with 0 but
  // not through isfinite, and the image's own chain is returned.
  if (!(scale_x != 0.0f) || !(scale_y != 0.0f) || !std::isfinite(scale_x) || !std::isfinite(scale_y))
    return chain;
  float offset_x = static_cast<float>(d.x1) - static_cast<float>(s.x1) * scale_x;
  if (_image_paint_info.mirrored) {
    // Column c of the image is drawn at dx1 + (columns - 1 - sx1 - c) x scale.
    offset_x = static_cast<float>(d.x1) + static_cast<float>(image->cols() - 1 - s.x1) * scale_x;
    scale_x = -scale_x;
  }
  const float offset_y = static_cast<float>(d.y1) - static_cast<float>(s.y1) * scale_y;
  chain.appendTransform(ov::image::coords::HomographyTransform(ov::vector::dVector2(scale_x, scale_y),
                                                               ov::vector::dVector2(offset_x, offset_y)),
                        false);
  return chain;
}

ov::vector::iVector2 VideoDisplayQt::displaySize() const
{
  return ov::vector::iVector2(width(), height());
}

void VideoDisplayQt::detachImage()
{
  Lock lock(&_mutex);
  // The clone replaces the caller's image, and the painter's caches are released so that they do
  // not hold on to the old one.
  if (_image_paint_info.image)
    _image_paint_info.image = _image_paint_info.image->clone();
  _painter->releaseCaches();
}

QSize VideoDisplayQt::sizeHint() const
{
  return Private::snappedSizeHint(QWidget::sizeHint(), sizeIncrement());
}

void VideoDisplayQt::requestPaintNoLock()
{
  Private::requestRepaint(*this);
}

void VideoDisplayQt::computeImageRegionNoLock()
{
  const auto& image = _image_paint_info.image;
  if (!image)
    return;
  if (!_zoom_enabled && !_keep_zoom) {
    // Inclusive corners: a 640 x 480 image gives 0, 0, 639, 479.
    _layout.image_region = PixelRect{0, 0, image->cols() - 1, image->rows() - 1};
    return;
  }
  _layout.image_region = Private::zoomedImageRegion(image->cols(), image->rows(), width(), height(), _zoom, _zoom_centre);
  _drag_region = _layout.image_region;
}

void VideoDisplayQt::computeImageDstRectNoLock()
{
  const PixelRect rect = Private::displayRectangle(_layout.image_region, width(), height(),
                                                   _image_paint_info.display_position,
                                                   "videoLib::VideoDisplayQt::computeImageDstRectNoLock");
  // An invalid result is not stored, and the later steps check the rectangle before using it.
  if (rect.valid())
    _layout.display_rect = rect;
}

// Lists the strips around the image. In a widget of 800 x 480 with the image on columns 80 to 719
// and full height, the left strip covers 0 to 79 and the right one 720 to 799. Strips that are not
// needed keep the value from the fresh layout in paintEvent.
void VideoDisplayQt::computeBorderRectsNoLock()
{
  const PixelRect& d = _layout.display_rect;
  if (!d.valid())
    return;
  const int w = width();
  const int h = height();
  if (d.x1 > 0)
    _layout.borders[0] = PixelRect{0, 0, d.x1 - 1, h - 1};
  if (d.x2 < w - 1)
    _layout.borders[1] = PixelRect{d.x2 + 1, 0, w - 1, h - 1};
  if (d.y1 > 0)
    _layout.borders[2] = PixelRect{0, 0, w - 1, d.y1 - 1};
  if (d.y2 < h - 1)
    _layout.borders[3] = PixelRect{0, d.y2 + 1, w - 1, h - 1};
}

void VideoDisplayQt::computeLogoNoLock()
{
  if (!_logo_enabled || !_layout.display_rect.valid())
    return;
  const QImage& picture = Private::displayLogo();
  _layout.logo_rect = Private::logoRectangle(_layout.display_rect, picture.size(), _logo_size, _logo_margin_x,
                                             _logo_margin_y);
  const PixelRect& logo = _layout.logo_rect;
  if (!logo.valid())
    return;
  const int lw = logo.width();
  const int lh = logo.height();
  // Scaling is costly, so the pixmap is kept while its size stays the same; a moved logo reuses
  // it. Opacity is not compared here, so a change of it depends on logoChangedNoLock.
  if (_logo_cache_rect.valid() && _logo_cache_rect.width() == lw && _logo_cache_rect.height() == lh)
    return;
  _logo_cache_rect = logo;
  QImage faded = picture.scaled(lw, lh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_ARGB32);
  for (int row = 0; row < faded.height(); ++row) {
    // The cast is valid because Format_ARGB32 stores each pixel as one 32-bit QRgb with colours
    // not multiplied by alpha, so alpha can change alone.
    auto* line = reinterpret_cast<QRgb*>(faded.scanLine(row));
    for (int column = 0; column < faded.width(); ++column) {
      const QRgb p = line[column];
      // The cast truncates: alpha 255 with a factor of 0.5 gives 127.
      line[column] = qRgba(qRed(p), qGreen(p), qBlue(p), static_cast<int>(qAlpha(p) * _logo_alpha));
    }
  }
  _logo_pixmap = QPixmap::fromImage(faded);
}

void VideoDisplayQt::paintEvent(QPaintEvent*)
{
  static ov::debug::profiling::ProfileEvent event{"videolib!videodisplayqt!VideoDisplayQt::paintEvent!"};
  const ov::debug::profiling::CodeRegion region(&event);
  {
    Lock lock(&_mutex);
    // Starts from an empty layout, so no border or logo rectangle of an earlier size survives.
    _layout = Private::DisplayLayout();
    try {
      // Until setImage has been called once, the painter receives the empty layout.
      if (_image_paint_info.active) {
        computeImageRegionNoLock();
        computeImageDstRectNoLock();
        computeBorderRectsNoLock();
        computeLogoNoLock();
      }
      _painter->paint(_image_paint_info, _layout, _logo_pixmap);
      paintSucceeded();
    } catch (const std::exception& error) {
      // An error here would end the process: the picture shows the background instead.
      logPaintFailure(error.what());
      _painter->paintBackground();
    }
    // Cleared after a failed paint as well. They are reset under the same lock as the drawing, so
    // a change set by another thread cannot be lost in between.
    _image_paint_info.image_changed = false;
    _image_paint_info.overlays_changed = false;
    _image_paint_info.view_changed = false;
    _image_paint_info.layout_changed = false;
  }
  // Sent once the lock's scope has ended, so receivers do not run under this hold on _mutex.
  _painted_signal.send();
}

void VideoDisplayQt::resizeEvent(QResizeEvent* event)
{
  {
    // The inner scope releases the lock before the base class handles the event.
    Lock lock(&_mutex);
    _image_paint_info.layout_changed = true;
  }
  QWidget::resizeEvent(event);
}

void VideoDisplayQt::customEvent(QEvent* event)
{
  // Events that the request handler does not accept go on to QWidget.
  if (!Private::handleRequestEvent(*this, *event))
    QWidget::customEvent(event);
}

void VideoDisplayQt::mousePressEvent(QMouseEvent* event)
{
  Lock lock(&_mutex);
  mousePressNoLock(*event);
}

void VideoDisplayQt::mouseMoveEvent(QMouseEvent* event)
{
  Lock lock(&_mutex);
  // Unlike the OpenGL display, passes false even when mirrored: here the region counts columns in
  // the mirrored picture, as displayTransform shows, so a drag keeps its direction.
  mouseMoveNoLock(*event, width(), height(), false);
}

void VideoDisplayQt::wheelEvent(QWheelEvent* event)
{
  Lock lock(&_mutex);
  wheelNoLock(*event);
}

} // namespace videoLib
