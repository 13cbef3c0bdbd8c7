#pragma once
// videoLib::Private::DisplayBackendBase: what the QPainter and the OpenGL
// display backends keep alike, under the display's mutex: the paint state of
// the image, the zoom and pan state with the mouse steps that change it, the
// logo settings, the overlay lists, the code lists and the painted signal.
// A backend adds its own drawing and says, through two hooks, how a paint is
// requested and what a view change made by the mouse updates first.
//
//   class MyBackend : public QWidget, public Private::DisplayBackendBase { ... };
//
// Threading: as VideoDisplayInterface; every method here locks the display's
// mutex, the ...NoLock ones expect it held.

#include "posekit/foundation/Mutex.h"
#include "posekit/videodisplay/ImagePaintInfo.h"
#include "posekit/videodisplay/VideoDisplayInterface.h"
#include "posekit/videodisplay/detail/PixelRect.h"

#include <string>
#include <vector>

class QMouseEvent;
class QWheelEvent;

namespace videoLib::Private {

class DisplayBackendBase : public VideoDisplayInterface
{
public:
  DisplayBackendBase(std::vector<ov::image::ImageCode> gray_codes, std::vector<ov::image::ImageCode> color_codes);
  ~DisplayBackendBase() override;

  int colorMode() const override;
  void setPenWidth(float width) override;
  float penWidth() const override;
  ImagePtr image() const override;
  const ImagePtr& imageRef() const override;
  ov::vector::iVector2 imageSize() const override;
  void setZoomEnabled(bool enabled) override;
  bool zoomEnabled() const override;
  void setKeepZoom(bool keep) override;
  void resetZoom() override;
  ov::vector::fVector2 zoomCentre() const override;
  void setZoomCentre(const ov::vector::fVector2& centre) override;
  float zoom() const override;
  void setZoom(float zoom) override;
  void setLogo(bool enabled, float alpha, float size, float margin_x, float margin_y) override;
  void setMessageText(bool show, const QString& text) override;
  void setOptionFlag(bool flag) override;
  bool imageMirrored() const override;
  void clearOverlays() override;
  using VideoDisplayInterface::addOverlay;
  void addOverlay(const std::shared_ptr<const OverlayData>& overlay) override;
  using VideoDisplayInterface::setOverlays;
  void setOverlays(const OverlayVector& overlays) override;
  PaintedSignal& paintedSignal() override { return _painted_signal; }
  const std::vector<ov::image::ImageCode>& grayImageCodes() const override { return _gray_codes; }
  const std::vector<ov::image::ImageCode>& colorImageCodes() const override { return _color_codes; }
  ov::thread::Mutex& mutex() const override { return _mutex; }

protected:
  /// Asks for a paint; on any thread, with the lock held.
  virtual void requestPaintNoLock() = 0;
  /// A zoom or pan by the mouse changed the view; by default the same as viewChangedNoLock.
  virtual void mouseViewChangedNoLock();
  /// setLogo stored new settings; nothing by default.
  virtual void logoChangedNoLock() {}

  /// Marks the view changed and asks for a paint.
  void viewChangedNoLock();
  /// Zoom 1 about the image centre ((0, 0) without an image).
  void resetZoomNoLock();
  void replaceOverlays(OverlayVector overlays);

  /// The mouse steps while zoom is on: a left press starts a drag, Ctrl + right zooms in by
  /// 15 %, Ctrl + middle out by 15 %, a left drag moves the centre by the part of
  /// _drag_region the mouse crossed of the widget's width and height (reversed across when
  /// reverse_x), the wheel zooms by 5 % a notch.
  void mousePressNoLock(const QMouseEvent& event);
  void mouseMoveNoLock(const QMouseEvent& event, int widget_width, int widget_height, bool reverse_x);
  void wheelNoLock(const QWheelEvent& event);

  /// Logs a paint failure as a warning once, until a paint succeeds.
  void logPaintFailure(const char* text);
  void paintSucceeded() { _paint_failure.clear(); }

  mutable ov::thread::Mutex _mutex;
  ImagePaintInfo _image_paint_info;
  bool _zoom_enabled = false;
  bool _keep_zoom = false;
  double _zoom = 1.0;
  ov::vector::fVector2 _zoom_centre{0.0f, 0.0f};
  ov::vector::iVector2 _last_mouse_pos{0, 0};
  /// The image region of the last layout, that a drag moves across.
  PixelRect _drag_region;
  bool _logo_enabled = false;
  float _logo_margin_x = 0.05f;
  float _logo_margin_y = 0.05f;
  float _logo_size = 0.33f;
  float _logo_alpha = 0.5f;
  int _color_mode = 0;
  PaintedSignal _painted_signal;
  std::vector<ov::image::ImageCode> _gray_codes;
  std::vector<ov::image::ImageCode> _color_codes;

private:
  /// The text of the last paint failure logged; empty after a paint that succeeded.
  std::string _paint_failure;
};

} // namespace videoLib::Private
