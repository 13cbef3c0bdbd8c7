/*
 * Decodes a movie on a thread of its own and pushes the frames downstream in buffers borrowed from
 * the connected pin's allocator. Entering Running commits the allocator and starts the thread;
 * leaving it decommits the allocator and stops the thread. Each pass borrows a buffer, decodes
 * into it under _mutex and delivers it with the mutex released. Seeks take the same mutex and
 * raise _seeks, by which a pass notices that its frame is out of date. The output must be
 * connected and the allocator configured before frames can flow.
 */
#include "posekit/videopipe/media/FileSourceFilter.h"

#include "posekit/diagnostics/CleanThread.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/videopipe/media/FileReaderTiming.h"
#include "posekit/videopipe/media/MediaEventQueue.h"
#include "posekit/videopipe/media/MediaTypeUtils.h"
#include "posekit/videopipe/media/MemAllocator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace DirectShow::Private {

namespace {

// How long one pass of the streaming thread waits for a buffer or a seek, so that a stop
// takes effect within that.
constexpr int kWaitMs = 100;

} // namespace

// Runs stream() as its loop body, one short pass at a time. Its lock is separate from the filter's
// _mutex, which guards the decoder and the position.
class FileSourceFilter::StreamThread final : public Thread::CleanThread
{
public:
  explicit StreamThread(FileSourceFilter& source)
      : Thread::CleanThread("FileReaderGraphStream"), _source(source)
  {
  }
  ov::thread::Mutex& mutex() override { return _lock; }
  void lock() override { _lock.lock(); }
  void unlock() override { _lock.unlock(); }

protected:
  void main() override
  {
    try {
      _source.stream();
    } catch (const std::exception& e) {
      // A pass never ends the thread: the stream ends instead.
      Debug::logMessage(std::string("WARNING: File source stream failed: ") + e.what(),
                        DEBUG_CODE_LOCATION);
    }
  }

private:
  FileSourceFilter& _source;
  ov::thread::Mutex _lock;
};

FileSourceFilter::FileSourceFilter(const std::string& path, std::shared_ptr<MediaEventQueue> events)
    : Filter("Source Filter"), _decoder(path), _facts(_decoder.facts()),
      _framesValid(frameNumberingOf(_facts).valid), _frameCount(frameNumberingOf(_facts).frameCount),
      _events(std::move(events)), _output(addPin(PinDirection::Output, "Output")),
      _thread(std::make_unique<StreamThread>(*this))
{
}

// The thread holds a reference to this filter, so it has to stop before the members go.
FileSourceFilter::~FileSourceFilter()
{
  stopStreaming();
}

void FileSourceFilter::setOutputType(const MediaType& type)
{
  _output->setMediaTypes({type});
}

// Needs a connected output, since both the allocator and the bitmap size come from the connection.
// A 640x480 RGB24 bitmap asks for 921600 bytes plus the slack.
HRESULT FileSourceFilter::configureAllocator(int buffers)
{
  const std::shared_ptr<Pin> peer = _output->connectedTo();
  if (!peer || !peer->allocator())
    return E_UNEXPECTED;
  const BITMAPINFOHEADER* header = bitmapInfoHeader(_output->connectionMediaType());
  if (!header)
    return E_UNEXPECTED;
  // Room behind the bitmap for the decoder's vector stores: it writes each frame straight
  // into the buffer.
  const std::int32_t size =
      static_cast<std::int32_t>(bitmapSize(*header) + ::platform::movie::StreamDecoder::kRowSlack);
  AllocatorProperties granted;
  return peer->allocator()->setProperties({buffers < 1 ? 1 : buffers, size, 16, 0}, granted);
}

// Times are in 100 ns units: at 25 frames per second, frame 50 starts at 20000000. It divides by
// the rate, so callers first make sure that frame numbers are valid.
std::int64_t FileSourceFilter::frameToTime(std::int64_t frame) const noexcept
{
  return std::llround(static_cast<double>(frame) * 1e7 / _facts.frameRate);
}

