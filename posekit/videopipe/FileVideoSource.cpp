/*
 * Plays a recorded file as a paced video source. initialize picks a reader for the path, swaps it
 * in and copies its format into the read-only parameters; it leaves the source stopped, so start
 * must follow, which resets counters and time bases. Each accessVideoFrame then waits for a step
 * permit if needed, checks for the end of the sequence, and lets readFrame pace, read, number and
 * time the frame. Reader, counters and flags share one recursive lock, while the step permit has
 * its own mutex so that a waiting thread does not block stop.
 */
#include "posekit/videopipe/FileVideoSource.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/PreciseClock.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/ThreadPriority.h"
#include "posekit/image/ImageCode.h"
#include "posekit/videopipe/FileVideoSourceControls.h"
#include "posekit/videopipe/CFQuickTimeReader.h"
#include "posekit/videopipe/DirectShowReader.h"
#include "posekit/videopipe/HD3Reader.h"
#include "posekit/videopipe/SeparateFilesReader.h"

#include <QFileInfo>

#include <cmath>

namespace VideoSourcePack {

namespace {

std::vector<Property::ParamEnum::Entry> frameRateEntries()
{
  return {{"1Hz", 1},   {"2Hz", 2},   {"3Hz", 3},   {"5Hz", 5},     {"10Hz", 10},
          {"15Hz", 15}, {"20Hz", 20}, {"25Hz", 25}, {"30Hz", 30},   {"45Hz", 45},
          {"50HZ", 50}, {"60Hz", 60}, {"100Hz", 100}, {"AFAP", FileVideoSource::afap}};
}

std::vector<Property::ParamEnum::Entry> imageFormatEntries()
{
  using namespace ov::image;
  std::vector<Property::ParamEnum::Entry> entries;
  // Each entry's value is the image code itself, so bytesPerPixel can cast the parameter's value
  // straight back.
  for (const ImageCode code : {BIT, GRAY_8U, GRAY_8S, GRAY_16U, GRAY_16S, GRAY_32U, GRAY_32S, GRAY_64U,
                               GRAY_32F, GRAY_64F, BGR_24U, RGB_24U, BGRA_32U, ARGB_32U, I420, YUY2})
    entries.push_back({imageCodeName(code).toStdString(), static_cast<std::int32_t>(code)});
  return entries;
}

// The last four characters, lower-cased; nothing for a path of four characters or fewer.
QString extensionOf(const QString& path)
{
  // The dot counts as one of the four: "take1.MOV" gives ".mov", while "a.jpeg" gives "jpeg" and
  // matches none of makeReader's extensions.
  return path.size() < 5 ? QString() : path.right(4).toLower();
}

// Sets a read-only parameter: writable for the change, read-only again after it.
template <class Change> void changeReadOnly(Property::ParameterBase& parameter, Change change)
{
  parameter.setReadOnly(false);
  change();
  parameter.setReadOnly(true);
}

} // namespace

PacingClock PacingClock::system()
{
  return {[] { return Timer::currentUpTime(); }, [](int ms) { Thread::msleep(ms); }};
}

// The null reader keeps _reader non-null from the beginning, which is why the other methods call
// through it without a check.
FileVideoSource::FileVideoSource(int instance_index)
    : _frameRate(1, frameRateEntries(), "Frame Rate"),
      _imageFormat(ov::image::BIT, imageFormatEntries(), "Image Format", true, false, true),
      _xResolution(0, 0, 0, "X Resolution", true, false, true),
      _yResolution(0, 0, 0, "Y Resolution", true, false, true), _reader(std::make_shared<NullReader>()),
      _instanceIndex(instance_index), _clock(PacingClock::system())
{
  addParameter(&_frameRate, true);
  addParameter(&_imageFormat, true);
  addParameter(&_xResolution, true);
  addParameter(&_yResolution, true);
  _controls = std::make_unique<FileVideoSourceControls>();
  _controls->attachSource(this);
}

FileVideoSource::~FileVideoSource()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  step();
  // Detach while the controls and this source's parameters are both still alive; the reset below
  // deletes the controls.
  if (_controls)
    _controls->detachSource(this);
  _controls.reset();
  DEBUG_DESTRUCTOR_GUARD_END
}

