#pragma once
// videoLib::VideoDisplay: the video display window that clients create. It
// owns one backend widget (VideoDisplayOGL or VideoDisplayQt), laid out to fill it, forwards the
// display contract to it and adds:
// - the choice of backend at construction;
// - frame pacing against the pipe's display processor: while attached, a new
//   frame is passed on only once the previous one was painted, later ones
//   are dropped;
// - five Qt signals that report the backend's mouse events with the
//   display's number (0 for the first display of the process, then 1, ...);
// - the bookkeeping of the display processor that feeds it, whose
//   VideoPipePack::DisplayInterface it implements.
//
//   videoLib::VideoDisplay display(640, 480);
//   processor.addDisplay(&display, traits);   // fed from the pipe's display thread
//
// Threading: see VideoDisplayInterface; the display and its backend share the
// backend's mutex. The attachment has a mutex of its own.

#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/WaitCondition.h"
#include "posekit/videodisplay/VideoDisplayInterface.h"
#include "posekit/videodisplay/detail/DisplayRequests.h"
#include "posekit/videopipe/DisplayInterface.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class QMouseEvent;
namespace imageLib {
class SImage;
}
class QWheelEvent;

namespace CameraPack {
class SequenceRecorderClientInterface;
}

namespace videoLib {

namespace Private {
class VideoDisplayRecorder;
}

class VideoDisplay : public QWidget, public VideoDisplayInterface, public VideoPipePack::DisplayInterface
{
  Q_OBJECT

public:
  /// The backend the session allows, built with the size and name: QPainter away from the
  /// local console or where the default OpenGL format has no direct rendering, else OpenGL
  /// (logged as "VideoDisplay using Qt backend" or "VideoDisplay using QGL backend").
  VideoDisplay(int width, int height, QWidget* parent = nullptr, const char* name = nullptr,
               Qt::WindowFlags flags = Qt::WindowFlags());
  /// The QPainter backend when use_qpainter is true, else the OpenGL one.
  VideoDisplay(bool use_qpainter, int width, int height, QWidget* parent = nullptr,
               Qt::WindowFlags flags = Qt::WindowFlags());
  /// Leaves the display processor first; what that raises is logged as a warning.
  ~VideoDisplay() override;

  /// The display's number, sent with its mouse signals.
  int displayNumber() const noexcept { return _display_number; }
  /// The backend as a widget.
  QWidget* backendWidget() const noexcept { return _interface_widget; }

  // The display contract, forwarded to the backend.
  void setColorMode(int mode) override;
  int colorMode() const override;
  void setDisplayPosition(int position) override;
  int displayPosition() const override;
  void setFilterMode(int mode) override;
  int filterMode() const override;
  void setBackgroundColor(const QColor& colour) override;
  /// Also the display processor's pen width.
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
  void addOverlay(const std::shared_ptr<const OverlayData>& overlay) override;
  void addOverlay(const OverlayData& overlay) override;
  void setOverlay(const std::shared_ptr<const OverlayData>& overlay) override;
  void setOverlay(const OverlayData& overlay) override;
  void setOverlays(const OverlayVector& overlays) override;
  void setOverlays(const ModifiableOverlayVector& overlays) override;
  using VideoDisplayInterface::setImage;
  /// Paced: while a display processor is attached and a frame waits to be painted, the frame
  /// is dropped. While recording no frame is dropped: the call waits until the frame is
  /// painted (and recorded), at most 1000 ms ("Display recording timeout"). A recording
  /// display that is not on screen gets no paint events: its frame is painted off screen on
  /// the GUI thread instead, so that it is recorded all the same. A frame given on the GUI
  /// thread itself is painted within the call: on screen where the window is exposed, else
  /// off screen.
  void setImage(const ImagePtr& image, const OverlayVector& overlays, bool mirrored) override;
  /// A legacy 8-bit grey image, shown as a "Y800" image over its pixels (a copy of them when
  /// they do not start on the image core's row alignment) with its transforms: the pixels
  /// must stay valid until the next frame or detachImage.
  /// - fatal "Precondition failure: img.type() == imageLib::SImage::U8" for another type.
  void setImage(const imageLib::SImage& img, const ModifiableOverlayVector& overlays, bool mirrored);
  const ImagePtr& imageRef() const override;
  ov::image::coords::ImageTransformChain displayTransform() override;
  ov::vector::iVector2 imageSize() const override;
  bool usesOpenGL() const override;
  ov::vector::iVector2 displaySize() const override;
  /// Sent after the backend's, once the paint's bookkeeping is done.
  PaintedSignal& paintedSignal() override { return _painted_signal; }
  const std::vector<ov::image::ImageCode>& grayImageCodes() const override;
  const std::vector<ov::image::ImageCode>& colorImageCodes() const override;
  /// Also the display processor's.
  void detachImage() override;
  ov::thread::Mutex& mutex() const override;