// At 30 frames per second frame 1 is stored as 333333, which converts back to 0.99999; the added
// 0.001 lifts it over 1 before the floor.
std::int64_t FileSourceFilter::timeToFrame(std::int64_t time) const noexcept
{
  // A time a little before a frame's own (rounding of 100 ns units) still names that frame.
  return static_cast<std::int64_t>(std::floor(static_cast<double>(time) * _facts.frameRate / 1e7 + 1e-3));
}

HRESULT FileSourceFilter::GetCapabilities(std::uint32_t& capabilities) const
{
  capabilities = AM_SEEKING_CanGetCurrentPos;
  if (_facts.seekable)
    capabilities |= AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards;
  if (_framesValid || _facts.storedDuration > 0.0)
    capabilities |= AM_SEEKING_CanGetDuration;
  return S_OK;
}

HRESULT FileSourceFilter::IsFormatSupported(const GUID& format) const
{
  return format == TIME_FORMAT_MEDIA_TIME || (format == TIME_FORMAT_FRAME && _framesValid) ? S_OK
                                                                                             : S_FALSE;
}

HRESULT FileSourceFilter::SetTimeFormat(const GUID& format)
{
  // S_FALSE is a success code, so the comparison has to be with S_OK.
  if (IsFormatSupported(format) != S_OK)
    return E_INVALIDARG;
  if (state() != FilterState::Stopped)
    return E_UNEXPECTED;
  std::lock_guard lock(_mutex);
  _timeFormat = format;
  return S_OK;
}

HRESULT FileSourceFilter::GetTimeFormat(GUID& format) const
{
  std::lock_guard lock(_mutex);
  format = _timeFormat;
  return S_OK;
}

// With valid frame numbers, 250 frames at 25 per second give 250 or 100000000, depending on the
// time format. With a stored duration alone, only media time has an answer.
HRESULT FileSourceFilter::GetDuration(std::int64_t& duration) const
{
  std::lock_guard lock(_mutex);
  if (_framesValid) {
    duration = _timeFormat == TIME_FORMAT_FRAME ? _frameCount : frameToTime(_frameCount);
    return S_OK;
  }
  if (_facts.storedDuration > 0.0 && _timeFormat == TIME_FORMAT_MEDIA_TIME) {
    duration = std::llround(_facts.storedDuration * 1e7);
    return S_OK;
  }
  return E_NOTIMPL;
}

HRESULT FileSourceFilter::GetCurrentPosition(std::int64_t& position) const
{
  std::lock_guard lock(_mutex);
  // _position stays in 100 ns units whatever the format, and is converted only on the way out.
  position = _timeFormat == TIME_FORMAT_FRAME ? timeToFrame(_position) : _position;
  return S_OK;
}

// Accepts only an absolute, non-negative start and no stop position. A decode in progress holds
// _mutex, so the seek waits for it to finish.
HRESULT FileSourceFilter::SetPositions(std::int64_t current, std::uint32_t currentFlags,
                                       std::int64_t, std::uint32_t stopFlags)
{
  if (!_facts.seekable)
    return E_NOTIMPL;
  if (currentFlags != AM_SEEKING_AbsolutePositioning || stopFlags != AM_SEEKING_NoPositioning ||
      current < 0)
    return E_INVALIDARG;
  std::lock_guard lock(_mutex);
  const std::int64_t time = _timeFormat == TIME_FORMAT_FRAME ? frameToTime(current) : current;
  try {
    _decoder.seek(static_cast<double>(time) * 1e-7);
  } catch (const std::exception& e) {
    // A seek that fails leaves the demuxer where it stood: the stream goes on from there.
    Debug::logMessage(std::string("WARNING: ") + e.what(), DEBUG_CODE_LOCATION);
    return E_FAIL;
  }
  _position = time;
  // Frames from the key frame up to half a frame before the target are the seek's run-up.
  _skipBefore = static_cast<double>(time) * 1e-7 - (_facts.frameRate > 0.0 ? 0.5 / _facts.frameRate : 0.0);
  _ended = false;
  // Tells a pass already holding a decoded frame that it belongs to the old position.
  ++_seeks;
  _wake.notify_all();
  return S_OK;
}

