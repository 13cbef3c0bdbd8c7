#include "posekit/videopipe/DirectShowReader.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageBase.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/DirectShowFileReaderGraph.h"
#include "posekit/videopipe/media/VideoMediaType.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

namespace VideoSourcePack {

namespace {

using DirectShow::Private::DirectShowException;
using ov::pattern::signalslot::policy::DirectConnection;

constexpr int kReadWaitMs = 500;
/// How long a reader that does not loop waits for a frame of a graph that runs and has not
/// reached the movie's end (a restart on a loaded machine may take longer than one wait).
constexpr auto kPlayingGraphWait = std::chrono::seconds(5);
/// The graph's samples: the FIFO's item and the one waiting for room in it; the decoding of
/// the next waits for the read of the first. A movie of large frames decodes into one, within
/// kGraphSamplesBytes: the next frame is decoded once the read has copied the one before.
constexpr int kGraphSamples = 2;
constexpr std::int64_t kGraphSamplesBytes = std::int64_t{64} << 20;
/// What the lent images of one reader may take together: a movie of large frames lends
/// fewer than its capacity, never fewer than kFewestLentFrames.
constexpr std::int64_t kLentFramesBytes = std::int64_t{128} << 20;
constexpr int kFewestLentFrames = 3;

std::int64_t frameBytes(const DirectShow::Private::VideoMediaType& format)
{
  return std::int64_t{format.width()} * format.height() * 3;
}

/// count, or as many as fit within bytes (at least fewest).
int framesWithin(int count, std::int64_t bytes, int fewest, const DirectShow::Private::VideoMediaType& format)
{
  const std::int64_t each = frameBytes(format);
  const std::int64_t fitting = each > 0 ? bytes / each : count;
  return static_cast<int>(std::min<std::int64_t>(count, std::max<std::int64_t>(fewest, fitting)));
}

int lentFrames(int capacity, const DirectShow::Private::VideoMediaType& format)
{
  return framesWithin(capacity, kLentFramesBytes, kFewestLentFrames, format);
}

} // namespace

DirectShowReader::DirectShowReader(const QString& path, int bufferCapacity)
{
  init(path, bufferCapacity);
}

DirectShowReader::~DirectShowReader()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  stop();
  DEBUG_DESTRUCTOR_GUARD_END
}

void DirectShowReader::readFormat()
{
  _frameDuration = _graph->format().framePeriod();
  DEBUG_POSTCONDITION(_graph->format().isValid());
  DEBUG_POSTCONDITION(_graph->format().compatibleImageCode() != -1);
  _lastPushedFrameNumber = -1;
}

void DirectShowReader::init(const QString& path, int bufferCapacity)
{
  ov::thread::Lock lock(_mutex);
  stop();
  auto graph = std::make_unique<DirectShow::Private::DirectShowFileReaderGraph>(path, false, kGraphSamples);
  _graph = std::move(graph);
  _bufferCapacity = bufferCapacity;
  readFormat();
  _graph->setBufferCapacity(framesWithin(kGraphSamples, kGraphSamplesBytes, 1, _graph->format()));
}

void DirectShowReader::open(const QString& file_name)
{
  ov::thread::Lock lock(_mutex);
  init(file_name, _bufferCapacity);
}

void DirectShowReader::changeBufferCapacity(int capacity)
{
  ov::thread::Lock lock(_mutex);
  DEBUG_PRECONDITION(_graph && _graph->isStopped());
  _bufferCapacity = capacity;
}

void DirectShowReader::start()
{
  ov::thread::Lock lock(_mutex);
  DEBUG_PRECONDITION(_graph);
  const DirectShow::Private::VideoMediaType& format = _graph->format();
  _pools.open(static_cast<ov::image::ImageCode>(format.compatibleImageCode()), format.size(),
              lentFrames(_bufferCapacity, format));
  _deepCopyReported = false;
  _lastPushedFrameNumber = -1;
  _graph->mediaSampleSignal().connect(_sampleSlot, DirectConnection());
  _fifo.open();
  _graph->start();
}

void DirectShowReader::stop()
{
  ov::thread::Lock lock(_mutex);
  // The decoding first, then the FIFO and the pools: a sample handler waiting in either
  // returns at once, and the graph's stop ends its streaming thread. A thread that went on
  // decoding while the FIFO refused its samples would lose them, up to the movie's end. The
  // slot goes once the thread has ended (a disconnection would wait for a pause between the
  // thread's samples).
  if (_graph)
    _graph->stopDecoding();
  _fifo.close();
  _pools.close();
  if (!_graph)
    return;
  _graph->stop();
  _graph->mediaSampleSignal().disconnect(_sampleSlot);
}

bool DirectShowReader::halt()
{
  const bool running = _graph->isRunning();
  _graph->stopDecoding();
  _fifo.close();
  _graph->stop();
  return running;
}

void DirectShowReader::resume(bool running)
{
  // A stopped reader stays stopped: its graph runs again at the next start.
  if (!running)
    return;
  _fifo.open();
  _graph->start();
}

