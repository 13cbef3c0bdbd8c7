/*
 * Decodes a movie on a thread of its own and pushes timed pictures and sound to the connected
 * pins. Entering the running state commits the video peer's allocator and starts the thread, which
 * calls streamOnce until it returns false; each call fills one buffer from that allocator and
 * first sends the sound due by then. Leaving the running state raises _stopping and decommits the
 * allocator, which ends the loop. The pins have to be connected and the allocator configured
 * before the run, since without an allocator the stream ends at once.
 */
#include "posekit/videopipe/recording/MovieSourceFilter.h"

#include "platform/movie/MediaFile.h"
#include "platform/movie/MediaWriter.h"
#include "platform/movie/StreamDecoder.h"
#include "posekit/diagnostics/CleanThread.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/videopipe/media/Guid.h"
#include "posekit/videopipe/media/MediaTypeUtils.h"
#include "posekit/videopipe/media/MemAllocator.h"
#include "posekit/videopipe/recording/RecordingStages.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace DirectShow::Private {

namespace {

// Bounds one wait for a free buffer, so that streamOnce regularly comes back to look at _stopping.
constexpr int kFilterBufferWaitMs = 100;
// Shared by all sources; atomic because streaming threads read it while another thread may set it.
std::atomic<int> frameDelayMs{0};

} // namespace