// A null format stands for the current one. target is written only on success.
HRESULT FileSourceFilter::ConvertTimeFormat(std::int64_t& target, const GUID* targetFormat,
                                            std::int64_t source, const GUID* sourceFormat) const
{
  GUID current;
  GetTimeFormat(current);
  const GUID& to = targetFormat ? *targetFormat : current;
  const GUID& from = sourceFormat ? *sourceFormat : current;
  if (IsFormatSupported(to) != S_OK || IsFormatSupported(from) != S_OK)
    return E_INVALIDARG;
  if (to == from)
    target = source;
  else if (to == TIME_FORMAT_FRAME)
    target = timeToFrame(source);
  else
    target = frameToTime(source);
  return S_OK;
}

// Only changes into or out of Running act on the thread; setting the same state again does nothing
// more.
void FileSourceFilter::setState(FilterState state)
{
  const FilterState before = this->state();
  Filter::setState(state);
  if (state == FilterState::Running && before != FilterState::Running) {
    {
      std::lock_guard lock(_mutex);
      _decodingStopped = false;
    }
    // Committed before the thread starts, so that its first pass can get a buffer.
    if (const std::shared_ptr<Pin> peer = _output->connectedTo())
      if (const std::shared_ptr<MemAllocator>& allocator = peer->allocator())
        allocator->commit();
    _thread->start();
  } else if (state != FilterState::Running && before == FilterState::Running) {
    stopStreaming();
  }
}

// Waits for a decode under way, whose frame may still be delivered. Later passes idle until
// setState enters Running again.
void FileSourceFilter::stopDecoding()
{
  std::lock_guard lock(_mutex);
  _decodingStopped = true;
}

void FileSourceFilter::stopStreaming()
{
  if (const std::shared_ptr<Pin> peer = _output->connectedTo())
    if (const std::shared_ptr<MemAllocator>& allocator = peer->allocator())
      allocator->decommit(); // wakes a pass waiting for a buffer
  if (!_thread->isRunning())
    return;
  {
    // Ends an idle wait early. The mutex is released again before stopLoop, because the last pass
    // may need it to finish.
    std::lock_guard lock(_mutex);
    _wake.notify_all();
  }
  if (!_thread->stopLoop())
    Debug::logMessage("WARNING: File source stream did not stop", DEBUG_CODE_LOCATION);
}

// One pass of the thread. An early return ends only this pass, and the waits are bounded so that a
// stop is noticed soon.
void FileSourceFilter::stream()
{
  {
    std::unique_lock lock(_mutex);
    if (_ended || _decodingStopped) {
      _wake.wait_for(lock, std::chrono::milliseconds(kWaitMs));
      return;
    }
  }
  const std::shared_ptr<Pin> peer = _output->connectedTo();
  const std::shared_ptr<MemAllocator> allocator = peer ? peer->allocator() : nullptr;
  if (!allocator) {
    std::unique_lock lock(_mutex);
    _wake.wait_for(lock, std::chrono::milliseconds(kWaitMs));
    return;
  }
  // Comes back empty when no buffer was free in time or the allocator was decommitted; the next
  // pass tries again.
  const std::shared_ptr<MediaSampleBuffer> buffer = allocator->getBuffer(kWaitMs);
  if (!buffer)
    return;
  std::int64_t start = 0;
  std::uint64_t seeks = 0;
  if (!decodeInto(*buffer, start, seeks))
    return;
  // A frame decoded before a seek that came meanwhile is not passed on.
  {
    std::lock_guard lock(_mutex);
    if (_seeks != seeks)
      return;
  }
  // Delivered without _mutex, so a slow receiver does not hold up seeks or position queries.
  _output->deliver(buffer);
  std::lock_guard lock(_mutex);
  // A seek during delivery has already set its own position, which must not be overwritten.
  if (_seeks == seeks)
    _position = start;
}

