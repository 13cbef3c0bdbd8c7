/*
 * Delivers the frames of one movie track as pooled images. init probes the first frame to settle
 * the image code and size, and start then rewinds and opens the pools anew with these values. Each
 * readNextImage borrows an image and a frame from the pools, has readOneImage convert the next
 * movie picture into the image, and hands out the frame. When reading fails with an exception,
 * _reader is replaced by a fresh object, after which isOpen is false and the queries fall back to
 * neutral values.
 */
#include "posekit/videopipe/CFQuickTimeReader.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/movie/MovieFramework.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/imagetransform/MovieReader.h"
#include "posekit/numerics/RoundHalfEven.h"

#include <cstring>
#include <exception>

namespace VideoSourcePack {

namespace {

using ReaderError = Debug::Error<FileReaderInterface>;
constexpr const char* kQuickTimeReaderTitle = "FileReaderInterface";

// toStdString encodes as UTF-8, so a path with characters beyond ASCII keeps them.
ov::string::String toMovieName(const QString& path)
{
  return ov::string::String(path.toStdString());
}

// Single-plane codes only: the movie tracks' images are RGB, ARGB, gray or bit images.
void clearImage(ov::image::ImageBase& image)
{
  for (std::int32_t y = 0; y < image.rows(); ++y)
    std::memset(image.rowPointer(y), 0, static_cast<std::size_t>(image.stepBytes()));
}

} // namespace

CFQuickTimeReader::CFQuickTimeReader(int channel, const QString& path, int bufferCapacity)
    : _channel(channel), _reader(std::make_unique<ov::image::io::movie::Reader>()),
      _bufferCapacity(bufferCapacity)
{
  if (!ov::image::io::movie::isMovieFrameworkAvailable())
    throw ReaderError(kQuickTimeReaderTitle,
                      "Failed to initialize quicktime while trying to open: ",
                      path + QStringLiteral(" (channel:%1)").arg(channel), DEBUG_CODE_LOCATION);
  init(path);
}

CFQuickTimeReader::~CFQuickTimeReader() = default;

// Takes no lock itself, so callers hold _mutex. A channel outside the movie's tracks counts as
// closed: channel 2 of a movie with 2 tracks gives false. That makes this the check to pass before
// any call that hands _channel to _reader.
bool CFQuickTimeReader::isOpen() const
{
  return _reader->isOpen() && _channel >= 0 && _channel < _reader->numTracks();
}

void CFQuickTimeReader::openPools()
{
  _pools.open(_imageCode, _size, _bufferCapacity);
}

void CFQuickTimeReader::init(const QString& path)
{
  std::lock_guard lock(_mutex);
  try {
    _reader->open(toMovieName(path));
    const int tracks = _reader->numTracks();
    if (_channel < 0 || _channel >= tracks)
      throw ReaderError(kQuickTimeReaderTitle, "Not enough channels in quicktime file: ",
                        path + QStringLiteral(" (channels:%1)").arg(tracks), DEBUG_CODE_LOCATION);
    const ov::image::io::movie::TrackInfo info = _reader->trackInfo(_channel);
    _imageCode = info.image_code;
    _size = ov::vector::iVector2(info.width, info.height);
    // Opened with the track's announced format, as the probe read below needs an image to fill.
    openPools();
    ReaderPools::Lent lent = _pools.take();
    if (!lent || readOneImage(*lent.image) < 0)
      throw ReaderError(kQuickTimeReaderTitle, "Could not read from file: ",
                        QStringLiteral("%1 (channels:%2)").arg(path).arg(tracks),
                        DEBUG_CODE_LOCATION);
    _fileName = path;
    _imageCode = lent.image->imageCode();
    _size = lent.image->size();
  } catch (const ReaderError&) {
    _reader = std::make_unique<ov::image::io::movie::Reader>();
    throw;
  } catch (const std::exception& e) {
    _reader = std::make_unique<ov::image::io::movie::Reader>();
    throw ReaderError(kQuickTimeReaderTitle, e.what(), DEBUG_CODE_LOCATION);
  }
  // The mutex is still held here and start locks it again, as does the rewind inside it, which
  // works only because _mutex is recursive. The probe's lent image has gone out of scope by now,
  // before the pools are reopened.
  start();
}

void CFQuickTimeReader::start()
{
  std::lock_guard lock(_mutex);
  rewind();
  openPools();
}

// Takes no lock, unlike start: readNextImage holds _mutex while it waits in take, and a lock here
// would wait behind it.
void CFQuickTimeReader::stop()
{
  _pools.close();
}

// Returns the index of the frame read, or -1 when the reader is closed or the track gives no
// picture; only in the second case is the image zeroed. The index is fetched before nextFrame, so
// that it belongs to the picture being read.
int CFQuickTimeReader::readOneImage(ov::image::ImageBase& image)
{
  if (!isOpen())
    return -1;
  const int index = _reader->frameIndex(_channel);
  const std::shared_ptr<ov::image::ImageBase> read = _reader->nextFrame(_channel);
  if (!read) {
    clearImage(image);
    return -1;
  }
  ov::image::ops::convert::convertImageBase(*read, image, ov::image::ops::convert::SCALE);
  return index;
}

std::shared_ptr<CameraPack::VideoFrame>
CFQuickTimeReader::readNextImage(const ImageConversion& conversion)
{
  std::lock_guard lock(_mutex);
  ReaderPools::Lent lent = _pools.take();
  if (!lent || !isOpen())
    return nullptr;
  std::shared_ptr<ov::image::ImageBase>& image = lent.image;
  std::shared_ptr<CameraPack::VideoFrame>& frame = lent.frame;
  try {
    int number = readOneImage(*image);
    // With loop on, a track of 100 frames gives -1 after frame 99; the rewind and second read then
    // deliver frame 0 within the same call.
    if (number < 0) {
      if (!_loop)
        return nullptr;
      _reader->rewind(_channel);
      // Still at the end right after a rewind means there is nothing to read: the image zeroed by
      // the failed read goes out as frame 0.
      if (_reader->eof(_channel)) {
        number = 0;
      } else {
        number = readOneImage(*image);
        if (number < 0) {
          Debug::logMessage("WARNING: Error in video sequence. Failed to rewind.",
                            DEBUG_CODE_LOCATION);
          return nullptr;
        }
      }
    }
    frame->setFrameNumber(static_cast<std::uint32_t>(number));
  } catch (const std::exception& e) {
    // The movie reader is of no further use: later reads give nothing.
    Debug::logMessage(QStringLiteral("WARNING: ") + QString::fromStdString(e.what()),
                      DEBUG_CODE_LOCATION);
    _reader = std::make_unique<ov::image::io::movie::Reader>();
    return nullptr;
  }
  // Runs outside the try block, so an exception from the conversion reaches the caller and leaves
  // the movie open. The conversion may return another image, and the frame takes whichever comes
  // back.
  if (conversion)
    image = conversion(image);
  frame->setSourceImage(image);
  return frame;
}

// A closed reader counts as ended. _loop is not consulted, so a looping reader also reports true
// between its last frame and the next read.
bool CFQuickTimeReader::atEnd() const
{
  std::lock_guard lock(_mutex);
  return !isOpen() || _reader->eof(_channel);
}

void CFQuickTimeReader::rewind()
{
  std::lock_guard lock(_mutex);
  if (isOpen())
    _reader->rewind(_channel);
}

QString CFQuickTimeReader::fileName() const
{
  std::lock_guard lock(_mutex);
  return _fileName;
}

// _imageCode and _size outlast a closed movie, whereas the frame rate then becomes 0.
CameraPack::VideoFormat CFQuickTimeReader::videoFormat() const
{
  std::lock_guard lock(_mutex);
  return CameraPack::VideoFormat(_imageCode, frameRate(), _size[0], _size[1]);
}

void CFQuickTimeReader::changeBufferCapacity(int capacity)
{
  // An unchanged capacity leaves the pools alone; a new one reopens them at the current format.
  std::lock_guard lock(_mutex);
  if (capacity == _bufferCapacity)
    return;
  _bufferCapacity = capacity;
  openPools();
}

int CFQuickTimeReader::imageCode() const
{
  std::lock_guard lock(_mutex);
  return _imageCode;
}

int CFQuickTimeReader::numFrames() const
{
  std::lock_guard lock(_mutex);
  return isOpen() ? _reader->trackInfo(_channel).frame_count : 0;
}

int CFQuickTimeReader::frameRate() const
{
  std::lock_guard lock(_mutex);
  if (!isOpen())
    return 0;
  const int frames = _reader->trackInfo(_channel).frame_count;
  // 100 ns ticks.
  const double seconds = static_cast<double>(_reader->trackDuration(_channel)) * 1e-7;
  // Guards the division below. For example, 300 frames over 100,100,000 ticks are 10.01 seconds,
  // about 29.97 frames per second, which rounds to 30.
  if (frames <= 0 || !(seconds > 0.0))
    return 0;
  return static_cast<int>(ov::math::roundHalfEven(frames / seconds));
}

int CFQuickTimeReader::nextFrameNumber() const
{
  std::lock_guard lock(_mutex);
  return isOpen() ? _reader->frameIndex(_channel) : 0;
}

void CFQuickTimeReader::setNextFrameNumber(int frame_number)
{
  std::lock_guard lock(_mutex);
  if (isOpen())
    _reader->seekFrame(_channel, frame_number);
}

bool CFQuickTimeReader::loop() const
{
  std::lock_guard lock(_mutex);
  return _loop;
}

// Takes effect when a later read finds no further picture.
void CFQuickTimeReader::setLoop(bool loop)
{
  std::lock_guard lock(_mutex);
  _loop = loop;
}

bool CFQuickTimeReader::streamFlag() const
{
  std::lock_guard lock(_mutex);
  return isOpen() && _reader->trackInfo(_channel).has_transform_chain;
}

} // namespace VideoSourcePack
