/*
 * Holds the state that display backends share, such as the image, overlays, zoom, logo and
 * message, behind one mutex. Public methods take the mutex, while those ending in NoLock rely on
 * the caller holding it. A change of zoom or centre passes through viewChangedNoLock, which marks
 * the view as changed and asks the backend for a paint; new overlays set a mark of their own and
 * ask likewise. The mouse handlers work on the same zoom and centre as the setters.
 */
#include "posekit/videodisplay/detail/DisplayBackendBase.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/foundation/Lock.h"
#include "posekit/image/ImageBase.h"
#include "posekit/videodisplay/detail/DisplayRequests.h"

#include <QMouseEvent>
#include <QWheelEvent>

namespace videoLib::Private {

using ov::thread::Lock;

DisplayBackendBase::DisplayBackendBase(std::vector<ov::image::ImageCode> gray_codes,
                                       std::vector<ov::image::ImageCode> color_codes)
    : _gray_codes(std::move(gray_codes)), _color_codes(std::move(color_codes))
{
}

DisplayBackendBase::~DisplayBackendBase() = default;

int DisplayBackendBase::colorMode() const
{
  Lock lock(&_mutex);
  return _color_mode;
}

void DisplayBackendBase::setPenWidth(float width)
{
  Lock lock(&_mutex);
  _image_paint_info.pen_width = width;
}

float DisplayBackendBase::penWidth() const
{
  Lock lock(&_mutex);
  return _image_paint_info.pen_width;
}

VideoDisplayInterface::ImagePtr DisplayBackendBase::image() const
{
  Lock lock(&_mutex);
  return _image_paint_info.image;
}

const VideoDisplayInterface::ImagePtr& DisplayBackendBase::imageRef() const
{
  Lock lock(&_mutex);
  return _image_paint_info.image;
}

ov::vector::iVector2 DisplayBackendBase::imageSize() const
{
  Lock lock(&_mutex);
  const auto& image = _image_paint_info.image;
  return image ? image->size() : ov::vector::iVector2(0, 0);
}

void DisplayBackendBase::setZoomEnabled(bool enabled)
{
  Lock lock(&_mutex);
  if (enabled == _zoom_enabled)
    return;
  // A kept zoom survives the switch, so only a new paint is needed; otherwise factor and centre
  // start afresh.
  if (_keep_zoom) {
    _zoom_enabled = enabled;
    viewChangedNoLock();
  } else {
    // The reset runs under the old flag: on switching off it still finds zoom enabled and asks for
    // a paint, on switching on it asks for none.
    resetZoomNoLock();
    _zoom_enabled = enabled;
  }
}

bool DisplayBackendBase::zoomEnabled() const
{
  Lock lock(&_mutex);
  return _zoom_enabled;
}

void DisplayBackendBase::setKeepZoom(bool keep)
{
  Lock lock(&_mutex);
  if (keep == _keep_zoom)
    return;
  _keep_zoom = keep;
  // Only giving up a kept zoom while zooming is disabled asks for a paint; in the other cases the
  // flag is just stored.
  if (!keep && !_zoom_enabled)
    viewChangedNoLock();
}

void DisplayBackendBase::resetZoom()
{
  Lock lock(&_mutex);
  resetZoomNoLock();
}

void DisplayBackendBase::resetZoomNoLock()
{
  _zoom = 1.0;
  const auto& image = _image_paint_info.image;
  // The centre is in image pixels, halved as integers: 641 columns give 320.
  _zoom_centre = image ? ov::vector::fVector2(static_cast<float>(image->cols() / 2), static_cast<float>(image->rows() / 2))
                       : ov::vector::fVector2(0.0f, 0.0f);
  if (_zoom_enabled)
    viewChangedNoLock();
}

void DisplayBackendBase::viewChangedNoLock()
{
  // Set before the request, so a paint that runs at once already finds the mark.
  _image_paint_info.view_changed = true;
  requestPaintNoLock();
}

void DisplayBackendBase::mouseViewChangedNoLock()
{
  viewChangedNoLock();
}

ov::vector::fVector2 DisplayBackendBase::zoomCentre() const
{
  Lock lock(&_mutex);
  return _zoom_centre;
}

void DisplayBackendBase::setZoomCentre(const ov::vector::fVector2& centre)
{
  Lock lock(&_mutex);
  // Stored even while zooming is disabled, but a paint is asked for only when it is enabled.
  _zoom_centre = centre;
  if (_zoom_enabled)
    viewChangedNoLock();
}

float DisplayBackendBase::zoom() const
{
  Lock lock(&_mutex);
  return static_cast<float>(_zoom);
}

void DisplayBackendBase::setZoom(float zoom)
{
  Lock lock(&_mutex);
  _zoom = zoom;
  if (_zoom_enabled)
    viewChangedNoLock();
}

void DisplayBackendBase::setLogo(bool enabled, float alpha, float size, float margin_x, float margin_y)
{
  Lock lock(&_mutex);
  _logo_enabled = enabled;
  // Switching off keeps the stored alpha, size and margins and does not call logoChangedNoLock.
  if (!enabled)
    return;
  _logo_alpha = unitClamped(alpha);
  _logo_size = unitClamped(size);
  _logo_margin_x = unitClamped(margin_x);
  _logo_margin_y = unitClamped(margin_y);
  logoChangedNoLock();
}

void DisplayBackendBase::setMessageText(bool show, const QString& text)
{
  Lock lock(&_mutex);
  // Only stored, with no paint requested here, so the message waits for the next paint.
  _image_paint_info.show_message = show;
  _image_paint_info.message = text;
}

void DisplayBackendBase::setOptionFlag(bool flag)
{
  Lock lock(&_mutex);
  _image_paint_info.option_flag = flag;
}

bool DisplayBackendBase::imageMirrored() const
{
  Lock lock(&_mutex);
  return _image_paint_info.mirrored;
}

void DisplayBackendBase::clearOverlays()
{
  replaceOverlays(OverlayVector());
}

void DisplayBackendBase::addOverlay(const std::shared_ptr<const OverlayData>& overlay)
{
  Lock lock(&_mutex);
  // The lock spans copy and replacement, so two threads adding at once cannot lose an overlay.
  // replaceOverlays locks again, which is why the mutex has to be recursive.
  OverlayVector overlays = _image_paint_info.overlays;
  overlays.push_back(overlay);
  replaceOverlays(std::move(overlays));
}

void DisplayBackendBase::setOverlays(const OverlayVector& overlays)
{
  replaceOverlays(overlays);
}

void DisplayBackendBase::replaceOverlays(OverlayVector overlays)
{
  Lock lock(&_mutex);
  _image_paint_info.overlays = std::move(overlays);
  _image_paint_info.overlays_changed = true;
  requestPaintNoLock();
}

void DisplayBackendBase::mousePressNoLock(const QMouseEvent& event)
{
  if (!_zoom_enabled)
    return;
  if (event.button() == Qt::LeftButton) {
    // Starting point for mouseMoveNoLock; without it the first move would be measured from the end
    // of the previous drag. Both use global coordinates.
    _last_mouse_pos = ov::vector::iVector2(event.globalPos().x(), event.globalPos().y());
    return;
  }
  if (!(event.modifiers() & Qt::ControlModifier))
    return;
  // The two factors do not cancel out: one step in and one out leave 1.15 * 0.85 = 0.9775 of the
  // zoom.
  if (event.button() == Qt::RightButton)
    _zoom *= 1.15;
  else if (event.button() == Qt::MiddleButton)
    _zoom *= 0.85;
  else
    return;
  mouseViewChangedNoLock();
}

void DisplayBackendBase::mouseMoveNoLock(const QMouseEvent& event, int widget_width, int widget_height, bool reverse_x)
{
  if (!_zoom_enabled || !(event.buttons() & Qt::LeftButton))
    return;
  // Old minus new position, so the centre moves against the pointer. Dragging 50 pixels right in a
  // widget 640 wide, with a drag region 320 wide, gives -50 / 640 * 320 = -25 image columns;
  // reverse_x turns that into +25.
  const int dx = _last_mouse_pos[0] - event.globalPos().x();
  const int dy = _last_mouse_pos[1] - event.globalPos().y();
  // Moved on at each event, so that every move adds only its own step.
  _last_mouse_pos = ov::vector::iVector2(event.globalPos().x(), event.globalPos().y());
  const float move_x =
      static_cast<float>(dx) / static_cast<float>(widget_width) * static_cast<float>(_drag_region.width());
  _zoom_centre[0] += reverse_x ? -move_x : move_x;
  _zoom_centre[1] +=
      static_cast<float>(dy) / static_cast<float>(widget_height) * static_cast<float>(_drag_region.height());
  mouseViewChangedNoLock();
}

void DisplayBackendBase::wheelNoLock(const QWheelEvent& event)
{
  if (!_zoom_enabled)
    return;
  // Qt reports 120 for one notch of a common wheel. A delta of 240 makes 2 notches and multiplies
  // the zoom by 1.10; -120 multiplies it by 0.95.
  const int notches = event.angleDelta().y() / 120;
  _zoom *= 1.0 + notches / 20.0;
  mouseViewChangedNoLock();
}

void DisplayBackendBase::logPaintFailure(const char* text)
{
  // A failure that repeats at each paint is logged once; a different text is logged and becomes
  // the one compared with next.
  if (_paint_failure == text)
    return;
  _paint_failure = text;
  Debug::logMessage(std::string("WARNING: ") + text, DEBUG_CODE_LOCATION);
}

} // namespace videoLib::Private
