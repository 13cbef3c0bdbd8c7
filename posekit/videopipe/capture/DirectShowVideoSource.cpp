/*
 * Turns the samples of a camera graph into video frames for a consumer that pulls them. The graph
 * calls handleMediaSample on its streaming thread, which stamps each sample and queues it;
 * accessVideoFrame, on the consumer's thread, pops a record, takes a pooled frame and fills it
 * with an image in the current format. The format can change only while the graph is stopped, and
 * start opens the pool and the queue before the graph runs. The detector at the end flattens names
 * and devices into the single index from which a source is constructed.
 */
#include "posekit/videopipe/capture/DirectShowVideoSource.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/cameras/VideoFramePool.h"
#include "posekit/cameras/VideoFrameTimer.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageCode.h"
#include "posekit/image/ops/Create.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/videopipe/capture/DirectShowCameraGraph.h"
#include "posekit/videopipe/capture/DirectShowFilterFactory.h"
#include "posekit/videopipe/capture/DirectShowFilters.h"
#include "posekit/videopipe/capture/DirectShowVideoSourceControls.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/MediaSample.h"
#include "posekit/videopipe/media/VideoMediaType.h"

#include <QString>

#include <algorithm>

namespace VideoSourcePack {

using DirectShow::Private::DirectShowCameraFilter;
using DirectShow::Private::DirectShowCameraGraph;
using DirectShow::Private::DirectShowFilterFactory;
using DirectShow::Private::MediaSampleAndTime;
using DirectShow::Private::VideoMediaType;

namespace {

// Applies to each of the two waits in accessVideoFrame, which can therefore block for about two
// seconds in total.
constexpr int kWaitMs = 1000;
constexpr int kPushTimeoutMs = 2147483647;

const QString& captureCategory()
{
  static const QString name = QString::fromLatin1(DirectShowCameraFilter::categoryName);
  return name;
}

} // namespace

DirectShowVideoSource::DirectShowVideoSource(int instance_index)
    : _instanceIndex(instance_index), _sampleSlot(this, &DirectShowVideoSource::handleMediaSample),
      _framePool(std::make_shared<CameraPack::VideoFramePool>()),
      _sampleQueue(false, decltype(_sampleQueue)::kUnlimited, decltype(_sampleQueue)::DropOldest)
{
  std::string name;
  int filterIndex = 0;
  // Negative indexes are refused before the detector sees them: its search compares only against
  // upper bounds and would take -1 for the first device.
  if (instance_index < 0 || !DirectShowVideoSourceDetector::instanceIndexToFilterIndexAndName(
                                instance_index, name, filterIndex))
    throw Debug::FatalProgramError("Fatal Error", "Invalid instance_index passed: ",
                                   std::to_string(instance_index), DEBUG_CODE_LOCATION);
  _sourceName = ov::string::String(name);
  _graph = std::make_unique<DirectShowCameraGraph>();
  // Order matters from here: the device must be selected before its formats can be read, and
  // _controls must exist before setVideoFormat, which updates it.
  _graph->setCaptureSource(QString::fromStdString(name), filterIndex, false);
  _graph->sampleSignal().connect(_sampleSlot, ov::pattern::signalslot::policy::DirectConnection());
  _supportedFormats = DirectShow::Private::toVideoFormats(_graph->supportedFormats());
  _controls = std::make_unique<DirectShowVideoSourceControls>(*this);
  unsigned index = 0;
  // The result is not looked at: a refused format is logged and the source is still constructed.
  setVideoFormat(CameraPack::VideoFormat::findPreferredFormat(_supportedFormats, index, false, 20.0,
                                                              60.0, 60.0));
}

DirectShowVideoSource::~DirectShowVideoSource()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  stop();
  // Disconnected after the stop and before the members are destroyed, so that no sample reaches a
  // half-destroyed source.
  _graph->sampleSignal().disconnect(_sampleSlot);
  DEBUG_DESTRUCTOR_GUARD_END
}

void DirectShowVideoSource::start()
{
  // setVideoFormat takes the same lock again further down, so the lock has to be recursive.
  Lock lock(*this);
  if (_graph->isRunning())
    return;
  try {
    setVideoFormat(_currentFormat);
    // Pool, queue and timer must be ready before run, because samples can arrive on the streaming
    // thread at once and handleMediaSample ignores those that come without a timer.
    _framePool->setBufferSize(_framePool, static_cast<unsigned>(_bufferCapacity));
    _framePool->open();
    _sampleQueue.setCapacity(static_cast<std::uint32_t>(_bufferCapacity),
                             _sampleQueue.fullPolicy());
    _sampleQueue.open();
    _frameTimer =
        std::make_unique<CameraPack::Private::VideoFrameTimer>(_currentFormat.frameRate());
    _lastFrameNumber = 0;
    _deepCopyWarned = false;
    // A queued record keeps its sample, and with it one allocator buffer, in use. With a capacity
    // of 4 the allocator lends 6, so a full queue leaves 2 for the device.
    _graph->setPreferredBufferCapacity(_bufferCapacity);
    _graph->run();
  } catch (const Debug::Error<DirectShowVideoSource>&) {
    // Errors of this type pass unchanged; other program errors are wrapped so that callers meet a
    // single type. After a failure the queue and the pool stay open until stop closes them.
    throw;
  } catch (const Debug::ProgramError& error) {
    throw Debug::Error<DirectShowVideoSource>(error, DEBUG_CODE_LOCATION);
  }
}