void DirectShowReader::rewind()
{
  ov::thread::Lock lock(_mutex);
  const bool running = halt();
  _graph->rewind();
  _lastPushedFrameNumber = -1;
  resume(running);
}

void DirectShowReader::setNextFrameNumber(int frame_number)
{
  ov::thread::Lock lock(_mutex);
  if (!_graph->canSeekFrames()) {
    Debug::logMessage("WARNING: Cannot seek file by frame-number.", DEBUG_CODE_LOCATION);
    return;
  }
  _lastPushedFrameNumber = -1;
  const int frame = frame_number % _graph->numFrames();
  const bool running = halt();
  _graph->seekFrame(frame);
  resume(running);
}

int DirectShowReader::frameNumberOf(double time, double frameDuration, int lastPushed) noexcept
{
  const double frames = frameDuration > 0.0 ? time / frameDuration + 1e-6 : 0.0;
  int number = frames > 0.0 && frames < static_cast<double>(INT_MAX) ? static_cast<int>(frames) : 0;
  if (number == lastPushed)
    ++number;
  return number;
}

void DirectShowReader::handleMediaSample(std::shared_ptr<DirectShow::MediaSample> sample,
                                         bool deep_copy_needed)
{
  const int number = frameNumberOf(sample->sampleTime(), _frameDuration.load(), _lastPushedFrameNumber.load());
  auto item = std::make_shared<NumberedMediaSample>(
      NumberedMediaSample{std::move(sample), static_cast<std::uint32_t>(number), deep_copy_needed});
  if (_fifo.push(item, Container::ThreadFifo<Item>::WaitForRoom, INT_MAX))
    _lastPushedFrameNumber = number;
}

std::shared_ptr<CameraPack::VideoFrame> DirectShowReader::readNextImage(const ImageConversion& conversion)
{
  // Lent only now: the pools lend what the caller holds. Without one back within the
  // pools' wait there is no frame yet; the decoded ones stay in the FIFO.
  ReaderPools::Lent lent = _pools.take();
  if (!lent)
    return nullptr;
  Item item;
  const auto giveUp = std::chrono::steady_clock::now() + kPlayingGraphWait;
  while (!_fifo.pop(item, kReadWaitMs)) {
    ov::thread::Lock lock(_mutex);
    if (!_graph || !_graph->isRunning() || !_fifo.isOpen())
      break;
    if (!_loop && ((_graph->isAtEnd() && _fifo.isEmpty()) || std::chrono::steady_clock::now() >= giveUp))
      break;
    if (_graph->isAtEnd() && _fifo.isEmpty()) {
      try {
        _graph->rewind();
      } catch (const DirectShowException& e) {
        Debug::logMessage(std::string("WARNING: ") + e.what(), DEBUG_CODE_LOCATION);
        return nullptr;
      }
    }
  }
  if (!item)
    return nullptr;

  lent.frame->setFrameNumber(item->frameNumber);
  std::shared_ptr<ov::image::ImageBase> image = lent.image;
  try {
    const bool shared = DirectShow::Private::shareImageMemoryFromMediaSample(item->sample, _graph->format(), *image);
    if (!shared) {
      ov::thread::Lock lock(_mutex);
      if (!_deepCopyReported) {
        Debug::logMessage("WARNING: Deep copying image data from source.", DEBUG_CODE_LOCATION);
        _deepCopyReported = true;
      }
    } else if (item->deepCopyNeeded) {
      // The graph's last free buffer goes back at once.
      image = image->clone();
    }
  } catch (const DirectShowException& e) {
    Debug::logMessage(std::string("WARNING: ") + e.what(), DEBUG_CODE_LOCATION);
    return nullptr;
  }
  if (conversion)
    image = conversion(image);
  lent.frame->setSourceImage(image);
  return lent.frame;
}

bool DirectShowReader::atEnd() const
{
  ov::thread::Lock lock(_mutex);
  return _graph && _graph->isRunning() && _graph->isAtEnd() && _fifo.isOpen() && _fifo.isEmpty();
}

QString DirectShowReader::fileName() const
{
  ov::thread::Lock lock(_mutex);
  return _graph->fileName();
}

CameraPack::VideoFormat DirectShowReader::videoFormat() const
{
  ov::thread::Lock lock(_mutex);
  return _graph->format().toVideoFormat();
}

int DirectShowReader::imageCode() const
{
  ov::thread::Lock lock(_mutex);
  return _graph->format().compatibleImageCode();
}

int DirectShowReader::numFrames() const
{
  ov::thread::Lock lock(_mutex);
  return _graph->numFrames();
}

int DirectShowReader::frameRate() const
{
  ov::thread::Lock lock(_mutex);
  return static_cast<int>(_graph->format().frameRate());
}

int DirectShowReader::nextFrameNumber() const
{
  ov::thread::Lock lock(_mutex);
  const int next = _graph->currentFrame() + 1;
  return next < _graph->numFrames() ? next : 0;
}

bool DirectShowReader::loop() const
{
  ov::thread::Lock lock(_mutex);
  return _loop;
}

void DirectShowReader::setLoop(bool loop)
{
  ov::thread::Lock lock(_mutex);
  _loop = loop;
}

} // namespace VideoSourcePack
