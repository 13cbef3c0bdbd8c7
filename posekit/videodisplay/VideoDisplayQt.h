#pragma once
// videoLib::VideoDisplayQt: the display backend that draws with QPainter
// only. Every paint composes the whole picture (background, the visible part
// of the image scaled to fit, message, overlays, logo) off screen in its
// painter and copies it onto the widget; that picture is also what
// displayedImage hands out. Images of any code are converted to 8-bit grey or
// 32-bit colour for drawing, resampled by the filter mode and mirrored when
// asked. Mouse zoom: Ctrl + right click zooms in, Ctrl + middle click out, the
// wheel zooms by 5 % a notch, a left drag pans.
//
// Threading: see VideoDisplayInterface. The widget handlers run on the GUI
// thread under the display's mutex; the painted signal is sent after it is
// released.

#include "posekit/foundation/Mutex.h"
#include "posekit/videodisplay/ImagePaintInfo.h"
#include "posekit/videodisplay/VideoDisplayInterface.h"
#include "posekit/videodisplay/detail/PixelRect.h"

#include <QPixmap>
#include <QWidget>

#include <memory>
#include <string>

class QImage;

namespace videoLib {

namespace Private {
class QtDisplayPainter;
}

class VideoDisplayQt : public QWidget, public VideoDisplayInterface
{
  Q_OBJECT

public:
  VideoDisplayQt(int width, int height, QWidget* parent = nullptr, const char* name = nullptr,
                 Qt::WindowFlags flags = Qt::WindowFlags());
  /// Releases the image; what that raises is logged as a warning.
  ~VideoDisplayQt() override;

  void setColorMode(int mode) override;
  int colorMode() const override;
  void setDisplayPosition(int position) override;
  int displayPosition() const override;
  void setFilterMode(int mode) override;
  int filterMode() const override;
  void setBackgroundColor(const QColor& colour) override;
  void setPenWidth(float width) override;
  float penWidth() const override;
  void clearImage() override;
  ImagePtr image() const override;
  std::shared_ptr<ov::image::ImageBase> displayedImage() override;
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
  using VideoDisplayInterface::setImage;
  void setImage(const ImagePtr& image, const OverlayVector& overlays, bool mirrored) override;
  const ImagePtr& imageRef() const override;
  ov::image::coords::ImageTransformChain displayTransform() override;
  ov::vector::iVector2 imageSize() const override;
  bool usesOpenGL() const override { return false; }
  ov::vector::iVector2 displaySize() const override;
  PaintedSignal& paintedSignal() override { return _painted_signal; }
  const std::vector<ov::image::ImageCode>& grayImageCodes() const override { return _gray_codes; }
  const std::vector<ov::image::ImageCode>& colorImageCodes() const override { return _color_codes; }
  void detachImage() override;
  ov::thread::Mutex& mutex() const override { return _mutex; }

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void customEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  void repaintNoLock();
  void resetZoomNoLock();
  void replaceOverlays(OverlayVector overlays);
  void computeImageRegionNoLock();
  void computeImageDstRectNoLock();
  void computeBorderRectsNoLock();
  void computeLogoNoLock();
  void logPaintFailure(const char* text);

  mutable ov::thread::Mutex _mutex;
  std::shared_ptr<Private::QtDisplayPainter> _painter;
  ImagePaintInfo _image_paint_info;
  bool _zoom_enabled = false;
  bool _keep_zoom = false;
  double _zoom = 1.0;
  ov::vector::fVector2 _zoom_centre{0.0f, 0.0f};
  ov::vector::iVector2 _last_mouse_pos{0, 0};
  Private::PixelRect _drag_region;
  bool _logo_enabled = false;
  float _logo_margin_x = 0.05f;
  float _logo_margin_y = 0.05f;
  float _logo_size = 0.33f;
  float _logo_alpha = 0.5f;
  Private::PixelRect _logo_cache_rect;
  QPixmap _logo_pixmap;
  /// Laid out anew at every paint.
  Private::DisplayLayout _layout;
  int _color_mode = 0;
  /// The grey mode's conversion target, reused for frames of one size.
  std::shared_ptr<ov::image::ImageBase> _gray_buffer;
  PaintedSignal _painted_signal;
  std::vector<ov::image::ImageCode> _gray_codes;
  std::vector<ov::image::ImageCode> _color_codes;
  /// The text of the last paint failure logged; empty after a paint that succeeded.
  std::string _paint_failure;

  friend class Private::QtDisplayPainter;
};

} // namespace videoLib