  // The display processor's contract.
  void setImageFromPyramid(const ov::image::ImagePyramid& pyramid, const OverlayList& overlays,
                           bool mirror) override;
  /// - fatal "Precondition failure: !_dp_info.display_processor" while attached.
  void addedToDisplayProcessor(VideoPipePack::DisplayProcessor* processor) override;
  /// Then lets the backend copy its image.
  /// - fatal "Precondition failure: _dp_info.display_processor == &p" for another processor.
  void removedFromDisplayProcessor(VideoPipePack::DisplayProcessor* processor) override;
  bool isVisible() const override { return QWidget::isVisible(); }

  /// The divisor the attached processor keeps for this display, 1 when none is attached.
  int frameRateDivisor() const;

  /// Recording of what the display shows: whether it may record, at what rate, and the
  /// recorder that clients start, stop and query.
  void setRecordingEnabled(bool enabled);
  /// - fatal "Precondition failure: frame_rate > 0.0f".
  void setRecordingFrameRate(float frame_rate);
  /// How many bytes of painted pictures may wait for the recording's writer (at least one
  /// picture; 64 MiB by default), from the next start on. A paint whose picture finds that
  /// full waits for room: no picture is dropped from a recording.
  void setRecordingQueueBytes(std::uint64_t bytes);
  CameraPack::SequenceRecorderClientInterface& sequenceRecorder();

  QSize sizeHint() const override;

Q_SIGNALS:
  void mouseMoved(int display, QMouseEvent* event);
  void mousePressed(int display, QMouseEvent* event);
  void mouseReleased(int display, QMouseEvent* event);
  void mouseLeft(int display, QEvent* event);
  void mouseWheeled(int display, QWheelEvent* event);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void customEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  struct Attachment
  {
    VideoPipePack::DisplayProcessor* display_processor = nullptr;
  };

  void construct(bool use_qpainter, int width, int height, const char* name);
  void initialise();
  void onInterfacePainted();
  /// On the GUI thread, for a frame given on it: painted (and so recorded) at once, on screen
  /// where the window is exposed, else off screen.
  void paintNow();
  /// On the GUI thread: a display that is not visible is painted off screen.
  void paintOffScreen();
  /// Paints the display into a picture of its own, which runs its paint (and so its
  /// recording) as a paint on screen would.
  void renderOffScreen();
  /// Runs the event through the backend under the display's lock.
  void deliverToBackend(QEvent* event);

  std::unique_ptr<VideoDisplayInterface> _interface;
  QWidget* _interface_widget = nullptr;
  QObject* _interface_qobject = nullptr;
  int _display_number = 0;
  Attachment _dp_info;
  mutable ov::thread::Mutex _attachment_mutex;
  bool _frame_pending = false;
  // Deleted before the backend, whose lock it uses.
  std::unique_ptr<Private::VideoDisplayRecorder> _display_recorder;
  // Counted and woken after every paint: a recording setImage waits for the next one.
  std::uint64_t _paints = 0;
  // A paint's picture is being handed to the recorder (which may wait for room).
  bool _pushing = false;
  ov::thread::WaitCondition _painted;
  PaintedSignal _painted_signal;
  ov::pattern::signalslot::Slot<void()> _painted_slot{this, &VideoDisplay::onInterfacePainted};
};

} // namespace videoLib
