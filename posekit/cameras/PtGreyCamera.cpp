/*
 * Puts a driver context and a frame pool behind the general camera interface. The constructor
 * opens the context on the preferred format and installs a controller. start sizes and opens the
 * pool before it starts the context, and stop closes the pool before it stops the context. A
 * consumer's call takes a frame from the pool, lets the context fill it and adds the rectification
 * map. Exposure and brightness go through the controller's properties; format, capacity and
 * synchronisation go through the context. The detector turns the device list into descriptions
 * from which these cameras are made.
 */
#include "posekit/cameras/PtGreyCamera.h"

#include "posekit/cameras/CameraController.h"
#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/FireFlyMVCameraController.h"
#include "posekit/cameras/PtGreyCameraContext.h"
#include "posekit/cameras/PtGreyInfo.h"
#include "posekit/cameras/VideoFramePool.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/image/ImageBase.h"

#include <QWidget>

#include <mutex>

namespace CameraPack {

namespace {

const std::string& ptGreyTypeName()
{
  static const std::string name = "PtGreyCamera";
  return name;
}

void warnPtGreyCamera(const std::string& text)
{
  Debug::logMessage("WARNING: " + text, DEBUG_CODE_LOCATION);
}

/// The position in the camera's own format list of the description's preferred format
/// (the description lists the formats in preference order, the camera in probe order).
int formatIndexOf(const PtGrey::PtGreyCameraInfo& info, const CameraInstanceInfo& description)
{
  const VideoFormat& preferred = description.preferredFormat();
  for (std::size_t i = 0; i < info._formats.size(); ++i)
    if (info._formats[i].videoFormat == preferred)
      return static_cast<int>(i);
  // A preferred format that the camera does not list falls back to the camera's first one.
  return 0;
}

} // namespace

PtGreyCamera::PtGreyCamera(const CameraInstanceInfo& instanceInfo, const ov::image::coords::LensParameters& lens,
                           const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera)
    : Camera(instanceInfo, lens, worldToCamera)
{
  const PtGrey::PtGreyCameraInfo info = PtGrey::PtGreyInfo::instance().cameraInfo(instanceInfo.instanceIndex());
  // The last argument, a memory channel of -1, means that no stored channel is restored.
  _context = std::make_shared<PtGrey::PtGreyCameraContext>(info, formatIndexOf(info, instanceInfo), 16, -1);
  _pool = std::make_shared<VideoFramePool>();
  DEBUG_PRECONDITION(_context);
  // Once start has given the pool its 16 buffered frames, up to 76 can be lent at the same time;
  // after that a taker waits.
  _pool->setHeapLimit(60);
  std::shared_ptr<CameraController> controller;
  if (info.modelId == 8)
    controller = std::make_shared<FireFlyMVCameraController>(*this);
  else
    controller = std::make_shared<PtGreyCameraController>(*this);
  setCameraController(controller);
  controller->exposureMode.set(2);
}

PtGreyCamera::~PtGreyCamera()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  stop();
  DEBUG_DESTRUCTOR_GUARD_END
  // The controller goes while the driver context is there: its strobe lights switch their
  // pins off on the way.
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  setCameraController(std::make_shared<NullCameraController>());
  DEBUG_DESTRUCTOR_GUARD_END
}

// Code that runs during static initialisation can count on ptGreyTypeName, whose string is built
// at first use, but not on this constant, which may not be built yet.
const std::string PtGreyCamera::kTypeName = ptGreyTypeName();

const std::string& PtGreyCamera::typeName() const
{
  return ptGreyTypeName();
}

VideoFormat PtGreyCamera::currentVideoFormat() const
{
  return _context->info()._formats[static_cast<std::size_t>(_context->formatIndex())].videoFormat;
}

// The running check comes before the lookup, so even the current format is refused while the
// camera runs. Choosing the current format on a stopped camera succeeds without a signal.
bool PtGreyCamera::setVideoFormat(const VideoFormat& format)
{
  if (!format.isValid()) {
    warnPtGreyCamera("Invalid format, cannot set: " + format.toString());
    return false;
  }
  if (_context->isRunning()) {
    warnPtGreyCamera("Cannot change VideoFormat while Camera is running: " + format.toString());
    return false;
  }
  const auto& formats = _context->info()._formats;
  int index = -1;
  for (std::size_t i = 0; i < formats.size() && index < 0; ++i)
    if (formats[i].videoFormat == format)
      index = static_cast<int>(i);
  if (index < 0) {
    warnPtGreyCamera("Format not valid for this Camera: " + format.toString());
    return false;
  }
  if (index == _context->formatIndex())
    return true;
  const VideoFormat& chosen = formats[static_cast<std::size_t>(index)].videoFormat;
  // Compared before the switch, because currentVideoFormat reads the index that the next call
  // changes.
  const bool sameImage = currentVideoFormat().sameImage(chosen);
  // The -1 keeps the buffer capacity. The driver buffers are only marked stale here and are
  // rebuilt at the next start.
  _context->setFormatIndex(index, -1, false);
  Debug::logMessage("Using format: " + chosen.toString(), DEBUG_CODE_LOCATION);
  _formatChanged.send(sameImage);
  return true;
}

