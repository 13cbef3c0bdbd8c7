#include "posekit/videopipe/recording/DirectShowImagePushSourceOutputPin.h"

#include "posekit/diagnostics/CleanThread.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/proto/ProtoCreate.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/Filter.h"
#include "posekit/videopipe/media/MediaTypeUtils.h"
#include "posekit/videopipe/recording/DirectShowImagePushSourceFilter.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace DirectShow::Private {

namespace {

/// How long a pass of the streaming thread waits for a buffer before it looks again.
constexpr int kPinBufferWaitMs = 100;

/// The output type of the subtype: RGB32 rows top row first, as BGRA images lie in memory (so
/// that such an image can be its own sample), other RGB rows bottom-up.
bool initOutputType(MediaType& type, const GUID& subtype, const ov::vector::iVector2& size, REFERENCE_TIME duration)
{
  type.majortype = MEDIATYPE_Video;
  if (!initVideoMediaType(type, FORMAT_VideoInfo, subtype, size, duration))
    return false;
  if (subtype == MEDIASUBTYPE_RGB32)
    setBottomUp(*bitmapInfoHeader(type), false);
  return true;
}

std::vector<MediaType> offeredTypes(bool hasSubtype, const GUID& subtype,
                                    const ov::vector::iVector2& size, REFERENCE_TIME duration)
{
  std::vector<MediaType> types;
  MediaType type;
  if (hasSubtype && initOutputType(type, subtype, size, duration))
    types.push_back(type);
  return types;
}

/// The image's own memory as a sample of the connection's type when its pixels lie as the
/// sample's would: the output's code and size, one plane, the type's top row at the image's
/// first and the type's step between rows. The sample holds the image until it is released;
/// downstream only reads it. Null for any other image.
std::shared_ptr<MediaSampleBuffer> sampleOverImage(const DirectShowImagePushSourceOutputPin::ImagePtr& image,
                                                   ov::image::ImageCode code, const ov::vector::iVector2& size,
                                                   const BITMAPINFOHEADER& header)
{
  if (!image || image->imageCode() != code || image->size() != size || image->numPlanes() != 1)
    return nullptr;
  std::vector<std::int32_t> offsets, strides;
  planeLayout(header, nullptr, offsets, strides);
  if (offsets.size() != 1 || offsets[0] != 0 || strides[0] != image->stepBytes() ||
      static_cast<std::int64_t>(header.biSizeImage) > std::int64_t{image->stepBytes()} * image->rows())
    return nullptr;
  auto* data = const_cast<std::uint8_t*>(image->rowPointer(0));
  return std::make_shared<MediaSampleBuffer>(data, static_cast<std::int32_t>(header.biSizeImage),
                                             std::const_pointer_cast<ov::image::ImageBase>(image));
}

std::uint32_t checkedCapacity(int capacity)
{
  return capacity < 0 ? 0u : static_cast<std::uint32_t>(capacity);
}

/// Rows of a picture converted at a time into a sample: a band of 64 rows, not a converted
/// copy of the whole picture (36 MB more at 4000 x 3000).
constexpr int kConvertedBandRows = 64;

/// Whether the image goes into the sample band by band: same size, another code, one plane
/// on either side.
bool convertsByBands(const ov::image::ImageBase& image, ov::image::ImageCode code,
                     const ov::vector::iVector2& size)
{
  return ov::image::isKnownImageCode(code) && image.size() == size && image.imageCode() != code &&
         image.numPlanes() == 1 && ov::image::ops::create::create(code, ov::vector::iVector2(2, 2))->numPlanes() == 1;
}

/// The image converted to code (as createFromLazy converts it) into the sample's one plane,
/// kConvertedBandRows rows at a time; false, with nothing written, when the rows would not
/// all lie inside the sample.
bool convertIntoMediaSample(const ov::image::ImageBase& image, ov::image::ImageCode code, MediaSampleBuffer& sample,
                            const std::vector<std::int32_t>& offsets, const std::vector<std::int32_t>& strides)
{
  const int first_rows = std::min(kConvertedBandRows, image.rows());
  const std::shared_ptr<ov::image::ImageBase> band =
      ov::image::ops::create::create(code, ov::vector::iVector2(image.cols(), first_rows));
  std::int64_t needed = 0;
  if (!layoutFitsBuffer({offsets[0]}, {strides[0]}, {image.rows()}, {band->plane(0u).rowBytes()}, sample.size(),
                        needed))
    return false;
  for (int y = 0; y < image.rows(); y += kConvertedBandRows) {
    const int rows = std::min(kConvertedBandRows, image.rows() - y);
    ov::image::ops::convert::convertImageBase(image, ov::geom::iRect2D(0, y, image.cols(), rows), *band,
                                              ov::image::ops::convert::SCALE);
    copyImageToMediaSample(*band, sample, {offsets[0] + y * strides[0]}, {strides[0]});
  }
  return true;
}

} // namespace