void FileVideoSource::start()
{
  ov::thread::Lock lock(_mutex);
  // nextFrameNumber increments before it returns, so -1 makes the first frame number 0.
  _frameCounter = -1;
  _framesRead = 0;
  _lastFrameNumber = -1;
  _utcBase = ov::timer::PreciseTimeValue();
  _upTimeBase = Timer::tickCountTime();
  // Pacing counts from here, so the first frame too may wait up to one period.
  _lastRead = _upTimeBase;
  _stop = false;
  _endSignalled = false;
  // The wake-up of an earlier stop lets no frame through now.
  {
    std::lock_guard<std::mutex> permit(_permitMutex);
    _permit = false;
  }
  _reader->start();
}

bool FileVideoSource::running() const
{
  ov::thread::Lock lock(_mutex);
  return !_stop;
}

void FileVideoSource::stop()
{
  {
    ov::thread::Lock lock(_mutex);
    _stop = true;
    _reader->stop();
  }
  // A thread in waitForStep holds no source lock; this permit wakes it, and its second look at
  // _stop makes it return empty. When openReader calls stop, the lock is still held here, so the
  // woken thread gets on only after the new reader is in place.
  step();
}

void FileVideoSource::step()
{
  {
    std::lock_guard<std::mutex> lock(_permitMutex);
    _permit = true;
  }
  // Every waiter wakes, but the first to get the mutex takes the permit and the rest go on
  // waiting.
  _permitChanged.notify_all();
}

void FileVideoSource::waitForStep()
{
  std::unique_lock<std::mutex> lock(_permitMutex);
  // The predicate covers spurious wake-ups and a step that came before the wait began.
  _permitChanged.wait(lock, [this] { return _permit; });
  _permit = false;
}

std::shared_ptr<CameraPack::VideoFrame> FileVideoSource::accessVideoFrame(const ImageConversion& conversion)
{
  bool freeRunning = true;
  {
    // The mode is copied out so that the wait below runs without the lock; otherwise stop could
    // not get in to end that wait.
    ov::thread::Lock lock(_mutex);
    if (_stop) {
      Debug::logMessage("WARNING: Source not started.", DEBUG_CODE_LOCATION);
      return nullptr;
    }
    freeRunning = _freeRunning;
  }
  if (!freeRunning)
    waitForStep();

  bool ended = false;
  bool signal = false;
  int lastFrame = 0;
  FileVideoSourceControls* controls = nullptr;
  {
    ov::thread::Lock lock(_mutex);
    // Checked again because stop may have run during the wait, and its permit looks just like a
    // step.
    if (_stop)
      return nullptr;
    controls = _controls.get();
    if (!_reader->loop() && _reader->atEnd()) {
      ended = true;
      // Frames count from 0, so a sequence of 100 freezes at 99; the null reader, with no frames,
      // gives -1.
      lastFrame = _reader->numFrames() - 1;
      // The first call that finds the end sends the signal; later ones just return empty until
      // start clears the flag.
      signal = !_endSignalled;
      _endSignalled = true;
    }
  }
  if (ended) {
    // The controls move only once this source's lock is released.
    if (controls)
      controls->freezeAt(lastFrame);
    if (signal)
      _endOfSequenceSignal.send();
    return nullptr;
  }
  std::shared_ptr<CameraPack::VideoFrame> frame = readFrame(conversion);
  int nextNumber = 0;
  bool update = false;
  {
    ov::thread::Lock lock(_mutex);
    // While a frame is being repeated the position does not move on, so the controls are left
    // alone.
    update = frame && !_repeatFrame && _controls;
    if (frame)
      ++_framesRead;
    // This is the reader's position in the file, not _frameCounter, which runs on through loops
    // and repeats.
    nextNumber = _reader->nextFrameNumber();
    controls = _controls.get();
  }
  if (update && controls)
    controls->showFrameNumber(nextNumber);
  return frame;
}