// Links the contexts first and then takes over the master's format and frame rate. When the format
// cannot be set, for example because this camera is running, the new link is undone; an earlier
// master is not restored, since linking already detached it.
bool PtGreyCamera::setSyncMaster(const std::shared_ptr<Camera>& master)
{
  if (!master) {
    PtGrey::PtGreyCameraContext::detachSync(_context);
    return true;
  }
  const auto* ptGreyMaster = dynamic_cast<const PtGreyCamera*>(master.get());
  if (ptGreyMaster == nullptr || !PtGrey::PtGreyCameraContext::linkSyncMaster(ptGreyMaster->_context, _context))
    return false;
  const VideoFormat masterFormat = master->currentVideoFormat();
  if (!setVideoFormat(masterFormat)) {
    PtGrey::PtGreyCameraContext::detachSync(_context);
    return false;
  }
  // A controller of another type keeps its own frame rate, and the call still succeeds.
  if (auto* controller = dynamic_cast<PtGreyCameraController*>(&cameraController())) {
    const auto rate = static_cast<float>(masterFormat.frameRate());
    if (controller->frameRate.value() != rate)
      controller->frameRate.set(rate);
  }
  return true;
}

// Hands the current format index back, so that only the capacity can change; a negative capacity
// leaves it as it is. The pool follows at the next start.
void PtGreyCamera::setBufferCapacity(int capacity)
{
  _context->setFormatIndex(_context->formatIndex(), capacity, false);
}

int PtGreyCamera::bufferCapacity() const
{
  return _context->bufferCapacity();
}

void PtGreyCamera::setReflectionMinimize(bool on)
{
  auto* controller = dynamic_cast<PtGreyCameraController*>(&cameraController());
  if (controller == nullptr || controller->irReflectionMinimize.isReadOnly()) {
    _context->setReflectionMinimize(false);
    return;
  }
  // The context gets what the property's set returns rather than the requested value, so it
  // follows the controller's answer.
  _context->setReflectionMinimize(controller->irReflectionMinimize.set(on));
}

bool PtGreyCamera::reflectionMinimize() const
{
  return _context->reflectionMinimize();
}

// The pool is sized from the capacity at each start and opened before the grab begins, so a
// consumer can take frames as soon as the context runs. The signal is sent only when the context
// really is running.
void PtGreyCamera::start()
{
  if (_context->isRunning())
    return;
  _pool->setBufferSize(_pool, static_cast<unsigned int>(_context->bufferCapacity()));
  _pool->open();
  _context->start(true);
  if (_context->isRunning())
    _started.send();
}

void PtGreyCamera::stop()
{
  // Closing the pool first wakes a consumer waiting for a frame.
  _pool->close();
  _context->stop();
}

bool PtGreyCamera::running() const
{
  return _context->isRunning();
}

void PtGreyCamera::resetFrameNumber()
{
  _context->resetFrameNumber();
}

std::shared_ptr<VideoFrame> PtGreyCamera::accessVideoFrame()
{
  // Waits up to 1000 ms for a free frame; the result is empty when the time passes or the pool is
  // closed.
  std::shared_ptr<VideoFrame> frame = _pool->get(1000);
  if (!frame)
    return nullptr;
  const auto prepare = [this](const std::shared_ptr<ov::image::ImageBase>& image) {
    return prepareSourceImage(image, true);
  };
  // prepare runs inside nextFrame, under the context's lock. When the grab fails, the local handle
  // is dropped on return, which gives its place in the pool free again.
  if (!_context->nextFrame(_context, *frame, prepare))
    return nullptr;
  frame->setRectificationMap(rectificationMap());
  return frame;
}

