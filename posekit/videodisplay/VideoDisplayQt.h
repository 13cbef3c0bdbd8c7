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

#include "posekit/videodisplay/detail/DisplayBackendBase.h"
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

class VideoDisplayQt : public QWidget, public Private::DisplayBackendBase
{
  Q_OBJECT

public:
  VideoDisplayQt(int width, int height, QWidget* parent = nullptr, const char* name = nullptr,
                 Qt::WindowFlags flags = Qt::WindowFlags());
  /// Releases the image; what that raises is logged as a warning.
  ~VideoDisplayQt() override;

  void setColorMode(int mode) override;
  void setDisplayPosition(int position) override;
  int displayPosition() const override;
  void setFilterMode(int mode) override;
  int filterMode() const override;
  void setBackgroundColor(const QColor& colour) override;
  void clearImage() override;
  std::shared_ptr<ov::image::ImageBase> displayedImage() override;
  using VideoDisplayInterface::setImage;
  void setImage(const ImagePtr& image, const OverlayVector& overlays, bool mirrored) override;
  ov::image::coords::ImageTransformChain displayTransform() override;
  bool usesOpenGL() const override { return false; }
  ov::vector::iVector2 displaySize() const override;
  void detachImage() override;

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void customEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  void requestPaintNoLock() override;
  void logoChangedNoLock() override;
  void computeImageRegionNoLock();
  void computeImageDstRectNoLock();
  void computeBorderRectsNoLock();
  void computeLogoNoLock();

  std::shared_ptr<Private::QtDisplayPainter> _painter;
  Private::PixelRect _logo_cache_rect;
  QPixmap _logo_pixmap;
  /// Laid out anew at every paint.
  Private::DisplayLayout _layout;
  /// The grey mode's conversion target, reused for frames of one size.
  std::shared_ptr<ov::image::ImageBase> _gray_buffer;

  friend class Private::QtDisplayPainter;
};

} // namespace videoLib
