#include "posekit/videodisplay/VideoDisplay.h"

#include "platform/environment/Environment.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Logging.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/legacy/LegacyTransformConversion.h"
#include "posekit/image/legacy/SImage.h"
#include "posekit/videodisplay/VideoDisplayOGL.h"
#include "posekit/videodisplay/VideoDisplayQt.h"
#include "posekit/videodisplay/VideoDisplayRecorder.h"
#include "posekit/videopipe/DisplayProcessor.h"

#include <QCoreApplication>
#include <QGLFormat>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QThread>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <atomic>
#include <cstdint>

namespace videoLib {

using ov::thread::Lock;

namespace {

std::atomic<int> g_display_count{0};

constexpr const char* kConstructor = "videoLib::VideoDisplay::VideoDisplay";
// How long a recording setImage waits for its frame to be painted.
constexpr int kRecordingWaitMs = 1000;

/// The event a recording display posts to itself to be painted off screen.
QEvent::Type paintOffScreenEventType()
{
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void logBackend(bool qpainter)
{
  if (ov::debug::log::loggingLevel() >= 2)
    ov::debug::log::log(2, ov::string::String(qpainter ? "VideoDisplay using Qt backend" : "VideoDisplay using QGL backend"),
                        kConstructor);
}

} // namespace

namespace Private {

bool isRemoteDisplay()
{
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal") ||
      platform == QLatin1String("vnc"))
    return true;
  const auto display = ::platform::environment::variable("DISPLAY");
  if (!display)
    return false;
  const auto colon = display->find(':');
  return colon != std::string::npos && colon > 0;
}

} // namespace Private

VideoDisplay::VideoDisplay(int width, int height, QWidget* parent, const char* name, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
  if (name)
    setObjectName(QString::fromLatin1(name));
  // Away from the local console, or without direct rendering, QPainter draws.
  construct(Private::isRemoteDisplay() || !QGLFormat::defaultFormat().directRendering(), width, height, name);
}

VideoDisplay::VideoDisplay(bool use_qpainter, int width, int height, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
  construct(use_qpainter, width, height, nullptr);
}

void VideoDisplay::construct(bool use_qpainter, int width, int height, const char* name)
{
  _display_number = g_display_count.fetch_add(1);
  if (use_qpainter)
    _interface = std::make_unique<VideoDisplayQt>(width, height, this, name);
  else
    _interface = std::make_unique<VideoDisplayOGL>(width, height, this, name);
  logBackend(use_qpainter);
  _display_recorder = std::make_unique<Private::VideoDisplayRecorder>(*this);
  initialise();
  resize(width, height);
}

VideoDisplay::~VideoDisplay()
{
  VideoPipePack::DisplayProcessor* processor = nullptr;
  {
    Lock lock(&_attachment_mutex);
    processor = _dp_info.display_processor;
  }
  if (processor) {
    DEBUG_DESTRUCTOR_GUARD_BEGIN
    processor->removeDisplay(this);
    DEBUG_DESTRUCTOR_GUARD_END
  }
}

void VideoDisplay::initialise()
{
  _frame_pending = false;
  _interface->paintedSignal().connect(_painted_slot, ov::pattern::signalslot::policy::DirectConnection());
  _interface_widget = dynamic_cast<QWidget*>(_interface.get());
  DEBUG_CONDITION(_interface_widget);
  _interface_qobject = dynamic_cast<QObject*>(_interface.get());
  DEBUG_CONDITION(_interface_qobject);
  _interface_widget->installEventFilter(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(_interface_widget);
  setMinimumSize(8, 8);
  setSizeIncrement(8, 8);
  setFocusPolicy(Qt::NoFocus);
  setAutoFillBackground(false);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_OpaquePaintEvent);
  _interface_widget->setMouseTracking(hasMouseTracking());
  _interface->setBackgroundColor(QColor(Qt::black));
}

// Forwarded operations.

void VideoDisplay::setColorMode(int mode) { _interface->setColorMode(mode); }
int VideoDisplay::colorMode() const { return _interface->colorMode(); }
void VideoDisplay::setDisplayPosition(int position) { _interface->setDisplayPosition(position); }
int VideoDisplay::displayPosition() const { return _interface->displayPosition(); }
void VideoDisplay::setFilterMode(int mode) { _interface->setFilterMode(mode); }
int VideoDisplay::filterMode() const { return _interface->filterMode(); }
void VideoDisplay::setBackgroundColor(const QColor& colour) { _interface->setBackgroundColor(colour); }
void VideoDisplay::setPenWidth(float width) { _interface->setPenWidth(width); }
float VideoDisplay::penWidth() const { return _interface->penWidth(); }
void VideoDisplay::clearImage() { _interface->clearImage(); }
VideoDisplay::ImagePtr VideoDisplay::image() const { return _interface->image(); }
std::shared_ptr<ov::image::ImageBase> VideoDisplay::displayedImage() { return _interface->displayedImage(); }
void VideoDisplay::setZoomEnabled(bool enabled) { _interface->setZoomEnabled(enabled); }
bool VideoDisplay::zoomEnabled() const { return _interface->zoomEnabled(); }
void VideoDisplay::setKeepZoom(bool keep) { _interface->setKeepZoom(keep); }
void VideoDisplay::resetZoom() { _interface->resetZoom(); }
ov::vector::fVector2 VideoDisplay::zoomCentre() const { return _interface->zoomCentre(); }
void VideoDisplay::setZoomCentre(const ov::vector::fVector2& centre) { _interface->setZoomCentre(centre); }
float VideoDisplay::zoom() const { return _interface->zoom(); }
void VideoDisplay::setZoom(float zoom) { _interface->setZoom(zoom); }
void VideoDisplay::setLogo(bool enabled, float alpha, float size, float margin_x, float margin_y)
{
  _interface->setLogo(enabled, alpha, size, margin_x, margin_y);
}
void VideoDisplay::setMessageText(bool show, const QString& text) { _interface->setMessageText(show, text); }
void VideoDisplay::setOptionFlag(bool flag) { _interface->setOptionFlag(flag); }
bool VideoDisplay::imageMirrored() const { return _interface->imageMirrored(); }
void VideoDisplay::clearOverlays() { _interface->clearOverlays(); }
void VideoDisplay::addOverlay(const std::shared_ptr<const OverlayData>& overlay) { _interface->addOverlay(overlay); }
void VideoDisplay::addOverlay(const OverlayData& overlay) { _interface->addOverlay(overlay); }
void VideoDisplay::setOverlay(const std::shared_ptr<const OverlayData>& overlay) { _interface->setOverlay(overlay); }
void VideoDisplay::setOverlay(const OverlayData& overlay) { _interface->setOverlay(overlay); }
void VideoDisplay::setOverlays(const OverlayVector& overlays) { _interface->setOverlays(overlays); }
void VideoDisplay::setOverlays(const ModifiableOverlayVector& overlays) { _interface->setOverlays(overlays); }
const VideoDisplay::ImagePtr& VideoDisplay::imageRef() const { return _interface->imageRef(); }
ov::image::coords::ImageTransformChain VideoDisplay::displayTransform() { return _interface->displayTransform(); }
ov::vector::iVector2 VideoDisplay::imageSize() const { return _interface->imageSize(); }
bool VideoDisplay::usesOpenGL() const { return _interface->usesOpenGL(); }
ov::vector::iVector2 VideoDisplay::displaySize() const { return _interface->displaySize(); }
const std::vector<ov::image::ImageCode>& VideoDisplay::grayImageCodes() const { return _interface->grayImageCodes(); }
const std::vector<ov::image::ImageCode>& VideoDisplay::colorImageCodes() const { return _interface->colorImageCodes(); }
void VideoDisplay::detachImage() { _interface->detachImage(); }
ov::thread::Mutex& VideoDisplay::mutex() const { return _interface->mutex(); }

QSize VideoDisplay::sizeHint() const
{
  return _interface_widget ? _interface_widget->sizeHint() : QWidget::sizeHint();
}

void VideoDisplay::setImage(const ImagePtr& image, const OverlayVector& overlays, bool mirrored)
{
  Lock lock(&mutex());
  bool attached = false;
  {
    Lock attachment(&_attachment_mutex);
    attached = _dp_info.display_processor != nullptr;
  }
  const bool recording = _display_recorder->isRecording();
  if (attached && _frame_pending && !recording)
    return; // the previous frame is not painted yet
  const std::uint64_t paints = _paints;
  _interface->setImage(image, overlays, mirrored);
  _frame_pending = true;
  if (recording) {
    if (QThread::currentThread() == thread()) {
      // Painted without the lock, as every paint is: the paint sends the backend's painted
      // signal, whose slot (onInterfacePainted) takes the lock, so the lock is never taken
      // before that signal's; and its push, which may wait for room, must not hold the lock
      // a stop from another thread needs to end that wait. Painted here in any case: this
      // thread would run the paint that the wait below waits for, and a paint left to its
      // event loop would show (and record) only the last of the frames given meanwhile.
      lock.unlock();
      paintNow();
      lock.lock();
    } else {
      QCoreApplication::postEvent(this, new QEvent(paintOffScreenEventType()));
    }
  }
  // Recording drops no frame: each is painted, and so recorded, before the next comes (on
  // the main thread the paint may have happened already). A paint whose picture waits for
  // room in the recorder is waited for as long as that lasts (a stop ends it).
  if (recording) {
    const auto painted = [&] { return _paints != paints; };
    bool done = _painted.timedWait(lock, kRecordingWaitMs, painted);
    while (!done && _pushing)
      done = _painted.timedWait(lock, kRecordingWaitMs, painted);
    if (!done)
      Debug::logMessage(QStringLiteral("WARNING: Display recording timeout"), DEBUG_CODE_LOCATION);
  }
}

void VideoDisplay::setImage(const imageLib::SImage& img, const ModifiableOverlayVector& overlays, bool mirrored)
{
  if (img.pixelType() != imageLib::SImage::U8)
    Debug::Private::raiseContractFailure("Precondition failure: ", "img.type() == imageLib::SImage::U8",
                                         DEBUG_CODE_LOCATION);
  if (img.cols() <= 0 || img.rows() <= 0) {
    setImage(ImagePtr(), OverlayVector(overlays.begin(), overlays.end()), mirrored);
    return;
  }
  auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>();
  // Shared where the image core can take the memory as it is, else copied.
  auto* first = const_cast<unsigned char*>(img.data());
  const ov::vector::iVector2 size(img.cols(), img.rows());
  if (reinterpret_cast<std::uintptr_t>(first) % ov::image::SCANLINE_BYTE_ALIGNMENT == 0)
    image->shareMemory(size, first, img.stepBytes(), nullptr);
  else
    image->deepCopyMemory(size, first, img.stepBytes());
  ov::image::coords::ImageTransformChain chain;
  imageLib::convertToImageTransformChain(img, chain);
  image->setImageTransformChain(chain);
  setImage(ImagePtr(std::move(image)), OverlayVector(overlays.begin(), overlays.end()), mirrored);
}

void VideoDisplay::setImageFromPyramid(const ov::image::ImagePyramid& pyramid, const OverlayList& overlays,
                                       bool mirror)
{
  VideoDisplayInterface::setImageFromPyramid(pyramid, overlays, mirror);
}

void VideoDisplay::paintNow()
{
  // On screen when the window can show it; a window that is not exposed (not yet, or no
  // longer) keeps the region to paint for later, and the frame is painted off screen.
  if (QWidget::isVisible())
    _interface_widget->repaint();
  bool pending = false;
  {
    Lock lock(&mutex());
    pending = _frame_pending;
  }
  if (pending)
    renderOffScreen();
}

void VideoDisplay::paintOffScreen()
{
  if (!QWidget::isVisible())
    renderOffScreen();
}

void VideoDisplay::renderOffScreen()
{
  // The backend composes the whole picture in its own buffer (what the recorder takes); the
  // target only receives the paint, so one pixel of it is enough.
  QImage target(1, 1, QImage::Format_RGB32);
  render(&target);
}

void VideoDisplay::customEvent(QEvent* event)
{
  if (event->type() == paintOffScreenEventType())
    paintOffScreen();
  else
    QWidget::customEvent(event);
}

void VideoDisplay::onInterfacePainted()
{
  try {
    Lock lock(&mutex());
    _frame_pending = false;
    if (_display_recorder->isRecording()) {
      if (auto picture = _interface->displayedImage()) {
        // The push waits while the recorder's queue is full: without the lock, so that a stop
        // from another thread can end it, and with the paint not yet counted, so that the
        // frame's setImage waits for its picture to be taken (see setImage).
        _pushing = true;
        lock.unlock();
        try {
          _display_recorder->pushImages({std::shared_ptr<const ov::image::ImageBase>(std::move(picture))});
        } catch (...) {
          lock.lock();
          _pushing = false;
          throw;
        }
        lock.lock();
        _pushing = false;
      }
    }
    ++_paints;
    _painted.notifyAll();
  } catch (const Debug::ProgramError& error) {
    Debug::logMessage(std::string("WARNING: ") + error.what(), DEBUG_CODE_LOCATION);
  }
  _painted_signal.send();
}

void VideoDisplay::addedToDisplayProcessor(VideoPipePack::DisplayProcessor* processor)
{
  Lock lock(&_attachment_mutex);
  DEBUG_PRECONDITION(!_dp_info.display_processor);
  _dp_info.display_processor = processor;
}

void VideoDisplay::removedFromDisplayProcessor(VideoPipePack::DisplayProcessor* processor)
{
  {
    Lock lock(&_attachment_mutex);
    DEBUG_PRECONDITION(processor);
    const VideoPipePack::DisplayProcessor& p = *processor;
    DEBUG_PRECONDITION(_dp_info.display_processor == &p);
    _dp_info.display_processor = nullptr;
  }
  _interface->detachImage();
}

int VideoDisplay::frameRateDivisor() const
{
  VideoPipePack::DisplayProcessor* processor = nullptr;
  {
    Lock lock(&_attachment_mutex);
    processor = _dp_info.display_processor;
  }
  // Asked without the attachment lock: the processor holds its own lock while it attaches.
  return processor ? processor->frameDivisor(const_cast<VideoDisplay*>(this)) : 1;
}

// Mouse events on the backend: it handles them first (zoom and pan), then the display
// reports them with its number.

bool VideoDisplay::eventFilter(QObject* watched, QEvent* event)
{
  if (watched != _interface_qobject)
    return QWidget::eventFilter(watched, event);
  switch (event->type()) {
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonRelease:
  case QEvent::MouseButtonDblClick:
  case QEvent::MouseMove:
  case QEvent::Leave:
  case QEvent::Wheel: return QWidget::event(event);
  default: return false;
  }
}

void VideoDisplay::deliverToBackend(QEvent* event)
{
  {
    Lock lock(&mutex());
    _interface_qobject->event(event);
  }
  // Consumed here: an event the backend left unaccepted would reach the display again.
  event->accept();
}

void VideoDisplay::mousePressEvent(QMouseEvent* event)
{
  deliverToBackend(event);
  Q_EMIT mousePressed(_display_number, event);
}

void VideoDisplay::mouseReleaseEvent(QMouseEvent* event)
{
  deliverToBackend(event);
  Q_EMIT mouseReleased(_display_number, event);
}

void VideoDisplay::mouseMoveEvent(QMouseEvent* event)
{
  deliverToBackend(event);
  Q_EMIT mouseMoved(_display_number, event);
}

void VideoDisplay::wheelEvent(QWheelEvent* event)
{
  deliverToBackend(event);
  Q_EMIT mouseWheeled(_display_number, event);
}

void VideoDisplay::leaveEvent(QEvent* event)
{
  deliverToBackend(event);
  Q_EMIT mouseLeft(_display_number, event);
}

void VideoDisplay::setRecordingEnabled(bool enabled)
{
  DEBUG_PRECONDITION(_display_recorder);
  _display_recorder->setRecordingEnabled(enabled);
}

void VideoDisplay::setRecordingFrameRate(float frame_rate)
{
  DEBUG_PRECONDITION(_display_recorder);
  _display_recorder->setRecordingFrameRate(frame_rate);
}

void VideoDisplay::setRecordingQueueBytes(std::uint64_t bytes)
{
  DEBUG_PRECONDITION(_display_recorder);
  _display_recorder->setRecordingQueueBytes(bytes);
}

CameraPack::SequenceRecorderClientInterface& VideoDisplay::sequenceRecorder()
{
  DEBUG_PRECONDITION(_display_recorder);
  return *_display_recorder;
}

} // namespace videoLib