// Repeats streamOnce until it reports the end, then passes the end of the stream on to the pins.
// It holds only a reference to its source, so the source has to outlive it.
class MovieSourceFilter::StreamThread final : public Thread::CleanThread
{
public:
  explicit StreamThread(MovieSourceFilter& source)
      : Thread::CleanThread("MovieSourceStream"), _source(source)
  {
  }
  ~StreamThread() override
  {
    // The loop has to be over before _lock is destroyed, as the running thread may still use it.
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
  void main() override
  {
    // Stays false when streamOnce throws, so a decoding failure ends the stream just as the end of
    // the file does.
    bool more = false;
    try {
      more = _source.streamOnce();
    } catch (const std::exception& e) {
      Debug::logMessage(std::string("WARNING: Movie source stream failed: ") + e.what(), DEBUG_CODE_LOCATION);
    }
    if (!more)
      stopLoop();
  }
  void tearDown() override
  {
    // A stop asked for from outside is not an end of stream: the peers are told only when the
    // stream ran out or failed by itself.
    if (!_source._stopping) {
      _source._video->deliverEndOfStream();
      if (_source._audio)
        _source._audio->deliverEndOfStream();
    }
  }

private:
  MovieSourceFilter& _source;
  ov::thread::Mutex _lock;
};

MovieSourceFilter::MovieSourceFilter(const std::string& path)
    : Filter("Source Filter"), _decoder(std::make_unique<::platform::movie::StreamDecoder>(path))
{
  const ::platform::movie::StreamFacts& facts = _decoder->facts();
  // A file that states no frame rate is treated as 30 frames per second, which also sets the
  // length of each sample's time stamp.
  _format = VideoMediaType(MEDIASUBTYPE_RGB24, facts.frameRate > 0.0 ? facts.frameRate : 30.0,
                           ov::vector::iVector2(facts.width, facts.height));
  _format.setBottomUp(true);
  _duration = facts.storedDuration;
  _video = addPin(PinDirection::Output, "Video", {_format.mediaType()});
  try {
    _sound = std::make_unique<::platform::movie::AudioStreamDecoder>(path);
    _audio = addPin(PinDirection::Output, "Audio",
                    {floatAudioMediaType(_sound->sampleRate(), _sound->channels())});
  } catch (const ::platform::movie::MovieError&) {
    // A file without sound (or with sound nothing decodes) gives video alone.
  }
  _thread = std::make_unique<StreamThread>(*this);
}

MovieSourceFilter::~MovieSourceFilter()
{
  stopStreaming();
  // Destroying the thread waits for it, while the decoders and pins that a last streamOnce may be
  // using still exist.
  _thread.reset();
}

HRESULT MovieSourceFilter::configureAllocator(int buffers)
{
  const std::shared_ptr<Pin> peer = _video->connectedTo();
  if (!peer || !peer->allocator())
    return E_UNEXPECTED;
  const BITMAPINFOHEADER* header = bitmapInfoHeader(_video->connectionMediaType());
  if (!header)
    return E_UNEXPECTED;
  AllocatorProperties granted;
  // At least one buffer is asked for, each of the image size stated by the connected type, which
  // is why the pin must be connected first.
  return peer->allocator()->setProperties(
      {std::max(1, buffers), static_cast<std::int32_t>(header->biSizeImage), 32, 0}, granted);
}

HRESULT MovieSourceFilter::GetDuration(std::int64_t& duration) const
{
  // Written as a negated comparison so that a NaN length is refused along with zero and negative
  // ones.
  if (!(_duration > 0.0))
    return E_NOTIMPL;
  // Seconds become 100 ns units: 2.5 s gives 25000000.
  duration = static_cast<std::int64_t>(std::llround(_duration * 1e7));
  return S_OK;
}

void MovieSourceFilter::setFrameDelayForTesting(int milliseconds)
{
  frameDelayMs = milliseconds;
}

void MovieSourceFilter::setState(FilterState state)
{
  const FilterState before = this->state();
  Filter::setState(state);
  // Only entering or leaving Running acts on the thread. The allocator is committed and _stopping
  // cleared before the start, because streamOnce would otherwise find no buffer or a stop request
  // and end the stream at once.
  if (state == FilterState::Running && before != FilterState::Running) {
    if (const std::shared_ptr<Pin> peer = _video->connectedTo())
      if (const std::shared_ptr<MemAllocator>& allocator = peer->allocator())
        allocator->commit();
    _stopping = false;
    _thread->start();
  } else if (state != FilterState::Running && before == FilterState::Running) {
    stopStreaming();
  }
}

void MovieSourceFilter::stopStreaming()
{
  // Raised before the decommit, so that a thread whose buffer request then fails sees the stop and
  // sends no end of stream.
  _stopping = true;
  if (const std::shared_ptr<Pin> peer = _video->connectedTo())
    if (const std::shared_ptr<MemAllocator>& allocator = peer->allocator())
      allocator->decommit();
  if (_thread && _thread->isRunning() && !_thread->stopLoop())
    Debug::logMessage("WARNING: Movie source stream did not stop", DEBUG_CODE_LOCATION);
}

bool MovieSourceFilter::streamOnce()
{
  const std::shared_ptr<Pin> peer = _video->connectedTo();
  const std::shared_ptr<MemAllocator> allocator = peer ? peer->allocator() : nullptr;
  if (!allocator || _stopping)
    return false;
  if (const int delay = frameDelayMs.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  // The buffer is obtained before a frame is decoded, so a wait that times out loses no picture;
  // the next call simply tries again.
  const std::shared_ptr<MediaSampleBuffer> buffer = allocator->getBuffer(kFilterBufferWaitMs);
  if (!buffer)
    return allocator->isCommitted() && !_stopping;
  ::platform::movie::BgrFrame frame;
  if (!_decoder->next(frame)) {
    // No stream time reaches this bound, so all the remaining sound is sent before the end.
    deliverAudioUntil(1e300);
    return false;
  }
  const BITMAPINFOHEADER* header = bitmapInfoHeader(_video->connectionMediaType());
  std::uint8_t* data = nullptr;
  if (!header || FAILED(buffer->getPointer(&data)))
    return false;
  std::vector<std::int32_t> offsets, strides;
  planeLayout(*header, nullptr, offsets, strides);
  const std::size_t row = static_cast<std::size_t>(frame.width) * 3;
  const std::int64_t needed = static_cast<std::int64_t>(header->biSizeImage);
  // The height is compared without its sign, which in a bitmap header only tells the row order.
  // Any mismatch ends the stream before a byte is copied.
  if (frame.width != header->biWidth || frame.height != std::abs(header->biHeight) ||
      needed > buffer->size())
    return false;
  // Both lay the picture out bottom row first: the decoder's row r is the bitmap's row r.
  for (int y = 0; y < frame.height; ++y)
    std::memcpy(data + offsets[0] + static_cast<std::ptrdiff_t>(y) * strides[0],
                frame.data + static_cast<std::ptrdiff_t>(frame.height - 1 - y) * frame.step, row);
  buffer->setActualDataLength(static_cast<std::int32_t>(needed));
  // At 25 frames per second the frame at 0.04 s is stamped 400000 to 800000.
  const std::int64_t start = static_cast<std::int64_t>(std::llround(frame.time * 1e7));
  buffer->setTime(start, start + _format.frameTime());
  buffer->setSyncPoint(true);
  deliverAudioUntil(frame.time);
  _video->deliver(buffer);
  return true;
}

void MovieSourceFilter::deliverAudioUntil(double seconds)
{
  if (!_audio || !_audio->isConnected())
    return;
  const float* samples = nullptr;
  int frames = 0;
  // Whole blocks are sent while they start no later than the given time, so the last may run past
  // it. With blocks of 1024 at 48000 Hz, time 0 sends one block and time 0.04 one more, leaving
  // _soundTime near 0.0427.
  while (!_soundEnded && _soundTime <= seconds) {
    if (!_sound->next(samples, frames)) {
      _soundEnded = true;
      break;
    }
    const std::size_t bytes =
        static_cast<std::size_t>(frames) * static_cast<std::size_t>(_sound->channels()) * sizeof(float);
    // The sample gets its own copy, kept alive by owner, and so does not depend on the decoder's
    // pointer after the next read.
    auto owner = std::make_shared<std::vector<std::uint8_t>>(bytes);
    std::memcpy(owner->data(), samples, bytes);
    auto sample = std::make_shared<MediaSampleBuffer>(owner->data(), static_cast<std::int32_t>(bytes), owner);
    // Both stamps are rounded from the running _soundTime, so each block ends exactly where the
    // next one starts.
    const std::int64_t start = static_cast<std::int64_t>(std::llround(_soundTime * 1e7));
    _soundTime += static_cast<double>(frames) / _sound->sampleRate();
    sample->setTime(start, static_cast<std::int64_t>(std::llround(_soundTime * 1e7)));
    _audio->deliver(sample);
  }
}

} // namespace DirectShow::Private