class DirectShowImagePushSourceOutputPin::StreamThread final : public Thread::CleanThread
{
public:
  explicit StreamThread(DirectShowImagePushSourceOutputPin& pin)
      : Thread::CleanThread("ImagePushSourceStream"), _pin(pin)
  {
  }
  ~StreamThread() override
  {
    stopLoop();
    wait();
    // The thread clears its started flag last: reading it ties the thread's end to this
    // destruction also for race checkers that cannot see into QThread's own locks.
    (void)hasStarted();
  }
  ov::thread::Mutex& mutex() override { return _lock; }
  void lock() override { _lock.lock(); }
  void unlock() override { _lock.unlock(); }

protected:
  void setUp() override { _pin.OnThreadStartPlay(); }
  void main() override
  {
    bool more = false;
    try {
      more = _pin.streamOnce();
    } catch (const std::exception& e) {
      // A failure ends the stream, never the thread's process.
      Debug::logMessage(std::string("WARNING: Image-push source stream failed: ") + e.what(),
                        DEBUG_CODE_LOCATION);
    }
    if (!more)
      stopLoop();
  }
  void tearDown() override { _pin.OnThreadDestroy(); }

private:
  DirectShowImagePushSourceOutputPin& _pin;
  ov::thread::Mutex _lock;
};

DirectShowImagePushSourceOutputPin::DirectShowImagePushSourceOutputPin(
    int image_code, const ov::vector::iVector2& output_size, float frame_rate_hz, int capacity,
    HRESULT& result, DirectShowImagePushSource& filter, const char* pin_name)
    : _filter(filter), _outputSize(output_size), _frameRate(frame_rate_hz),
      _frameDuration(avgTimeFromFrameRate(frame_rate_hz)),
      _image_fifo(false, checkedCapacity(capacity), Container::ThreadFifo<ImagePtr>::WaitForRoom)
{
  DEBUG_PRECONDITION(output_size[0] > 0);
  DEBUG_PRECONDITION(output_size[1] > 0);
  DEBUG_PRECONDITION(frame_rate_hz > 0.0f);
  _hasSubtype = imageCodeToMediaSubtype(image_code, _subtype, true);
  _pin = filter.addPin(PinDirection::Output, pin_name,
                       offeredTypes(_hasSubtype, _subtype, output_size, _frameDuration));
  _thread = std::make_unique<StreamThread>(*this);
  result = S_OK;
}

DirectShowImagePushSourceOutputPin::~DirectShowImagePushSourceOutputPin()
{
  _image_fifo.close();
  if (const std::shared_ptr<MemAllocator> allocator = peerAllocator())
    allocator->decommit();
  _thread.reset();
}

std::shared_ptr<MemAllocator> DirectShowImagePushSourceOutputPin::peerAllocator() const
{
  const std::shared_ptr<Pin> peer = _pin->connectedTo();
  return peer ? peer->allocator() : nullptr;
}

