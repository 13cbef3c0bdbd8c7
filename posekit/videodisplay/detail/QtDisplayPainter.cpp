/*
 * Composes frame, message, overlays and logo in a memory picture, then draws that picture on the
 * widget. paint fits the picture to the widget's size, refills the background when something about
 * it changed, and brings the frame to 32-bit colour, band by band or through cached buffers.
 * _composed is a QImage laid over the pixels of _picture, so adoptPicture replaces the two
 * together. displayedImage lends the same memory out, and a count of handles makes the next paint
 * continue on a copy while one is alive.
 */
#include "posekit/videodisplay/detail/QtDisplayPainter.h"

#include "posekit/image/ops/CastAndScale.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Resize.h"
#include "posekit/imagetransform/MinMax.h"
#include "posekit/imagetransform/Mirror.h"
#include "posekit/videodisplay/VideoDisplayQt.h"
#include "posekit/videopipe/OverlayData.h"
#include "posekit/videopipe/OverlayFont.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace videoLib::Private {

using namespace ov::image;
using ops::geom::AxisDir;

namespace {

// The codes that go to 8-bit grey by the SCALE conversion. GRAY_32F is left out because it is
// scaled by its own minimum and maximum, and GRAY_8U because it needs no conversion.
bool isScaledGrey(ImageCode code) noexcept
{
  return code == GRAY_16U || code == GRAY_64U || code == GRAY_8S || code == GRAY_16S || code == GRAY_32S;
}

ops::InterpolationMode interpolation(int filter_mode, int dw, int dh, int w, int h) noexcept
{
  switch (filter_mode) {
  // Nearest neighbour needs both sides to shrink: 640 x 480 to 320 x 240 takes it, while 640 x 480
  // to 320 x 480 is linear.
  case 0: return dw < w && dh < h ? ops::InterpolationMode::nn() : ops::InterpolationMode::linear();
  case 2: return ops::InterpolationMode::linear();
  case 3: return ops::InterpolationMode::cubic();
  case 4: return ops::InterpolationMode::lanczos();
  default: return ops::InterpolationMode::nn();
  }
}

// GRAY_32F onto 8 bits with its own minimum as 0 and its maximum as 255.
void scaleToOwnRange(const ImageBase& image, Image<GRAY_8U>& destination)
{
  // The cast is unchecked; callers test for GRAY_32F first.
  const auto& source = static_cast<const Image<GRAY_32F>&>(image);
  const auto [low, high] = ops::stats::minmax(source, source.rect());
  ops::convert::scale(source, source.rect(), destination, low, high);
}

// Another size gets a new image instead of a resized one, so a pointer such as _current to the
// earlier image stays valid. A reused image still holds its old pixels, and callers overwrite it.
template <class I> I& sized(std::shared_ptr<I>& cache, int width, int height)
{
  if (!cache || cache->cols() != width || cache->rows() != height)
    cache = std::make_shared<I>(ov::vector::iVector2(width, height));
  return *cache;
}

template <class I> I& made(std::shared_ptr<I>& cache)
{
  if (!cache)
    cache = std::make_shared<I>();
  return *cache;
}

} // namespace

QtDisplayPainter::QtDisplayPainter(VideoDisplayQt& display, int width, int height, const QColor& background)
    : _display(display)
{
  adoptPicture(std::make_shared<ColourImage>(ov::vector::iVector2(std::max(width, 0), std::max(height, 0))));
  _composed.fill(background);
}

void QtDisplayPainter::adoptPicture(std::shared_ptr<ColourImage> picture)
{
  _picture = std::move(picture);
  // A fresh counter for each picture: handles to the previous one go on counting down their own,
  // and cannot disturb the new picture. Resetting _displayed makes the next displayedImage hand
  // out the new picture.
  _picture_handles = std::make_shared<std::atomic<int>>(0);
  _displayed.reset();
  const int width = _picture->cols(), height = _picture->rows();
  // The QImage uses the picture's memory without copying it, so it must not outlive _picture. An
  // empty picture gives a null QImage, which displayedImage tests for.
  _composed = width > 0 && height > 0 ? QImage(_picture->rowPointer(0), width, height, _picture->stepBytes(),
                                               QImage::Format_RGB32)
                                      : QImage();
}