std::shared_ptr<CameraPack::VideoFrame> FileVideoSource::readFrame(const ImageConversion& conversion)
{
  const int rate = _frameRate.value();
  // AFAP skips the wait altogether, and the test for a positive rate guards the division.
  if (rate != afap && rate > 0) {
    const double period = 1.0 / rate;
    ov::timer::PreciseTimeValue last;
    PacingClock clock;
    {
      // Time and clock are copied so that the sleep holds no lock and other threads can still stop
      // or query the source.
      ov::thread::Lock lock(_mutex);
      last = _lastRead;
      clock = _clock;
    }
    double elapsed = (clock.upTime() - last).toSeconds();
    // start takes _lastRead from tickCountTime but the pacing reads _clock, so the difference can
    // be negative; clamping it limits the sleep to one period.
    if (elapsed < 0.0)
      elapsed = 0.0;
    // At 30 Hz the period is 33.3 ms; if 10 ms have passed since the last read, 23.3 ms remain and
    // the cast sleeps 23 ms.
    const double rest = period - elapsed;
    if (rest > 0.0)
      clock.sleep(static_cast<int>(rest * 1000.0));
  }
  ov::thread::Lock lock(_mutex);
  std::shared_ptr<CameraPack::VideoFrame> frame = _reader->readNextImage(conversion);
  // Taken after the read and before the check for a frame, so failed reads are paced as well.
  _lastRead = _clock.upTime();
  if (!frame)
    return nullptr;
  // Reading moved the reader on: if it now stands at 8, it goes back to 7 and the next call reads
  // the same frame. The max keeps the position from falling below 0.
  if (_repeatFrame)
    _reader->setNextFrameNumber(std::max(_reader->nextFrameNumber() - 1, 0));
  // The source's own count advances only on this path, once for each frame read, so times derived
  // from it keep rising even when the file loops or a frame repeats.
  const std::uint32_t number =
      _readFrameNumberFromFile ? frame->frameNumber() : static_cast<std::uint32_t>(nextFrameNumber());
  frame->setFrameNumber(number);
  _lastFrameNumber = number;
  // The reader's nominal rate is used, not the Frame Rate parameter: frame 50 of a 25 fps file is
  // stamped 2 s after the base even under AFAP.
  const double offset = static_cast<double>(number) / _reader->frameRate();
  ov::timer::PreciseTimeValue utc = _utcBase;
  utc += offset;
  ov::timer::PreciseTimeValue up = _upTimeBase;
  up += offset;
  frame->setUtcTime(utc);
  frame->setUpTime(up);
  return frame;
}

std::shared_ptr<FileReaderInterface> FileVideoSource::makeReader(const FileVideoSourceTraits& traits) const
{
  const QString extension = extensionOf(traits.path);
  const bool sequence = extension == QLatin1String(".png") || extension == QLatin1String(".ovs") ||
                        QFileInfo(traits.path).isDir();
  // The order of the tests matters: ".hd3" and ".lst" win over the folder test, but a folder named
  // "take.mov" is read as a sequence because that test precedes ".mov".
  if (extension == QLatin1String(".hd3"))
    return std::make_shared<HD3Reader>(traits.path, _bufferCapacity);
  if (extension == QLatin1String(".lst"))
    return std::make_shared<SeparateFilesReader>(traits.channel, traits.path, _bufferCapacity);
  if (sequence)
    return std::make_shared<SeparateFilesReader>(traits.channel, _bufferCapacity, traits.path,
                                                 traits.prefix, 0);
  if (extension == QLatin1String(".mov"))
    return std::make_shared<CFQuickTimeReader>(traits.channel, traits.path, _bufferCapacity);
  // Every other kind is the general movie reader's.
  return std::make_shared<DirectShowReader>(traits.path, _bufferCapacity);
}

void FileVideoSource::initialize(const std::any& traits)
{
  QString name;
  int frames = 0;
  FileVideoSourceControls* controls = nullptr;
  {
    ov::thread::Lock lock(_mutex);
    openReader(traits);
    // Name and count are copied under the same lock that opened the reader, so they belong
    // together. If openReader throws, the controls are not touched.
    name = _reader->fileName();
    frames = _reader->numFrames();
    controls = _controls.get();
  }
  // The controls move only once this source's lock is released.
  if (controls)
    controls->showReader(name, frames);
}

void FileVideoSource::openReader(const std::any& traits)
{
  // The pointer form of any_cast gives null for another type instead of throwing, which allows the
  // error below to name the type.
  const auto* given = std::any_cast<FileVideoSourceTraits>(&traits);
  if (!given)
    throw Debug::FatalProgramError("Fatal Error", "Unexpected traits class passed: ",
                                   heldTypeName(traits), DEBUG_CODE_LOCATION);
  // Tested before stop, so a refused call leaves a running source running.
  if (given->loop && _readFrameNumberFromFile)
    throw Debug::FatalProgramError(
        "Fatal Error",
        "Programatic error, cannot have both flags _read_frame_number_from_file and _loop set to true",
        DEBUG_CODE_LOCATION);
  stop();
  // The traits and the reader change together, once the new reader has opened its file.
  std::shared_ptr<FileReaderInterface> reader = makeReader(*given);
  // The new reader must match the stopped source; start will start it.
  reader->stop();
  _reader = std::move(reader);
  _traits = *given;
  initializeControlsFromReader();
  resetFrameNumber();
  // makeReader does not pass the loop flag on, so it is set here. The conflict was ruled out above
  // under the same lock.
  setLoop(_traits.loop);
}