bool DirectShowImagePushSourceOutputPin::pushImage(ImagePtr image, int timeout_ms)
{
  // A push that meets a queue not (or no longer) open is refused: it may race with a stop.
  return _image_fifo.push(image, Container::ThreadFifo<ImagePtr>::WaitForRoom, timeout_ms);
}

bool DirectShowImagePushSourceOutputPin::stop(bool waitForEmpty, int timeout_ms)
{
  _image_fifo.closeInput();
  bool drained = true;
  if (waitForEmpty && !_image_fifo.waitUntilEmpty(timeout_ms)) {
    Debug::logMessage("WARNING: Timout waiting for fifo to empty", DEBUG_CODE_LOCATION);
    drained = false;
  }
  _image_fifo.close();
  DEBUG_POSTCONDITION(!_image_fifo.isOpen());
  return drained;
}

bool DirectShowImagePushSourceOutputPin::waitTillStarted(int timeout_ms)
{
  return _image_fifo.waitUntilOpen(timeout_ms);
}

int DirectShowImagePushSourceOutputPin::framesDelivered() const
{
  ov::thread::Lock lock(_mutex);
  return _framesDelivered;
}

HRESULT DirectShowImagePushSourceOutputPin::FillBuffer(MediaSampleBuffer* sample)
{
  if (!sample || _image_fifo.isClosed())
    return S_FALSE;
  stamp(*sample);
  ImagePtr image;
  if (!takeImage(image))
    return S_FALSE;
  return fillFrom(*sample, image);
}

bool DirectShowImagePushSourceOutputPin::takeImage(ImagePtr& image)
{
  // Nothing comes when the queue closed, or its input end did and it is empty. Either way
  // nothing more will come, and a draining stop must not write white frames.
  return _image_fifo.pop(image, std::numeric_limits<int>::max());
}

void DirectShowImagePushSourceOutputPin::stamp(MediaSampleBuffer& sample)
{
  ov::thread::Lock lock(_mutex);
  const REFERENCE_TIME start = _nextStart;
  _nextStart = start + _frameDuration;
  sample.setTime(start, _nextStart);
}

HRESULT DirectShowImagePushSourceOutputPin::fillFrom(MediaSampleBuffer& sample, const ImagePtr& image)
{
  if (image && (image->cols() != 0 || image->rows() != 0)) {
    const MediaType& type = _pin->connectionMediaType();
    const BITMAPINFOHEADER* header = bitmapInfoHeader(type);
    if (!header)
      return E_FAIL;
    const auto code = static_cast<ov::image::ImageCode>(mediaSubtypeToImageCode(_subtype));
    std::vector<std::int32_t> offsets, strides;
    planeLayout(*header, nullptr, offsets, strides);
    if (!convertsByBands(*image, code, _outputSize) || offsets.empty() ||
        !convertIntoMediaSample(*image, code, sample, offsets, strides)) {
      ov::image::ops::create::proto::LazyImage lazy;
      lazy.image = image;
      lazy.roi = image->rect();
      lazy.code = code;
      lazy.size = _outputSize;
      copyImageToMediaSample(*ov::image::ops::create::proto::createFromLazy(lazy), sample, offsets, strides);
    }
  } else {
    fillMediaSample(sample, 0xFF);
  }
  countDelivered(sample);
  return S_OK;
}

void DirectShowImagePushSourceOutputPin::countDelivered(MediaSampleBuffer& sample)
{
  sample.setSyncPoint(true);
  ov::thread::Lock lock(_mutex);
  ++_framesDelivered;
}

void DirectShowImagePushSourceOutputPin::OnThreadStartPlay()
{
  ov::thread::Lock lock(_mutex);
  _nextStart = 0;
  _framesDelivered = 0;
  _image_fifo.open();
}