// Returns the address of the top row and the signed distance to the next one, or null when the
// picture size differs from the connection's or the rows would not fit.
std::uint8_t* FileSourceFilter::frameRows(MediaSampleBuffer& buffer, std::ptrdiff_t& step) const
{
  const BITMAPINFOHEADER* header = bitmapInfoHeader(_output->connectionMediaType());
  std::uint8_t* data = nullptr;
  if (!header || FAILED(buffer.getPointer(&data)) || _facts.width != header->biWidth ||
      _facts.height != std::abs(header->biHeight))
    return nullptr;
  std::vector<std::int32_t> offsets;
  std::vector<std::int32_t> strides;
  planeLayout(*header, nullptr, offsets, strides);
  if (offsets.empty() || strides.empty())
    return nullptr;
  // The rows, and the decoder's slack behind the one at the highest address, inside the buffer.
  const std::int64_t last = offsets[0] + std::int64_t{_facts.height - 1} * strides[0];
  // A negative stride puts the last row lowest: offset 919680 with stride -1920 over 480 rows ends
  // at 0.
  const std::int64_t lowest = std::min<std::int64_t>(offsets[0], last);
  const std::int64_t highest = std::max<std::int64_t>(offsets[0], last);
  if (lowest < 0 || highest + std::int64_t{_facts.width} * 3 + ::platform::movie::StreamDecoder::kRowSlack > buffer.size())
    return nullptr;
  step = strides[0];
  return data + offsets[0];
}

// Holds _mutex throughout, so no seek can move the decoder meanwhile. start is set only when it
// returns true.
bool FileSourceFilter::decodeInto(MediaSampleBuffer& buffer, std::int64_t& start,
                                  std::uint64_t& seeks)
{
  std::lock_guard lock(_mutex);
  // Checked again because decoding may have been stopped while this pass waited for its buffer.
  if (_decodingStopped)
    return false;
  seeks = _seeks;
  std::ptrdiff_t step = 0;
  // The frame goes straight into the buffer; one the buffer cannot take is decoded and dropped.
  std::uint8_t* const top = frameRows(buffer, step);
  double time = 0.0;
  const auto decodeOne = [&] {
    if (top)
      return _decoder.nextInto(top, step, time);
    ::platform::movie::BgrFrame dropped;
    const bool decoded = _decoder.next(dropped);
    time = dropped.time;
    return decoded;
  };
  bool decoded = false;
  try {
    // Run-up frames are decoded into the same buffer, each overwriting the one before, until one
    // reaches the threshold.
    while ((decoded = decodeOne()) && time < _skipBefore) {
    }
  } catch (const std::exception& e) {
    Debug::logMessage(std::string("WARNING: Movie decoding failed: ") + e.what(), DEBUG_CODE_LOCATION);
    decoded = false;
  }
  // The end of the movie and a decoding error end the stream alike. _ended then keeps later passes
  // idle, so completion is posted once until a seek clears it.
  if (!decoded) {
    _ended = true;
    if (_events)
      _events->post({EC_COMPLETE, 0, 0});
    return false;
  }
  _skipBefore = -1.0;
  // The frame is already consumed here, so even with an unfit buffer the stream moves on and
  // reaches its end.
  if (!top)
    return false;

  // Counts the bitmap alone, without the slack behind it.
  buffer.setActualDataLength(static_cast<std::int32_t>(bitmapSize(*bitmapInfoHeader(_output->connectionMediaType()))));
  start = std::llround(time * 1e7);
  // At 25 frames per second this is 400000; without a usable rate the sample ends where it starts.
  const std::int64_t frameTime =
      _facts.frameRate > 0.0 ? std::llround(1e7 / _facts.frameRate) : std::int64_t{0};
  buffer.setTime(start, start + frameTime);
  buffer.setSyncPoint(true);
  return true;
}

} // namespace DirectShow::Private