void FileVideoSource::initializeControlsFromReader()
{
  DEBUG_PRECONDITION(_reader);
  const CameraPack::VideoFormat format = _reader->videoFormat();
  // Both bounds are the file's width, which leaves the parameter a single possible value; the
  // height is treated alike.
  changeReadOnly(_xResolution, [&] { _xResolution.setRange(format.width(), format.width(), false); });
  changeReadOnly(_yResolution, [&] { _yResolution.setRange(format.height(), format.height(), false); });
  changeReadOnly(_imageFormat, [&] { _imageFormat.set(_reader->imageCode(), false, true); });
  // The rate snaps to a listed entry: a 24 fps file is paced at 25 Hz, while readFrame still
  // stamps its frames by 24.
  changeReadOnly(_frameRate, [&] {
    _frameRate.set(_frameRate.entryValue(nearestFrameRateEntry(_frameRate, _reader->frameRate())), false,
                   true);
  });
}

std::size_t FileVideoSource::nearestFrameRateEntry(const Property::ParamEnum& frame_rate, double rate)
{
  const std::vector<Property::ParamEnum::Entry>& entries = frame_rate.entries();
  std::size_t best = 0;
  double bestDistance = INFINITY;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const double distance = std::fabs(static_cast<double>(entries[i].value) - rate);
    // Strictly less keeps the earlier entry on a tie: rate 4 is 1 away from both 3 and 5 and gives
    // 3Hz. The huge AFAP value loses to 100Hz for a rate such as 120.
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

ov::string::String FileVideoSource::sourceName() const
{
  return ov::string::String(file());
}

std::vector<CameraPack::VideoFormat> FileVideoSource::supportedFormats() const
{
  return {currentVideoFormat()};
}

CameraPack::VideoFormat FileVideoSource::currentVideoFormat() const
{
  ov::thread::Lock lock(_mutex);
  return _reader->videoFormat();
}

bool FileVideoSource::setVideoFormat(const CameraPack::VideoFormat& format)
{
  return format == currentVideoFormat();
}

void FileVideoSource::changeBufferCapacity(int new_capacity)
{
  ov::thread::Lock lock(_mutex);
  DEBUG_PRECONDITION(new_capacity > 0);
  DEBUG_PRECONDITION(_stop);
  // Kept here as well as in the reader, because makeReader hands it to the next one.
  _bufferCapacity = new_capacity;
  _reader->changeBufferCapacity(new_capacity);
}

int FileVideoSource::bufferCapacity() const
{
  ov::thread::Lock lock(_mutex);
  return _bufferCapacity;
}

// Restarts the source's own numbering; the reader's position and _framesRead stay as they are.
void FileVideoSource::resetFrameNumber()
{
  ov::thread::Lock lock(_mutex);
  _frameCounter = -1;
}

int FileVideoSource::nextFrameNumber()
{
  ov::thread::Lock lock(_mutex);
  return ++_frameCounter;
}

void FileVideoSource::setDefaults()
{
  _frameRate.set(60, true, false);
}

int FileVideoSource::bytesPerPixel() const
{
  // Integer division drops part bytes: a code of 12 bits per pixel gives 1.
  return ov::image::bitsPerPixel(static_cast<ov::image::ImageCode>(_imageFormat.value())) / 8;
}

void FileVideoSource::notifyParameterChanged(Property::ParameterBase* parameter)
{
  // Only the proxy's change goes on: it takes the sources' locks in attachment order, and
  // this first source's is taken already.
  if (parameter == &_frameRate && _controls && _controls->proxy() == parameter)
    _controls->notifyParameterChanged(parameter);
}

void FileVideoSource::setLoop(bool loop)
{
  ov::thread::Lock lock(_mutex);
  if (loop && _readFrameNumberFromFile)
    throw Debug::FatalProgramError(
        "Fatal Error",
        "Programatic error, cannot have both flags _read_frame_number_from_file and _loop set to true",
        DEBUG_CODE_LOCATION);
  // The flag lives in the reader, so openReader has to set it again on each new one.
  _reader->setLoop(loop);
}

void FileVideoSource::setReadFrameNumberFromFile(bool on)
{
  ov::thread::Lock lock(_mutex);
  // The counterpart of the test in setLoop: whichever flag is asked for second is refused.
  if (on && _reader->loop())
    throw Debug::FatalProgramError(
        "Fatal Error",
        "Programatic error, cannot have both flags _read_frame_number_from_file and _loop set to true",
        DEBUG_CODE_LOCATION);
  _readFrameNumberFromFile = on;
}

void FileVideoSource::setReadAFAP(bool on)
{
  ov::thread::Lock lock(_mutex);
  // Unlike changeReadOnly, this restores the state it found, so a writable Frame Rate stays
  // writable.
  const bool readOnly = _frameRate.isReadOnly();
  _frameRate.setReadOnly(false);
  if (on)
    _frameRate.set(afap, true, false);
  else
    _frameRate.set(_frameRate.entryValue(nearestFrameRateEntry(_frameRate, _reader->frameRate())), true,
                   false);
  _frameRate.setReadOnly(readOnly);
}

int FileVideoSource::numFramesInSequence() const
{
  ov::thread::Lock lock(_mutex);
  return _reader->numFrames();
}

int FileVideoSource::framesRead() const
{
  ov::thread::Lock lock(_mutex);
  return _framesRead;
}

std::int64_t FileVideoSource::lastFrameNumber() const
{
  ov::thread::Lock lock(_mutex);
  return _lastFrameNumber;
}

bool FileVideoSource::endOfSequence() const
{
  ov::thread::Lock lock(_mutex);
  // Looks at the position alone, so it can be true before accessVideoFrame has returned empty or
  // sent the signal.
  return _reader->atEnd();
}

QString FileVideoSource::file() const
{
  ov::thread::Lock lock(_mutex);
  return _reader->fileName();
}

void FileVideoSource::setFile(const QString& path)
{
  FileVideoSourceTraits traits;
  {
    ov::thread::Lock lock(_mutex);
    if (path.isEmpty() || path == _reader->fileName())
      return;
    // Prefix, loop and channel carry over from the last initialize. The lock is released before
    // initialize is called, since that moves the controls and must not do so with this source
    // locked.
    traits = _traits;
  }
  traits.path = path;
  initialize(std::any(traits));
}

void FileVideoSource::setNextFrameNumber(int frame_number)
{
  ov::thread::Lock lock(_mutex);
  // Moves the reader only; unless numbers come from the file, the next frame still gets the next
  // count.
  _reader->setNextFrameNumber(frame_number);
}

void FileVideoSource::setFreeRunning(bool on)
{
  ov::thread::Lock lock(_mutex);
  // Applies from the next accessVideoFrame; a thread already in waitForStep still needs a step or
  // a stop.
  _freeRunning = on;
}

bool FileVideoSource::freeRunning() const
{
  ov::thread::Lock lock(_mutex);
  return _freeRunning;
}

void FileVideoSource::setRepeatFrame(bool on)
{
  ov::thread::Lock lock(_mutex);
  _repeatFrame = on;
}

void FileVideoSource::setControls(std::unique_ptr<FileVideoSourceControls> controls)
{
  ov::thread::Lock lock(_mutex);
  // The old controls must let go of this source before the assignment deletes them. Null is
  // accepted and leaves the source without controls.
  if (_controls)
    _controls->detachSource(this);
  _controls = std::move(controls);
  if (_controls)
    _controls->attachSource(this);
}

void FileVideoSource::setPacingClock(PacingClock clock)
{
  ov::thread::Lock lock(_mutex);
  // Both functions must be set, as readFrame calls upTime after each read, even under AFAP.
  _clock = std::move(clock);
}

VideoSourceDetectionTraits FileVideoSourceDetector::detect()
{
  // The creating function needs just an instance index; the file comes later through initialize or
  // setFile.
  return VideoSourceDetectionTraits(
      "FileVideoSource", {ov::string::String("FileVideoSource")}, VideoSourceDetectionTraits::noConnector(),
      [](int index) -> std::unique_ptr<VideoSource> { return std::make_unique<FileVideoSource>(index); },
      "No Connector", true);
}

} // namespace VideoSourcePack
