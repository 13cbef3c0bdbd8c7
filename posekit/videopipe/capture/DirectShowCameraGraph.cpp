/*
 * Runs one camera through a filter chain: capture filter, a converter when the device's format
 * needs one, sample grabber, null renderer. setCaptureSource must come first; it opens the device,
 * pairs each offered format with the device's own and selects the first. The chain is built
 * lazily: run calls setupGraph, which adds the filters, and connectGraph, which links them, and
 * flags let later runs reuse the result. Frames leave through the sample callback's signal. The
 * lock is recursive because run holds it while calling both of these.
 */
#include "posekit/videopipe/capture/DirectShowCameraGraph.h"

#include "platform/movie/FrameConverter.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/PlatformInfo.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/ThreadPriority.h"
#include "posekit/videopipe/capture/CaptureDeviceFilter.h"
#include "posekit/videopipe/capture/DirectShowFilterFactory.h"
#include "posekit/videopipe/capture/DirectShowFilters.h"
#include "posekit/videopipe/capture/FrameConverterFilter.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/FilterGraph.h"
#include "posekit/videopipe/media/FilterRegistry.h"
#include "posekit/videopipe/media/PinUtils.h"
#include "posekit/videopipe/media/StockFilters.h"

#include <algorithm>

namespace DirectShow::Private {

namespace {

const QString kGraphCaptureCategory = QString::fromLatin1(DirectShowCameraFilter::categoryName);
// If each poll uses its whole 1000 ms, run waits about 11 seconds for a slow start.
constexpr int kStatePolls = 11;
constexpr int kStatePollMs = 1000;
constexpr int kStopSettleMs = 100;
/// The device whose every format goes through the converter.
const char* const kConvertAllDevice = "Point Grey Camera";

/// The record the converter's frames fill: RGB24 of the device format's size and rate.
VideoMediaType rgb24Of(const VideoMediaType& deviceFormat)
{
  // Size and rate are carried over, so a converted format differs from its device format in
  // subtype; setFormat and connectGraph compare subtypes to tell whether a converter is needed.
  return VideoMediaType(MEDIASUBTYPE_RGB24, deviceFormat.frameRate(),
                        ov::vector::iVector2(deviceFormat.width(), deviceFormat.height()));
}

bool convertible(const VideoMediaType& deviceFormat)
{
  return ::platform::movie::FrameConverter::supports(
      FrameConverterFilter::pixelFormatOf(deviceFormat));
}

} // namespace

// One callback serves the object's whole life and is handed to each new grabber, so listeners stay
// attached when the graph is rebuilt.
DirectShowCameraGraph::DirectShowCameraGraph() : _sampleCallback(SampleCallback::create()) {}

DirectShowCameraGraph::~DirectShowCameraGraph()
{
  // stop raises an error when the filter graph refuses to stop, and an exception leaving a
  // destructor would end the program.
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  stop();
  DEBUG_DESTRUCTOR_GUARD_END
}

void DirectShowCameraGraph::setCaptureSource(const QString& friendlyName, int index, bool preview)
{
  std::lock_guard<std::recursive_mutex> lock(_lock);
  DirectShowFilterFactory& directory = DirectShowFilterFactory::instance();
  const std::vector<QString>& names = directory.names(kGraphCaptureCategory);
  if (std::find(names.begin(), names.end(), friendlyName) == names.end())
    throwDirectShowError("Unrecognized camera name: ", friendlyName.toStdString(),
                         DEBUG_CODE_LOCATION);
  // A negative index passes unchecked. With two devices of the same name, 0 and 1 are accepted and
  // 2 raises an error.
  if (index >= 0 && index >= directory.numAvailable(kGraphCaptureCategory, friendlyName))
    throwDirectShowError("Bad value for camera_index: ", std::to_string(index),
                         DEBUG_CODE_LOCATION);

  if (preview)
    Debug::logMessage("WARNING: Camera preview has no video window here; capturing without preview",
                      DEBUG_CODE_LOCATION);
  _deviceName = friendlyName;
  _deviceIndex = index;
  _preview = false;
  // Clearing both flags makes the next setupGraph create a new filter graph around the newly
  // chosen device.
  _setUp = false;
  _connected = false;
  _supportedFormats.clear();
  _deviceFormats.clear();

  _camera_filter = directory.accessCameraFilter(friendlyName, index);
  const std::vector<VideoMediaType> deviceFormats = _camera_filter->supportedFormats();
  if (deviceFormats.empty())
    throwDirectShowError("Unable to read possible camera formats", DEBUG_CODE_LOCATION);
  // Formats without an image code are offered as the converter's RGB24 (every format, for
  // the one device that needs its own decoder); the ones it cannot read are listed as they
  // are, and nobody can use them.
  const bool convertAll = friendlyName == QLatin1String(kConvertAllDevice);
  for (const VideoMediaType& format : deviceFormats) {
    // The key is the position the offered format is about to take, so this must come before the
    // push_back: the third device format is stored under 2 and is offered at index 2.
    _deviceFormats[static_cast<int>(_supportedFormats.size())] = format;
    if (convertAll && convertible(format)) {
      _supportedFormats.push_back(rgb24Of(format));
    } else if (format.compatibleImageCode() < 0 && convertible(format)) {
      Debug::logMessage("WARNING: Camera image type " + format.name() +
                            " will be converted into RGB_24 by DirectShow",
                        DEBUG_CODE_LOCATION);
      _supportedFormats.push_back(rgb24Of(format));
    } else {
      _supportedFormats.push_back(format);
    }
  }
  // Selecting the first format here gives currentFormat a value at once, so run works without a
  // separate setFormat call.
  if (!setFormat(_supportedFormats.front()))
    throwDirectShowError("Unable to set camera format", DEBUG_CODE_LOCATION);
}

const std::vector<VideoMediaType>& DirectShowCameraGraph::supportedFormats() const
{
  DEBUG_PRECONDITION(_camera_filter);
  return _supportedFormats;
}

const VideoMediaType& DirectShowCameraGraph::currentFormat() const
{
  DEBUG_PRECONDITION(_camera_filter);
  // This is the format of the delivered frames: RGB24 when a converter is in use, not what the
  // device itself sends.
  return _currentFormat;
}

bool DirectShowCameraGraph::setFormat(const VideoMediaType& format)
{
  DEBUG_PRECONDITION(_camera_filter);
  // The caller passes an offered format, and its position leads to the device's own one. If
  // several entries compare equal, for instance two device formats converted to the same RGB24
  // size and rate, the first is used.
  const auto match = std::find(_supportedFormats.begin(), _supportedFormats.end(), format);
  const auto device =
      match == _supportedFormats.end()
          ? _deviceFormats.end()
          : _deviceFormats.find(static_cast<int>(match - _supportedFormats.begin()));
  if (device == _deviceFormats.end()) {
    Debug::logMessage("WARNING: Format not supported by camera: " + format.description(),
                      DEBUG_CODE_LOCATION);
    return false;
  }
  // The device is given its own format, never the converted one, which it may not know.
  if (_camera_filter->setFormat(device->second, false)) {
    // A graph built for a conversion, or that now needs one, is built anew at the next run.
    const bool converting = match->subtype() != device->second.subtype();
    // _converter still holds what the last connection used, so this also catches the change from a
    // converted format back to a direct one. Both flags must fall, because setupGraph and
    // connectGraph return early while theirs is set.
    if (_setUp && (converting || _converter)) {
      _setUp = false;
      _connected = false;
    }
    // The two formats change together and only once the device has accepted; after a refusal the
    // previous pair stays in force.
    _currentFormat = *match;
    _currentDeviceFormat = device->second;
    return true;
  }
  Debug::logMessage("WARNING: Failed to set camera format to: " + device->second.description(),
                    DEBUG_CODE_LOCATION);
  return false;
}

std::shared_ptr<CaptureDeviceFilter> DirectShowCameraGraph::captureDevice() const
{
  // Null when no camera is chosen or its filter is of another type; run then skips the buffer
  // count and the device's start result.
  return _camera_filter ? std::dynamic_pointer_cast<CaptureDeviceFilter>(_camera_filter->filter())
                        : nullptr;
}

void DirectShowCameraGraph::setupGraph()
{
  DEBUG_PRECONDITION(_camera_filter);
  std::lock_guard<std::recursive_mutex> lock(_lock);
  if (_setUp)
    return;
  // A new filter graph has no links yet, so connections made in an earlier one no longer count.
  _connected = false;
  _running = false;
  _filterGraph = std::make_unique<FilterGraph>();
  DIRECTSHOW_CHECK(_filterGraph->addFilter(_camera_filter->filter(),
                                           _camera_filter->friendlyName().toStdString()),
                   "Failed to add camera filter to graph: ");
  _sampleGrabber = std::dynamic_pointer_cast<SampleGrabber>(createFilter(CLSID_SampleGrabber));
  if (!_sampleGrabber)
    checkDirectShowError(E_NOINTERFACE,
                         "Failed to get SampleGrabber interface: ", DEBUG_CODE_LOCATION);
  DIRECTSHOW_CHECK(_filterGraph->addFilter(_sampleGrabber, "Sample Grabber"),
                   "Failed to add SampleGrabber filter to graph: ");
  DIRECTSHOW_CHECK(_sampleGrabber->SetCallback(_sampleCallback, 0),
                   "Failed to get SampleGrabber interface: ");
  // The grabber is told the format of the delivered frames, RGB24 behind a converter, and must
  // know it before connectGraph links its input.
  _sampleGrabber->SetMediaType(_currentFormat.mediaType());
  // Set last, so that an error above leaves it false and the next call starts over with a fresh
  // graph.
  _setUp = true;
}

void DirectShowCameraGraph::connectGraph()
{
  DEBUG_PRECONDITION(_camera_filter);
  std::lock_guard<std::recursive_mutex> lock(_lock);
  if (_connected)
    return;
  setupGraph();
  try {
    std::shared_ptr<Filter> upstream = _camera_filter->filter();
    // A converter left from an earlier connection must not survive into a direct one: run and
    // setFormat take a non-null _converter to mean that the chain has one.
    _converter.reset();
    if (_currentFormat.subtype() != _currentDeviceFormat.subtype()) {
      try {
        _converter = std::make_shared<FrameConverterFilter>(
            _currentDeviceFormat, FrameConverterFilter::pixelFormatOf(_currentDeviceFormat), _currentFormat);
      } catch (const std::runtime_error& error) {
        throwDirectShowError("Failed to create frame converter: ", error.what(), DEBUG_CODE_LOCATION);
      }
      DIRECTSHOW_CHECK(_filterGraph->addFilter(_converter, "Frame Converter"),
                       "Failed to add frame converter to graph: ");
      connectFilters(_filterGraph.get(), upstream, _converter, QString(), QString(), GUID_NULL, GUID_NULL);
      // From here on the converter stands in for the camera, so the link to the grabber is the
      // same with or without conversion.
      upstream = _converter;
    }
    connectFilters(_filterGraph.get(), upstream, _sampleGrabber, QString(), QString(), GUID_NULL,
                   GUID_NULL);
    // The null renderer ends the chain and discards the samples; the frames have already gone to
    // the callback in the grabber.
    _nullRenderer = std::dynamic_pointer_cast<NullRenderer>(createFilter(CLSID_NullRenderer));
    if (!_nullRenderer)
      checkDirectShowError(E_NOINTERFACE,
                           "Failed to create BaseFilter instance: ", DEBUG_CODE_LOCATION);
    DIRECTSHOW_CHECK(_filterGraph->addFilter(_nullRenderer, "Null Renderer"),
                     "Failed to add NULL renderer to graph: ");
    connectFilters(_filterGraph.get(), _sampleGrabber, _nullRenderer, QString(), QString(), GUID_NULL,
                   GUID_NULL);
  } catch (const Debug::ProgramError&) {
    // saveErrorGraph handles its own exceptions before it returns, so the bare throw still passes
    // on the connection error. _connected stays false.
    saveErrorGraph();
    throw;
  }
  _connected = true;
}

void DirectShowCameraGraph::saveErrorGraph()
{
  // The dump is for whoever looks into the failure; the failure itself goes on.
  try {
    saveGraphFile(_filterGraph.get(), Platform::FileSystem::appDataPath(true) +
                                          QStringLiteral("/DirectShowCameraGraph_ERROR.grf"));
  } catch (const std::exception& error) {
    Debug::logMessage(std::string("WARNING: Failed to save graph file: ") + error.what(), DEBUG_CODE_LOCATION);
  }
}

void DirectShowCameraGraph::showPropertyPages(QWidget* parent)
{
  std::lock_guard<std::recursive_mutex> lock(_lock);
  if (!_camera_filter)
    return;
  // The camera filter is put into a graph before its pages open; no links are needed for that.
  // Without a camera the call does nothing.
  setupGraph();
  _camera_filter->showPropertyPages(parent);
}

void DirectShowCameraGraph::setPreferredBufferCapacity(int capacity)
{
  DEBUG_PRECONDITION(capacity >= 0);
  std::lock_guard<std::recursive_mutex> lock(_lock);
  // The value is only stored here; run hands it to the filters, so a change during capture waits
  // for the next start.
  _preferredBufferCapacity = capacity;
}

int DirectShowCameraGraph::preferredBufferCapacity() const
{
  std::lock_guard<std::recursive_mutex> lock(_lock);
  return _preferredBufferCapacity;
}

void DirectShowCameraGraph::run()
{
  DEBUG_PRECONDITION(_camera_filter);
  std::lock_guard<std::recursive_mutex> lock(_lock);
  if (_running)
    return;
  setupGraph();
  connectGraph();
  // Two buffers are added to the capacity, which counts as at least 1: capacities 0 and 1 both
  // give 3, and 4 gives 6. The count is set before the graph starts.
  if (const std::shared_ptr<CaptureDeviceFilter> device = captureDevice())
    device->setSampleBufferCount(std::max(1, _preferredBufferCapacity) + 2);
  if (_converter)
    _converter->setSampleBufferCount(std::max(1, _preferredBufferCapacity) + 2);

  HRESULT hr = _filterGraph->run();
  // The graph can report success although the device failed to start, so the device's own result
  // replaces it.
  if (SUCCEEDED(hr))
    if (const std::shared_ptr<CaptureDeviceFilter> device = captureDevice())
      hr = device->startResult();
  if (FAILED(hr))
    _filterGraph->stop();
  // Only S_OK means running already. Another success code, such as S_FALSE, stands for a start
  // still under way and leads to the polling below.
  bool running = hr == S_OK;
  if (!running) {
    // The graph answers at once unless a state change is under way.
    FilterState state = FilterState::Stopped;
    for (int poll = 0; poll < kStatePolls; ++poll) {
      _filterGraph->state(kStatePollMs, state);
      if (state == FilterState::Running)
        break;
    }
    running = state == FilterState::Running && SUCCEEDED(hr);
  }
  if (FAILED(hr))
    checkDirectShowError(
        hr,
        "Camera could not be started.\nCheck that another process is not using the Camera "
        "already. ",
        DEBUG_CODE_LOCATION);
  _running = running;
  DEBUG_POSTCONDITION(_running);
  _sampleCallback->initBufferCount(_sampleGrabber);
}

void DirectShowCameraGraph::stop()
{
  std::lock_guard<std::recursive_mutex> lock(_lock);
  if (!_running)
    return;
  // If this raises an error, _running stays true, so a later stop tries again. On success the
  // filters and links are kept for the next run.
  DIRECTSHOW_CHECK(_filterGraph->stop(), "Failed to stop camera graph: ");
  // The pause is spent holding the lock, so isRunning and other locking calls from other threads
  // wait until it is over.
  Thread::msleep(kStopSettleMs);
  _running = false;
}

bool DirectShowCameraGraph::isRunning() const
{
  std::lock_guard<std::recursive_mutex> lock(_lock);
  return _running;
}

SampleCallback::SampleSignal& DirectShowCameraGraph::sampleSignal()
{
  // The signal belongs to the callback made in the constructor, so it can be connected before a
  // camera is chosen.
  return _sampleCallback->sampleSignal;
}

} // namespace DirectShow::Private