void QtDisplayPainter::ownPicture()
{
  // Pairs with the release in the handle's deleter: once 0 is read here, the former holder's
  // accesses are finished and the memory can be drawn on again.
  if (_picture_handles->load(std::memory_order_acquire) == 0)
    return;
  auto copy = std::make_shared<ColourImage>();
  // The pixels are copied too, because a paint may redraw just a part, or nothing, and relies on
  // the rest being there.
  copy->deepCopyMemory(_picture->size(), _picture->rowPointer(0), _picture->stepBytes());
  adoptPicture(std::move(copy));
}

QColor QtDisplayPainter::background() const
{
  return _display.palette().color(_display.backgroundRole());
}

Image<GRAY_8U>& QtDisplayPainter::grayDestination(int width, int height)
{
  return sized(_gray_destination, width, height);
}

Image<BGRA_32U>& QtDisplayPainter::colourDestination(int width, int height)
{
  return sized(_colour_destination, width, height);
}

bool QtDisplayPainter::prepareComposed()
{
  const QSize size = _display.size();
  if (_picture->cols() == size.width() && _picture->rows() == size.height())
    return false;
  // The new picture does not carry the old pixels over; returning true tells paint to fill the
  // background.
  adoptPicture(std::make_shared<ColourImage>(ov::vector::iVector2(size.width(), size.height())));
  return true;
}