// The exposure mode decides which property carries the brightness: the gain in modes 2 and 3, the
// shutter in mode 4, both in mode 5. Gain values are cut to whole numbers, and other modes ignore
// the call.
void PtGreyCamera::setImageBrightness(float percent)
{
  CameraController& controller = cameraController();
  const double x = percent;
  switch (controller.exposureMode.value()) {
  case 2:
  case 3:
    controller.sensorGain.set(static_cast<int>(x));
    break;
  case 4:
    controller.shutterSpeed.set(static_cast<float>(x));
    break;
  case 5:
    // The lower half of the range moves the shutter alone and the upper half adds gain at full
    // shutter: 30 sets shutter 60 and gain 0, while 75 sets shutter 100 and gain 50.
    if (x < 50.0) {
      controller.shutterSpeed.set(static_cast<float>(2.0 * x));
      controller.sensorGain.set(0);
    } else {
      controller.shutterSpeed.set(100.0f);
      controller.sensorGain.set(static_cast<int>((x - 50.0) * 2.0));
    }
    break;
  default:
    break;
  }
}

float PtGreyCamera::imageBrightness() const
{
  CameraController& controller = const_cast<PtGreyCamera*>(this)->cameraController();
  switch (controller.exposureMode.value()) {
  case 2:
  case 3:
    return static_cast<float>(controller.sensorGain.value());
  case 4:
    return controller.shutterSpeed.value();
  case 5:
    // Reverses the split made in setImageBrightness: shutter 60 with gain 0 gives 30, shutter 100
    // with gain 50 gives 75.
    return static_cast<float>((static_cast<double>(controller.sensorGain.value()) + controller.shutterSpeed.value()) * 0.5);
  default:
    return 0.0f;
  }
}

int PtGreyCamera::intProperty1() const
{
  return _context->info().modelId;
}

std::vector<int> PtGreyCamera::exposureModes() const
{
  return {2, 3, 4, 5};
}

std::string PtGreyCamera::exposureModeName(int mode) const
{
  return standardExposureModeName(mode);
}

void PtGreyCamera::setExposureMode(int mode)
{
  cameraController().exposureMode.set(mode);
}

int PtGreyCamera::exposureMode() const
{
  return const_cast<PtGreyCamera*>(this)->cameraController().exposureMode.value();
}

std::string PtGreyCamera::gainControllerType() const
{
  return "ShutterAndGainPDController";
}

std::uint32_t PtGreyCamera::serialNumber() const
{
  return _context->info().serialNumber;
}

int PtGreyCamera::numMemoryChannels()
{
  return _context->numMemoryChannels();
}

bool PtGreyCamera::restoreFromMemoryChannel(int channel)
{
  return _context->restoreFromMemoryChannel(channel);
}

bool PtGreyCamera::hasDriverControlPanel() const
{
  return PtGrey::PtGreyCameraContext::hasDriverControlPanel();
}

void PtGreyCamera::showDriverControlPanel(QWidget* parent)
{
  // A missing parent is passed on as window handle 0.
  _context->showCameraDriverControlPanel(parent ? static_cast<std::uintptr_t>(parent->winId()) : 0);
}

// Each description carries the instance index that the camera's constructor later looks up in
// PtGreyInfo, so the index must still mean the same device when the camera is created.
CameraDetectionResult PtGreyCameraDetector::detect()
{
  std::vector<CameraInstanceInfo> descriptions;
  PtGrey::PtGreyInfo& info = PtGrey::PtGreyInfo::instance();
  for (const PtGrey::PtGreyCameraInfo& camera : info.cameraInfoList())
    descriptions.emplace_back(ptGreyTypeName(), camera.instanceIndex, ov::string::String(camera.modelName.c_str()),
                              info.possibleFormats(camera.instanceIndex), ov::string::String(),
                              ov::string::String(), -1.0f);
  const auto create = [](const CameraInstanceInfo& description, const ov::image::coords::LensParameters& lens,
                         const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera) -> std::unique_ptr<Camera> {
    return std::make_unique<PtGreyCamera>(description, lens, worldToCamera);
  };
  return CameraDetectionResult(ptGreyTypeName(), descriptions, create, false);
}

// Can be called repeatedly: the clear hook is added once per process, while the detector is
// registered at each call.
void registerPtGreyCameraType()
{
  static std::once_flag clearHook;
  std::call_once(clearHook, [] {
    CameraFactoryHolder::instance().addClearHook([] { PtGrey::PtGreyInfo::instance().uninitialize(); });
  });
  PtGreyCameraDetector detector;
  registerCameraDetector(detector);
}

} // namespace CameraPack
