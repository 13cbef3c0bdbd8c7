#pragma once
// videoLib::VideoDisplayOGL: the display backend that draws with OpenGL. The
// image is one texture (Private::GLTextureUpload) stretched over a quad in the
// display rectangle, keeping its aspect ratio; the message, the overlays and
// the logo are painted over it with QPainter in the same frame, and the
// buffers are swapped by hand. Projection, texture matrix and quad are kept in
// a display list until the mirror flag, the region shown or the widget size
// change. Mouse zoom as the QPainter backend's: Ctrl + right click zooms in,
// Ctrl + middle click out, the wheel by 5 % a notch, a left drag pans.
//
//   videoLib::VideoDisplayOGL display(640, 480, parent);
//   display.setImage(frame, overlays, false);   // any thread; uploaded at the next paint
//
// Threading: see VideoDisplayInterface. GL work happens on the GUI thread
// only: frames from other threads are uploaded by the paint they request;
// setColorMode and detachImage there leave the upload to the next paint, and
// displayedImage asks the GUI thread for the read-back (1000 ms at most).
// Repaint requests are coalesced until the paint.

#include "posekit/videodisplay/detail/DisplayBackendBase.h"
#include "posekit/videodisplay/detail/GLTextureUpload.h"
#include "posekit/videodisplay/detail/PixelRect.h"

#include <QColor>
#include <QGLWidget>

#include <memory>
#include <string>

class QGLContext;
class QImage;

namespace videoLib {

class VideoDisplayOGL : public QGLWidget, public Private::DisplayBackendBase
{
  Q_OBJECT

public:
  /// The fourth argument is not used.
  VideoDisplayOGL(int width, int height, QWidget* parent = nullptr, const char* name = nullptr,
                  Qt::WindowFlags flags = Qt::WindowFlags());
  /// Frees the texture and lists in the widget's context; what that raises is logged as a
  /// warning.
  ~VideoDisplayOGL() override;

  /// A context on the default format, with direct rendering off away from the local console.
  static QGLContext* createContext();

  void setColorMode(int mode) override;
  void setDisplayPosition(int position) override;
  int displayPosition() const override;
  void setFilterMode(int mode) override;
  int filterMode() const override;
  void setBackgroundColor(const QColor& colour) override;
  void clearImage() override;
  /// Null before initialisation, and null with a warning when the GUI thread does not answer
  /// within 1000 ms.
  std::shared_ptr<ov::image::ImageBase> displayedImage() override;
  using VideoDisplayInterface::setImage;
  void setImage(const ImagePtr& image, const OverlayVector& overlays, bool mirrored) override;
  ov::image::coords::ImageTransformChain displayTransform() override;
  bool usesOpenGL() const override { return true; }
  ov::vector::iVector2 displaySize() const override;
  void detachImage() override;

  QSize sizeHint() const override;

  /// The GL calls of the texture upload; null restores the real ones. For tests.
  void setUploadCalls(Private::GLUploadCalls* calls);
  /// The capabilities the last initialisation decided.
  Private::GLCapabilities capabilities() const;
  /// The display texture's name, 0 before initialisation.
  GLuint textureId() const;
  /// The storage of the display texture, (-1, -1) before the first image.
  ov::vector::iVector2 textureSize() const;
  /// The display rectangle, image region and logo rectangle of the last layout.
  Private::PixelRect displayRect() const;
  Private::PixelRect imageRegion() const;
  Private::PixelRect logoRect() const;

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void initializeGL() override;
  void paintGL() override;

private Q_SLOTS:
  /// Answers the read-backs that other threads asked for.
  void serviceReadBacks();

private:
  struct ReadBackRequest;

  bool onGuiThread() const;
  void requestPaintNoLock() override;
  void mouseViewChangedNoLock() override;
  void paintOverlaysNoLock();
  void updateImageRegionNoLock();
  void updateDisplayRegionNoLock();
  void updateLogoRectNoLock();
  void updateTextureNoLock();
  static void restoreUnpackState();
  void uploadNowNoLock();
  void applyFilterModeNoLock();
  void rebuildGeometryNoLock();
  std::shared_ptr<ov::image::ImageBase> readBackNoLock();

  int _display_position = 0;
  int _filter_mode = 2;
  QColor _background_color{0, 0, 0, 255};
  Private::PixelRect _display_rect;
  Private::PixelRect _image_region;
  Private::PixelRect _logo_rect;
  /// The library's logo picture, once needed.
  const QImage* _logo_image = nullptr;
  bool _painting = false;
  bool _paint_pending = false;
  bool _gl_initialised = false;
  /// Texture name, storage size and upload flags.
  Private::GLTextureUpload _texture;
  Private::GLCapabilities _capabilities;
  Private::RealGLUploadCalls _gl_calls;
  Private::GLUploadCalls* _upload_calls = &_gl_calls;
  Private::GLErrorLog _gl_errors;
  bool _clear_needed = true;
  bool _geometry_dirty = true;
  GLuint _display_list = 0;
  /// Read-backs other threads wait for.
  std::vector<std::shared_ptr<ReadBackRequest>> _read_back_requests;
};

} // namespace videoLib