void DirectShowImagePushSourceOutputPin::OnThreadDestroy()
{
  _image_fifo.close();
  // However the stream ended (its end reached, or a stop that took the buffers away),
  // downstream learns that nothing follows.
  _pin->deliverEndOfStream();
}

HRESULT DirectShowImagePushSourceOutputPin::GetMediaType(MediaType* media_type) const
{
  if (!media_type)
    return E_POINTER;
  if (!_hasSubtype || !initOutputType(*media_type, _subtype, _outputSize, _frameDuration))
    return E_FAIL;
  return S_OK;
}

HRESULT DirectShowImagePushSourceOutputPin::DecideBufferSize(MemAllocator* allocator,
                                                             AllocatorProperties* request)
{
  if (!allocator)
    return E_POINTER;
  return DecideBufferSize(
      [allocator](const AllocatorProperties& wanted, AllocatorProperties& granted) {
        return allocator->setProperties(wanted, granted);
      },
      request);
}

HRESULT DirectShowImagePushSourceOutputPin::DecideBufferSize(const SetAllocatorProperties& setProperties,
                                                             AllocatorProperties* request)
{
  if (!setProperties || !request)
    return E_POINTER;
  const BITMAPINFOHEADER* header = bitmapInfoHeader(_pin->connectionMediaType());
  MediaType offered;
  if (!header && GetMediaType(&offered) == S_OK)
    header = bitmapInfoHeader(offered);
  if (!header)
    return E_FAIL;
  request->cBuffers = 1;
  request->cbBuffer = static_cast<std::int32_t>(header->biSizeImage);
  request->cbAlign = 32;
  AllocatorProperties granted;
  DIRECTSHOW_CHECK(setProperties(*request, granted), "Failed to set memory allocator properties: ");
  if (granted.cbBuffer < request->cbBuffer || granted.cbAlign % 32 != 0)
    return E_FAIL;
  return S_OK;
}

void DirectShowImagePushSourceOutputPin::Active()
{
  if (_thread->isRunning())
    return;
  if (const std::shared_ptr<MemAllocator> allocator = peerAllocator())
    allocator->commit();
  _thread->start();
}

void DirectShowImagePushSourceOutputPin::Inactive()
{
  if (!_thread->isRunning())
    return;
  stop(true, kDrainTimeoutMs);
  // Wakes a pass that waits for a buffer held downstream.
  if (const std::shared_ptr<MemAllocator> allocator = peerAllocator())
    allocator->decommit();
  _thread->stopLoop();
}

bool DirectShowImagePushSourceOutputPin::streamOnce()
{
  const std::shared_ptr<MemAllocator> allocator = peerAllocator();
  if (!allocator || _image_fifo.isClosed())
    return false;
  ImagePtr image;
  if (!takeImage(image))
    return false;
  // An image that lies as the sample would goes downstream as it is, without a copy (a
  // display's picture: 36 MB of converted rows fewer at 4000 x 3000); any other is converted
  // into a buffer of the allocator.
  const BITMAPINFOHEADER* header = bitmapInfoHeader(_pin->connectionMediaType());
  const auto code = static_cast<ov::image::ImageCode>(mediaSubtypeToImageCode(_subtype));
  std::shared_ptr<MediaSampleBuffer> sample = header ? sampleOverImage(image, code, _outputSize, *header) : nullptr;
  if (sample) {
    stamp(*sample);
    countDelivered(*sample);
  } else {
    while (!(sample = allocator->getBuffer(kPinBufferWaitMs)))
      if (!allocator->isCommitted() || _image_fifo.isClosed())
        return false;
    stamp(*sample);
    const HRESULT hr = fillFrom(*sample, image);
    if (hr != S_OK) {
      Debug::logMessage("WARNING: Image-push source could not fill a sample", DEBUG_CODE_LOCATION);
      return false;
    }
  }
  image.reset();
  _pin->deliver(sample);
  return true;
}

} // namespace DirectShow::Private