bool DirectShowVideoSource::running() const
{
  return _graph->isRunning();
}

void DirectShowVideoSource::stop()
{
  Lock lock(*this);
  // The graph stops first, so that the producer is quiet before the queue closes. Holding the lock
  // meanwhile does not block the streaming thread, as handleMediaSample does not take it. Queue
  // and pool are closed even when the graph is not running, which covers a failed start.
  if (_graph->isRunning())
    _graph->stop();
  _sampleQueue.close();
  _framePool->close();
}

void DirectShowVideoSource::handleMediaSample(std::shared_ptr<DirectShow::MediaSample> sample,
                                              bool lastBuffer)
{
  if (!sample || !_frameTimer)
    return;
  // The update comes first, since both times and the frame number are read from the timer's state
  // for this sample. Stamping here and not in accessVideoFrame keeps the time spent in the queue
  // out of the frame times.
  _frameTimer->update();
  auto record = std::make_shared<MediaSampleAndTime>();
  record->sample = std::move(sample);
  record->utcTime = _frameTimer->frameUtcTime();
  record->upTime = _frameTimer->frameUpTime();
  record->frameNumber = _frameTimer->frameNumber();
  record->lastBuffer = lastBuffer;
  _sampleQueue.push(record, _sampleQueue.fullPolicy(), kPushTimeoutMs);
}

std::shared_ptr<CameraPack::VideoFrame>
DirectShowVideoSource::accessVideoFrame(const ImageConversion& conversion)
{
  std::shared_ptr<MediaSampleAndTime> record;
  if (!_sampleQueue.pop(record, kWaitMs) || !record)
    return nullptr;
  // Without a free frame the popped record is dropped, and that sample is lost to the consumer.
  std::shared_ptr<CameraPack::VideoFrame> frame = _framePool->get(kWaitMs);
  if (!frame)
    return nullptr;
  setVideoFrameFromMediaSample(*frame, *record, conversion);
  // A frame without an image reaches the caller as null; this happens when no format has been set
  // or when the conversion returned none.
  return frame->sourceImage().sourceImage() ? frame : nullptr;
}

void DirectShowVideoSource::setVideoFrameFromMediaSample(CameraPack::VideoFrame& frame,
                                                         const MediaSampleAndTime& record,
                                                         const ImageConversion& conversion)
{
  // The format is copied under the lock, while the pixel copy and the caller's conversion run
  // outside it, so that a slow conversion does not hold up stop or the format queries.
  VideoMediaType format;
  int code = 0;
  {
    Lock lock(*this);
    if (!_currentMediaType)
      return;
    format = *_currentMediaType;
    code = _currentFormat.imageCode();
  }
  // Pooled frames come back cleared, so the image is always made here; it owns its memory.
  std::shared_ptr<ov::image::ImageBase> image = ov::image::ops::create::create(
      static_cast<ov::image::ImageCode>(code), ov::vector::iVector2(0, 0));
  DirectShow::Private::shareImageMemoryFromMediaSample(record.sample, format, *image);
  // exchange sets the flag and returns its former value, so the warning appears once per start,
  // which resets the flag.
  if (!_deepCopyWarned.exchange(true))
    Debug::logMessage("WARNING: Deep copying image data from source.", DEBUG_CODE_LOCATION);
  if (conversion)
    image = conversion(image);
  frame.setSourceImage(image);
  frame.setUtcTime(record.utcTime);
  frame.setUpTime(record.upTime);
  _lastFrameNumber = record.frameNumber;
  frame.setFrameNumber(static_cast<std::uint32_t>(record.frameNumber));
}

void DirectShowVideoSource::initialize(const std::any& traits)
{
  // The pointer form of any_cast gives null for an empty or different content instead of throwing,
  // which lets the error below name the type that was passed.
  const auto* given = std::any_cast<VideoSourceInitTraits>(&traits);
  if (!given)
    throw Debug::FatalProgramError("Fatal Error",
                                   "Unexpected traits class passed: ", heldTypeName(traits),
                                   DEBUG_CODE_LOCATION);
  Lock lock(*this);
  setVideoFormat(given->videoFormat);
}

std::vector<CameraPack::VideoFormat> DirectShowVideoSource::supportedFormats() const
{
  Lock lock(*this);
  return _supportedFormats;
}

CameraPack::VideoFormat DirectShowVideoSource::currentVideoFormat() const
{
  Lock lock(*this);
  return _currentFormat;
}