void QtDisplayPainter::paint(const ImagePaintInfo& info, const DisplayLayout& layout, const QPixmap& logo)
{
  const bool reallocated = prepareComposed();
  // A picture just allocated has no handles yet.
  if (!reallocated)
    ownPicture();
  _painted = true;
  {
    // The block ends this painter before drawOnWidget reads _composed.
    QPainter painter(&_composed);
    const QColor colour = background();
    // When none of these changed, the borders from the last paint are still in the picture and are
    // kept.
    if (reallocated || info.layout_changed || info.view_changed || layout.display_rect != _last_display_rect ||
        colour != _last_background)
      fillBackground(painter, info, layout);
    _last_display_rect = layout.display_rect;
    _last_background = colour;

    // Without a change, as when the widget is merely exposed again, the picture from the last
    // paint is shown as it stands.
    if (info.active && (info.image_changed || info.overlays_changed || info.view_changed || info.layout_changed)) {
      const PixelRect& d = layout.display_rect;
      if (info.image && d.valid()) {
        if (!drawnByBands(painter, info, layout)) {
          const ImageBase& shown = convertForDisplay(info, layout);
          // Grey results take a second step to 32-bit colour, and _current moves on to that buffer
          // because it is what gets drawn.
          if (shown.imageCode() != BGRA_32U) {
            ColourImage& colour = colourDestination(shown.cols(), shown.rows());
            ops::convert::convertImageBase(shown, colour, ops::convert::SCALE);
            _current = _colour_destination;
          }
          drawImageAt(painter, *_current, d.x1, d.y1);
        }
        // Keeps the message, overlays and logo inside the image area. It is set after the image is
        // drawn, and not at all when there is no image.
        painter.setClipRect(QRect(d.x1, d.y1, d.width(), d.height()));
      }
      if (info.show_message && !info.message.isEmpty() && d.valid()) {
        painter.setPen(QPen(QBrush(Qt::gray), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setFont(overlayFont(3));
        painter.drawText(QRect(d.x1, d.y1, d.width(), d.height()), Qt::AlignCenter, info.message);
      }
      if (!info.overlays.empty()) {
        const auto chain = _display.displayTransform();
        for (const auto& overlay : info.overlays)
          if (overlay)
            overlay->paint(&painter, chain, info.pen_width);
      }
      if (layout.logo_rect.valid())
        painter.drawPixmap(layout.logo_rect.x1, layout.logo_rect.y1, logo);
    }
  }
  drawOnWidget();
}

void QtDisplayPainter::paintBackground()
{
  if (!prepareComposed())
    ownPicture();
  _painted = true;
  // An empty rectangle differs from the one of a paint that shows an image, so that paint fills
  // its borders again.
  _last_display_rect = PixelRect();
  _composed.fill(background());
  drawOnWidget();
}

void QtDisplayPainter::drawOnWidget()
{
  QPainter widget_painter(&_display);
  widget_painter.drawImage(0, 0, _composed);
}

void QtDisplayPainter::fillBackground(QPainter& painter, const ImagePaintInfo& info, const DisplayLayout& layout)
{
  const QColor colour = background();
  // The image covers the middle, so filling the borders is enough; without an image the whole
  // picture is filled.
  if (info.active && info.image) {
    for (const PixelRect& border : layout.borders)
      if (border.valid())
        painter.fillRect(QRect(border.x1, border.y1, border.width(), border.height()), colour);
  } else {
    _composed.fill(colour);
  }
}

// Returns the part of the frame to show at display size, as BGRA_32U or GRAY_8U, and leaves an
// owning pointer to it in _current. An unscaled whole frame skips the resize; other views are cut
// out, resized and, if asked, mirrored last.
const ImageBase& QtDisplayPainter::convertForDisplay(const ImagePaintInfo& info, const DisplayLayout& layout)
{
  const ImageBase& image = *info.image;
  const ImageCode code = image.imageCode();
  const int columns = image.cols();
  const PixelRect& region = layout.image_region;
  const int w = region.width();
  const int h = region.height();
  const int dw = layout.display_rect.width();
  const int dh = layout.display_rect.height();
  const bool whole = region.x1 == 0 && region.y1 == 0 && w == columns && h == image.rows();
  const int method = ops::convert::SCALE;

  if (whole && dw == columns && dh == image.rows()) {
    if (code == BGRA_32U || code == GRAY_8U) {
      if (!info.mirrored) {
        // No copy is made: _current shares the frame itself and keeps it alive through the
        // drawing.
        _current = info.image;
        return image;
      }
      if (code == BGRA_32U) {
        ops::geom::mirror(static_cast<const ColourImage&>(image), colourDestination(dw, dh), AxisDir::vertical);
        _current = _colour_destination;
      } else {
        ops::geom::mirror(static_cast<const GrayImage&>(image), grayDestination(dw, dh), AxisDir::vertical);
        _current = _gray_destination;
      }
      return *_current;
    }
    ImageBase* result = nullptr;
    if (isScaledGrey(code)) {
      ops::convert::convertImageBase(image, grayDestination(dw, dh), method);
      result = _gray_destination.get();
      _current = _gray_destination;
    } else if (code == GRAY_32F) {
      scaleToOwnRange(image, grayDestination(dw, dh));
      result = _gray_destination.get();
      _current = _gray_destination;
    } else {
      ops::convert::convertImageBase(image, colourDestination(dw, dh), method);
      result = _colour_destination.get();
      _current = _colour_destination;
    }
    // Mirroring in place is possible since result is a buffer of this class, not the caller's
    // frame.
    if (info.mirrored)
      ops::geom::mirror(*result, AxisDir::vertical);
    return *result;
  }

  const ops::InterpolationMode mode = interpolation(info.filter_mode, dw, dh, w, h);
  // The region counts columns of the mirrored view, so its source lies on the other side. With 640
  // columns, x1 = 100 and w = 200 this gives 340: columns 340 to 539 are read, and the mirroring
  // below turns them into 100 to 299.
  const int x = info.mirrored ? columns - region.x1 - w : region.x1;
  const ov::geom::iRect2D roi(x, region.y1, w, h);
  ImageBase* result = nullptr;
  if (code == BGRA_32U) {
    ops::geom::resize(static_cast<const ColourImage&>(image), roi, colourDestination(dw, dh), mode);
    result = _colour_destination.get();
  } else if (code == GRAY_8U || code == GRAY_32F || isScaledGrey(code)) {
    // For a code other than GRAY_8U this pointer is replaced before it is used.
    const GrayImage* grey = &static_cast<const GrayImage&>(image);
    if (code == GRAY_32F) {
      // The whole image sets the range, not just the region, so grey levels do not shift while
      // zooming or panning.
      scaleToOwnRange(image, made(_gray_source));
      grey = _gray_source.get();
    } else if (code != GRAY_8U) {
      ops::convert::convertImageBase(image, made(_gray_source), method);
      grey = _gray_source.get();
    }
    ops::geom::resize(*grey, roi, grayDestination(dw, dh), mode);
    result = _gray_destination.get();
  } else {
    // The whole frame is converted before the region is cut out, so the resize works on 32-bit
    // pixels.
    ops::convert::convertImageBase(image, made(_colour_source), method);
    ops::geom::resize(*_colour_source, roi, colourDestination(dw, dh), mode);
    result = _colour_destination.get();
  }
  if (info.mirrored)
    ops::geom::mirror(*result, AxisDir::vertical);
  _current = code == BGRA_32U ? std::shared_ptr<const ImageBase>(_colour_destination)
             : result == _gray_destination.get() ? std::shared_ptr<const ImageBase>(_gray_destination)
                                                 : std::shared_ptr<const ImageBase>(_colour_destination);
  return *result;
}

void QtDisplayPainter::drawImageAt(QPainter& painter, const ImageBase& image, int x, int y)
{
  const int step = image.stepBytes();
  // Padding at the row ends, counted in pixels of 4 bytes: 638 columns with a step of 2560 bytes
  // leave 8 bytes, so 2. The view includes them, and the fill afterwards paints the background
  // over them.
  const int extra = (step - image.cols() * 4) / 4;
  const QImage view(image.rowPointer(0), image.cols() + extra, image.rows(), step, QImage::Format_RGB32);
  painter.drawImage(x, y, view);
  if (extra > 0)
    painter.fillRect(QRect(x + image.cols(), y, extra, image.rows()), background());
}

bool QtDisplayPainter::drawnByBands(QPainter& painter, const ImagePaintInfo& info, const DisplayLayout& layout)
{
  const ImageBase& image = *info.image;
  const ImageCode code = image.imageCode();
  const PixelRect& region = layout.image_region;
  const PixelRect& d = layout.display_rect;
  const int columns = image.cols(), rows = image.rows();
  const bool whole = region.x1 == 0 && region.y1 == 0 && region.width() == columns && region.height() == rows;
  // Bands suit an unscaled, unmirrored whole frame of one plane that needs a colour conversion;
  // otherwise false sends paint to convertForDisplay.
  if (!whole || info.mirrored || d.width() != columns || d.height() != rows || code == BGRA_32U ||
      code == GRAY_8U || code == GRAY_32F || isScaledGrey(code) || image.numPlanes() != 1)
    return false;
  // No single buffer holds the shown frame here, so the image of an earlier paint is let go.
  _current.reset();
  for (int y = 0; y < rows; y += kBandRows) {
    // The last band takes the rows that remain and may be shorter, for which colourDestination
    // supplies a buffer of that size.
    const int band_rows = std::min(kBandRows, rows - y);
    ColourImage& band = colourDestination(columns, band_rows);
    ops::convert::convertImageBase(image, ov::geom::iRect2D(0, y, columns, band_rows), band, ops::convert::SCALE);
    drawImageAt(painter, band, d.x1, d.y1 + y);
  }
  return true;
}

std::shared_ptr<ImageBase> QtDisplayPainter::displayedImage()
{
  if (!_painted || _composed.isNull())
    return nullptr;
  // Callers share a handle that is still alive, so it counts once however many copies exist.
  if (std::shared_ptr<ImageBase> handle = _displayed.lock())
    return handle;
  // A handle of its own: its release is counted, and keeps the picture until then.
  _picture_handles->fetch_add(1, std::memory_order_relaxed);
  // The deleter frees no pixels: it lowers the count and, by letting go of the captured picture,
  // ends this handle's share in it. The picture thus survives even if the painter adopts another
  // meanwhile.
  std::shared_ptr<ImageBase> handle(_picture.get(), [picture = _picture, handles = _picture_handles](ImageBase*) {
    handles->fetch_sub(1, std::memory_order_release);
  });
  _displayed = handle;
  return handle;
}

void QtDisplayPainter::releaseCaches()
{
  // _current goes too, or it would keep a buffer or the last frame alive. _picture and _composed
  // stay, so the composed picture can still be drawn; the buffers are made again when next needed.
  _current.reset();
  _gray_destination.reset();
  _colour_destination.reset();
  _gray_source.reset();
  _colour_source.reset();
}

} // namespace videoLib::Private