bool DirectShowVideoSource::setVideoFormat(const CameraPack::VideoFormat& format)
{
  Lock lock(*this);
  if (!format.isValid()) {
    Debug::logMessage("WARNING: Invalid format, cannot set: " + format.toString(),
                      DEBUG_CODE_LOCATION);
    return false;
  }
  if (_graph->isRunning()) {
    Debug::logMessage("WARNING: Cannot change VideoFormat while source is running: " +
                          format.toString(),
                      DEBUG_CODE_LOCATION);
    return false;
  }
  // _currentMediaType is null until a format has been applied, so the first call goes through to
  // the graph even if the format equals _currentFormat.
  if (_currentMediaType && format == _currentFormat)
    return true;
  if (std::find(_supportedFormats.begin(), _supportedFormats.end(), format) ==
      _supportedFormats.end()) {
    Debug::logMessage("WARNING: Format not valid for this Camera: " + format.toString(),
                      DEBUG_CODE_LOCATION);
    return false;
  }
  bool taken = false;
  try {
    // The graph's own record of the format: an image code may have more than one subtype
    // (GRAY_8U is Y800 here, RGB8 elsewhere).
    VideoMediaType record(format);
    for (const VideoMediaType& offered : _graph->supportedFormats())
      if (offered.toVideoFormat() == format) {
        record = offered;
        break;
      }
    taken = _graph->setFormat(record);
    // Taken from the graph whether or not it accepted the request, so that later images are laid
    // out by what the graph reports and not by what was asked for.
    _currentMediaType = std::make_unique<VideoMediaType>(_graph->currentFormat());
    _currentFormat = _currentMediaType->toVideoFormat();
  } catch (const Debug::Error<DirectShow::Private::DirectShowError>& error) {
    Debug::logMessage(std::string("WARNING: ") + error.what(), DEBUG_CODE_LOCATION);
    return false;
  }
  if (!taken) {
    // The device keeps the format the graph reports.
    Debug::logMessage("WARNING: Camera did not take format: " + format.toString(),
                      DEBUG_CODE_LOCATION);
    _controls->updateFromSource();
    return false;
  }
  Debug::logMessage(
      "Using DirectShow format: " + _currentMediaType->toString() + " to create image type " +
          ov::image::imageCodeName(static_cast<ov::image::ImageCode>(_currentFormat.imageCode()))
              .toStdString(),
      DEBUG_CODE_LOCATION);
  _controls->updateFromSource();
  return true;
}

void DirectShowVideoSource::changeBufferCapacity(int new_capacity)
{
  DEBUG_PRECONDITION(!running());
  DEBUG_PRECONDITION(new_capacity > 0);
  Lock lock(*this);
  // Only stored here: the pool, the queue and the graph get the new size at the next start.
  _bufferCapacity = new_capacity;
}

int DirectShowVideoSource::bufferCapacity() const
{
  Lock lock(*this);
  return _bufferCapacity;
}

VideoSourceControlInterface& DirectShowVideoSource::controlInterface()
{
  return *_controls;
}

const VideoSourceControlInterface& DirectShowVideoSource::controlInterface() const
{
  return *_controls;
}

void DirectShowVideoSource::resetFrameNumber()
{
  _lastFrameNumber = 0;
}

int DirectShowVideoSource::nextFrameNumber()
{
  // Counts from the last frame handed out, not the last one captured: after frame 7 the answer is
  // 8, even while further samples wait in the queue.
  return _lastFrameNumber + 1;
}

VideoSourceDetectionTraits DirectShowVideoSourceDetector::detect()
{
  DirectShowFilterFactory& directory = DirectShowFilterFactory::instance();
  std::vector<ov::string::String> models;
  // Each device gets its own entry, so a name with two devices appears twice. The position in this
  // list is the index the creating function below receives, so the order must stay the one that
  // instanceIndexToFilterIndexAndName walks.
  for (const QString& name : directory.names(captureCategory())) {
    const int count = directory.numAvailable(captureCategory(), name);
    for (int i = 0; i < count; ++i)
      models.emplace_back(name.toStdString());
  }
  return VideoSourceDetectionTraits(
      DirectShowVideoSource::staticTypeName, std::move(models),
      VideoSourceDetectionTraits::noConnector(),
      [](int index) { return std::make_unique<DirectShowVideoSource>(index); }, "No Connector",
      false);
}

bool DirectShowVideoSourceDetector::instanceIndexToFilterIndexAndName(int source_index,
                                                                      std::string& name,
                                                                      int& filter_index)
{
  DirectShowFilterFactory& directory = DirectShowFilterFactory::instance();
  int base = 0;
  for (const QString& device : directory.names(captureCategory())) {
    const int count = directory.numAvailable(captureCategory(), device);
    // base counts the devices of the names already passed. With two devices named A and one named
    // B, index 1 gives A with 1; index 2 fails 2 < 2, then meets 2 < 3 and gives B with 0.
    if (source_index < base + count) {
      name = device.toStdString();
      filter_index = source_index - base;
      return true;
    }
    base += count;
  }
  // name and filter_index are left untouched on this path.
  Debug::logMessage("WARNING: Invalid source_index passed: " + std::to_string(source_index),
                    DEBUG_CODE_LOCATION);
  return false;
}

} // namespace VideoSourcePack
