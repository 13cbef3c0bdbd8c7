/*
 * Turns the samples that reach two recording stages into movie files through a MediaWriter. When
 * the graph leaves Stopped, the shared base stage checks the sink's path and mode, lets the
 * subclass's openMovie add a stream for its joined inputs, and starts the writer. receive then
 * feeds that writer, and the return to Stopped finishes it. The path, and for ASF the profile and
 * its pins, must therefore be set before the graph runs. One mutex guards the writer, the stream
 * list and the failure flag, and an error in opening or writing ends as an event instead of an
 * exception.
 */
#include "posekit/videopipe/recording/RecordingStages.h"

#include "platform/movie/MediaWriter.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/MediaEventQueue.h"
#include "posekit/videopipe/media/MediaTypeUtils.h"
#include "posekit/videopipe/media/MemAllocator.h"

#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace DirectShow {

namespace {

// The array size of 5 counts the terminator, so only four-character literals compile.
constexpr std::uint32_t fourcc(const char (&text)[5])
{
  // The first character becomes the lowest byte: "YUY2" gives 0x32595559. The cast to an unsigned
  // byte keeps a character above 127 from spreading its sign into the higher bytes.
  return std::uint32_t(std::uint8_t(text[0])) | std::uint32_t(std::uint8_t(text[1])) << 8 |
         std::uint32_t(std::uint8_t(text[2])) << 16 | std::uint32_t(std::uint8_t(text[3])) << 24;
}

/// How a video sample's rows lie: the picture's top row and the step to the next one.
struct SampleRows
{
  ::platform::movie::InputPixels pixels = ::platform::movie::InputPixels::BGR24;
  // In a bottom-up picture the top row comes last in memory. At 320 x 240 in RGB24, with rows of
  // 960 bytes, it starts at 239 * 960 = 229440 and the step is -960.
  std::ptrdiff_t topOffset = 0;
  std::ptrdiff_t step = 0;
  bool rgb = false;
};

// Fills the rows from the type's bitmap header. False means the type cannot be written, and the
// rows may then be partly filled.
bool sampleRows(const MediaType& type, SampleRows& rows)
{
  using ::platform::movie::InputPixels;
  const BITMAPINFOHEADER* header = Private::bitmapInfoHeader(type);
  // A negative height is legal and marks a top-down picture, so only zero is refused.
  if (!header || header->biWidth <= 0 || header->biHeight == 0)
    return false;
  if (type.subtype == MEDIASUBTYPE_RGB24)
    rows.pixels = InputPixels::BGR24;
  else if (type.subtype == MEDIASUBTYPE_RGB32)
    rows.pixels = InputPixels::BGRA;
  else if (type.subtype == MEDIASUBTYPE_YUY2)
    rows.pixels = InputPixels::YUYV422;
  else if (type.subtype == MEDIASUBTYPE_RGB8)
    rows.pixels = InputPixels::Gray8;
  else
    return false;
  rows.rgb = type.subtype != MEDIASUBTYPE_YUY2;
  std::vector<std::int32_t> offsets, strides;
  Private::planeLayout(*header, nullptr, offsets, strides);
  if (offsets.empty() || strides.empty())
    return false;
  rows.topOffset = offsets[0];
  rows.step = strides[0];
  return true;
}

// Both writers ask this when a pin is offered a type, so an unsupported picture is refused at the
// join and not first when the movie opens.
bool isWritableVideo(const MediaType& type)
{
  SampleRows rows;
  return type.majortype == MEDIATYPE_Video && type.formattype == FORMAT_VideoInfo &&
         sampleRows(type, rows);
}

/// A frame rate as a fraction, to the thousandth of a frame a second.
void rateFraction(REFERENCE_TIME frameTime, int& num, int& den)
{
  // A type without a frame time counts as 30 frames a second.
  const double rate = frameTime > 0 ? 1e7 / static_cast<double>(frameTime) : 30.0;
  // For a frame time of 333667 the rate is about 29.97, n is 29970, and dividing by the common
  // divisor 10 gives 2997/100. A frame time of 333333 gives 30/1.
  long long n = std::llround(rate * 1000.0);
  long long d = 1000;
  // Frame times above 2000 seconds round to zero thousandths; they fall back to 30 frames a second
  // as well.
  if (n <= 0)
    n = 30000;
  const long long g = std::gcd(n, d);
  num = static_cast<int>(n / g);
  den = static_cast<int>(d / g);
}

/// libavcodec's encoder of a Windows Media video subtype; empty when it has none.
std::string wmEncoderName(const GUID& subtype)
{
  if (subtype == MEDIASUBTYPE_WMV2)
    return "wmv2";
  if (subtype == MEDIASUBTYPE_WMV1)
    return "wmv1";
  // ConfigureFilterUsingProfile reads the empty name as a refusal, so a codec added here is
  // accepted there too.
  return {};
}

MediaType aviStreamType()
{
  MediaType type;
  type.majortype = Private::MEDIATYPE_Stream;
  type.subtype = MEDIASUBTYPE_Avi;
  return type;
}

} // namespace

// The sizes follow from 4 bytes per float: stereo at 48000 Hz gives a block of 8 bytes and 384000
// bytes a second.
MediaType floatAudioMediaType(int sampleRate, int channels)
{
  MediaType type;
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_IEEE_FLOAT;
  type.formattype = FORMAT_WaveFormatEx;
  type.bFixedSizeSamples = true;
  type.lSampleSize = static_cast<std::uint32_t>(4 * channels);
  WAVEFORMATEX wave{};
  wave.wFormatTag = 3; // WAVE_FORMAT_IEEE_FLOAT
  wave.nChannels = static_cast<std::uint16_t>(channels);
  wave.nSamplesPerSec = static_cast<std::uint32_t>(sampleRate);
  wave.nBlockAlign = static_cast<std::uint16_t>(4 * channels);
  wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
  wave.wBitsPerSample = 32;
  type.format.resize(sizeof wave);
  std::memcpy(type.format.data(), &wave, sizeof wave);
  return type;
}

const WAVEFORMATEX* waveFormat(const MediaType& type) noexcept
{
  // The size is checked before the cast, so a short format block is never read past its end.
  if (type.majortype != MEDIATYPE_Audio || type.formattype != FORMAT_WaveFormatEx ||
      type.format.size() < sizeof(WAVEFORMATEX))
    return nullptr;
  return type.formatAs<WAVEFORMATEX>();
}

HRESULT FileSinkFilter::SetFileName(const QString& path, const MediaType*)
{
  // A refused path leaves the earlier one in place.
  if (path.isEmpty())
    return E_INVALIDARG;
  _path = path;
  return S_OK;
}

HRESULT FileSinkFilter::GetCurFile(QString& path) const
{
  // The path is copied out even on failure, so the caller's string is then empty.
  path = _path;
  return _path.isEmpty() ? E_FAIL : S_OK;
}

HRESULT FileSinkFilter::SetMode(std::uint32_t flags)
{
  // Any bit besides the overwrite flag refuses the whole call, and the earlier mode stays.
  if (flags & ~AM_FILE_OVERWRITE)
    return E_INVALIDARG;
  _mode = flags;
  return S_OK;
}

HRESULT FileSinkFilter::GetMode(std::uint32_t& flags) const
{
  flags = _mode;
  return S_OK;
}

namespace Private {

// The numbers 1 and 2 leave no gap, which readProfileStreams relies on when it counts up from 1.
WMProfile WMProfile::systemProfile()
{
  WMProfile profile;
  WMProfileStream video;
  video.number = 1;
  video.type = MEDIATYPE_Video;
  video.video.mediaType = VideoMediaType(MEDIASUBTYPE_WMV2, 30.0, ov::vector::iVector2(320, 240));
  video.video.bitRate = 1000000;
  video.video.quality = 100;
  video.video.complexity = 0;
  profile._streams.push_back(video);
  WMProfileStream audio;
  audio.number = 2;
  audio.type = MEDIATYPE_Audio;
  audio.audioBitRate = 64000;
  profile._streams.push_back(audio);
  return profile;
}

HRESULT WMProfile::GetStreamCount(std::uint32_t& count) const
{
  count = static_cast<std::uint32_t>(_streams.size());
  return S_OK;
}

// The caller gets a copy. An edit reaches the profile only through ReconfigStream, and the writer
// only when that profile is handed to ConfigureFilterUsingProfile.
HRESULT WMProfile::GetStreamByNumber(std::uint16_t number, WMProfileStream& stream) const
{
  for (const WMProfileStream& s : _streams)
    if (s.number == number) {
      stream = s;
      return S_OK;
    }
  return E_INVALIDARG;
}

HRESULT WMProfile::RemoveStream(const WMProfileStream& stream)
{
  // Only the number is compared, so a copy edited in other fields still removes its stream.
  return RemoveStreamByNumber(stream.number);
}

HRESULT WMProfile::RemoveStreamByNumber(std::uint16_t number)
{
  const auto found = std::find_if(_streams.begin(), _streams.end(),
                                  [number](const WMProfileStream& s) { return s.number == number; });
  if (found == _streams.end())
    return E_INVALIDARG;
  // The remaining streams keep their numbers; nothing is renumbered.
  _streams.erase(found);
  return S_OK;
}

HRESULT WMProfile::ReconfigStream(const WMProfileStream& stream)
{
  for (WMProfileStream& s : _streams)
    if (s.number == stream.number) {
      s = stream;
      return S_OK;
    }
  return E_INVALIDARG;
}

ProfileStreams readProfileStreams(const AsfWriterFilter& writer)
{
  ProfileStreams found;
  DIRECTSHOW_CHECK(writer.GetCurrentProfile(found.profile), "Failed to get current profile: ");
  std::uint32_t count = 0;
  DIRECTSHOW_CHECK(found.profile.GetStreamCount(count), "Failed to get number of streams: ");
  bool hasVideo = false;
  // The count serves as the highest number to ask for. With sound (number 2) removed the count is
  // 1 and only number 1 is read; a gap below the count would make GetStreamByNumber fail and this
  // function throw.
  for (std::uint16_t number = 1; number <= count && !(hasVideo && found.hasAudio); ++number) {
    WMProfileStream stream;
    DIRECTSHOW_CHECK(found.profile.GetStreamByNumber(number, stream), "Failed to get stream by number: ");
    if (stream.type == MEDIATYPE_Video) {
      found.video = stream;
      hasVideo = true;
    } else if (stream.type == MEDIATYPE_Audio) {
      found.audio = stream;
      found.hasAudio = true;
    }
  }
  if (!hasVideo)
    throwDirectShowError("Failed to get stream by number: ", "no video stream", DEBUG_CODE_LOCATION);
  return found;
}

MovieWriterStage::MovieWriterStage(std::string name) : Filter(std::move(name)) {}

MovieWriterStage::~MovieWriterStage()
{
  // Finishes a movie that is still open. The subclass part is already destroyed here, so
  // closeMovie must not call openMovie or fileSink.
  closeMovie();
}

// The pointer is stored without the lock, while the streaming threads read it, so it has to be set
// before the graph runs.
void MovieWriterStage::setEventQueue(std::shared_ptr<MediaEventQueue> events)
{
  _events = std::move(events);
}

// Matches the pin by address. The result points into _streams, so it is good only while the lock
// is held and no stream is added; null means the pin got no stream when the movie was opened.
MovieWriterStage::StreamOf* MovieWriterStage::streamOf(const Pin& pin)
{
  for (StreamOf& s : _streams)
    if (s.pin == &pin)
      return &s;
  return nullptr;
}

void MovieWriterStage::addVideoStream(const Pin& pin, const std::string& codec,
                                      std::int64_t bitRate, bool raw)
{
  const MediaType& type = pin.connectionMediaType();
  SampleRows rows;
  const VIDEOINFOHEADER* info = videoInfoHeader(type);
  // Thrown inside openMovie, this reaches setState, which turns it into a failed recording.
  if (!info || !sampleRows(type, rows))
    throw std::runtime_error("video input of an unsupported type");
  ::platform::movie::VideoOutput out;
  out.codec = codec;
  out.width = info->bmiHeader.biWidth;
  // The header's height is negative for top-down pictures, but the movie needs the plain size.
  out.height = std::abs(info->bmiHeader.biHeight);
  rateFraction(info->AvgTimePerFrame, out.rateNum, out.rateDen);
  out.bitRate = bitRate;
  out.input = rows.pixels;
  if (raw) {
    // Colour goes in as stored (BI_RGB, bottom row first); YUY2 and grey by their code.
    if (type.subtype == MEDIASUBTYPE_YUY2)
      out.codecTag = fourcc("YUY2");
    else if (type.subtype == MEDIASUBTYPE_RGB8)
      out.codecTag = fourcc("Y800");
    else
      out.storedBottomUp = true;
  }
  StreamOf s;
  s.pin = &pin;
  s.video = true;
  s.index = _writer->addVideoStream(out);
  // receive divides sample times by this to get frame indexes, so it must agree with the rate
  // given to the writer. Without a frame time the rate is 30/1 and this becomes 333333.
  s.frameTime = info->AvgTimePerFrame > 0 ? info->AvgTimePerFrame
                                          : static_cast<std::int64_t>(1e7 * out.rateDen / out.rateNum);
  _streams.push_back(s);
}

// The stream keeps video at false, which sends its samples down the sound branch of receive.
void MovieWriterStage::addAudioStream(const Pin& pin, std::int64_t bitRate)
{
  const WAVEFORMATEX* wave = waveFormat(pin.connectionMediaType());
  if (!wave)
    throw std::runtime_error("sound input of an unsupported type");
  ::platform::movie::AudioOutput out;
  out.sampleRate = static_cast<int>(wave->nSamplesPerSec);
  out.channels = wave->nChannels;
  out.bitRate = bitRate;
  StreamOf s;
  s.pin = &pin;
  s.index = _writer->addAudioStream(out);
  _streams.push_back(s);
}

// Both callers hold the lock. The flag makes receive drop later samples and keeps closeMovie from
// finishing a discarded movie; the writer object itself stays until closeMovie.
void MovieWriterStage::fail(const std::exception& error)
{
  Debug::logMessage(std::string("WARNING: Movie writing failed in ") + name() + ": " + error.what(),
                    DEBUG_CODE_LOCATION);
  _failed = true;
  if (_writer)
    _writer->discard();
  if (_events)
    _events->post(MediaEvent{EC_ERRORABORT, E_FAIL, 0});
}

// Takes the lock itself, and the mutex is not recursive, so a caller must not hold it. A second
// call finds no writer and changes nothing.
void MovieWriterStage::closeMovie()
{
  std::lock_guard lock(_mutex);
  if (_writer && !_failed) {
    try {
      _writer->finish();
    } catch (const std::exception& error) {
      // Only logged, since this also runs from the destructor, where an escaping exception would
      // end the program.
      Debug::logMessage(std::string("WARNING: Movie could not be finished: ") + error.what(),
                        DEBUG_CODE_LOCATION);
    }
  }
  _writer.reset();
  _streams.clear();
}

void MovieWriterStage::setState(FilterState state)
{
  const FilterState before = this->state();
  // The movie is closed before the base stage changes state; a sample that still arrives finds no
  // writer and is dropped.
  if (state == FilterState::Stopped && before != FilterState::Stopped)
    closeMovie();
  Filter::setState(state);
  // Only leaving Stopped opens a movie. Moving between Paused and Running keeps the current one.
  if (state == FilterState::Stopped || before != FilterState::Stopped)
    return;
  std::lock_guard lock(_mutex);
  // Reset at the start of a run and not at its end, so the last frame time and the frame count can
  // still be read after a stop.
  _failed = false;
  _lastFrameTime = 0;
  _framesWritten = 0;
  _streams.clear();
  try {
    const FileSinkFilter* sink = fileSink();
    QString path;
    std::uint32_t mode = 0;
    // AviMuxFilter::openMovie uses fileSink() without a null check and depends on this one.
    if (!sink || FAILED(sink->GetCurFile(path)))
      throw std::runtime_error("no output file set");
    sink->GetMode(mode);
    // Checked before openMovie, so without the overwrite flag an existing file is not touched.
    if (!(mode & AM_FILE_OVERWRITE) && QFileInfo::exists(path))
      throw std::runtime_error("the output file exists: " + path.toStdString());
    openMovie();
    // The streams have to be added first, which openMovie has done by now.
    _writer->start();
  } catch (const std::exception& error) {
    // The state change stands even so; the client learns of the failure only from the event.
    fail(error);
  }
}

namespace {
// Shared by every writer in the process, and separate from each writer's own lock.
std::mutex holdMutex;
std::condition_variable holdChanged;
bool held = false;
QString heldSuffix;
} // namespace

void MovieWriterStage::holdForTesting(bool hold, const QString& file_suffix)
{
  {
    std::lock_guard lock(holdMutex);
    held = hold;
    heldSuffix = file_suffix;
  }
  // Wakes all waiting threads, because writers with different file names may wait on the same
  // condition and each must test its own.
  holdChanged.notify_all();
}

void MovieWriterStage::receive(Pin& input, const std::shared_ptr<MediaSampleBuffer>& sample)
{
  {
    // Waits before taking _mutex, so a held writer can still be stopped and its movie closed
    // meanwhile.
    std::unique_lock hold(holdMutex);
    if (held) {
      QString file;
      if (const FileSinkFilter* sink = fileSink())
        sink->GetCurFile(file);
      holdChanged.wait(hold, [&] { return !held || !file.endsWith(heldSuffix); });
    }
  }
  std::lock_guard lock(_mutex);
  StreamOf* s = streamOf(input);
  // Samples that come before the movie is open, after it is closed or after a failure are dropped
  // silently.
  if (!_writer || _failed || !s || !sample)
    return;
  try {
    std::uint8_t* data = nullptr;
    if (FAILED(sample->getPointer(&data)))
      throw std::runtime_error("a sample without data");
    if (s->video) {
      SampleRows rows;
      // The result needs no check: addVideoStream already refused a joined type that sampleRows
      // cannot read.
      sampleRows(input.connectionMediaType(), rows);
      std::int64_t start = 0, end = 0;
      std::int64_t index = s->lastIndex + 1;
      // The sample's time picks the frame index, but never one already used. With a frame time of
      // 333333 and last index 2, a start of 1666665 gives 5, leaving 3 and 4 out; a second sample
      // with that start gets 6. Without a time the next index is taken.
      if (sample->getTime(start, end) == S_OK && s->frameTime > 0)
        index = std::max(index, static_cast<std::int64_t>(
                                    std::llround(static_cast<double>(start) / static_cast<double>(s->frameTime))));
      // A sample over a picture's own memory lets the picture go once it is converted, before
      // the frame is coded (its painter then need not paint into a copy meanwhile).
      _writer->writeVideo(s->index, data + rows.topOffset, rows.step, index, [&] { sample->releaseOwnedMemory(); });
      // Not reached when the write throws, so the index, time and count cover only frames the
      // writer took.
      s->lastIndex = index;
      _lastFrameTime = start;
      ++_framesWritten;
    } else {
      const WAVEFORMATEX* wave = waveFormat(input.connectionMediaType());
      // One frame is a float for every channel: 4096 bytes of stereo are 512 frames. The lower
      // bound of 1 avoids a division by zero.
      const int frames = sample->actualDataLength() / (4 * std::max<int>(1, wave->nChannels));
      _writer->writeAudio(s->index, reinterpret_cast<const float*>(data), frames);
    }
  } catch (const std::exception& error) {
    // Caught here so that no write error escapes into the producer's streaming thread.
    fail(error);
  }
}

// Marks the input's stream as ended and reports completion once all streams have. The movie stays
// open until the stage is stopped.
void MovieWriterStage::endOfStream(Pin& input)
{
  bool complete = false;
  {
    std::lock_guard lock(_mutex);
    StreamOf* s = streamOf(input);
    // A repeated end is ignored, so EC_COMPLETE is posted at most once a run.
    if (!s || s->ended)
      return;
    s->ended = true;
    complete = std::all_of(_streams.begin(), _streams.end(), [](const StreamOf& x) { return x.ended; });
  }
  // Posted after the lock is released, so the queue is not entered with the movie locked.
  if (complete && _events)
    _events->post(MediaEvent{EC_COMPLETE, S_OK, 0});
}

AsfWriterFilter::AsfWriterFilter() : MovieWriterStage("WM ASF Writer"), _profile(WMProfile::systemProfile())
{
}

AsfWriterFilter::~AsfWriterFilter() = default;

HRESULT AsfWriterFilter::GetCurrentProfile(WMProfile& profile) const
{
  profile = _profile;
  return S_OK;
}

HRESULT AsfWriterFilter::ConfigureFilterUsingProfile(const WMProfile& profile)
{
  // Joined pins were accepted under the old profile, so they must be disconnected before it can
  // change.
  if (state() != FilterState::Stopped || (_videoInput && _videoInput->isConnected()) ||
      (_audioInput && _audioInput->isConnected()))
    return E_UNEXPECTED;
  const auto video = std::find_if(profile.streams().begin(), profile.streams().end(),
                                  [](const WMProfileStream& s) { return s.type == MEDIATYPE_Video; });
  // All checks come before the first change, so a refused profile leaves the old one and the pins
  // as they were.
  if (video == profile.streams().end() || wmEncoderName(video->video.mediaType.subtype()).empty())
    return E_INVALIDARG;
  const bool audio = std::any_of(profile.streams().begin(), profile.streams().end(),
                                 [](const WMProfileStream& s) { return s.type == MEDIATYPE_Audio; });
  _profile = profile;
  // Pins are made once and kept when a later profile is set, so pointers to them stay good.
  if (!_videoInput)
    _videoInput = addPin(PinDirection::Input, "Video Input 01");
  if (audio && !_audioInput) {
    MediaType any;
    any.majortype = MEDIATYPE_Audio;
    any.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    any.formattype = FORMAT_WaveFormatEx;
    _audioInput = addPin(PinDirection::Input, "Audio Input 01", {any});
  }
  return S_OK;
}

bool AsfWriterFilter::acceptsMediaType(const Pin& input, const MediaType& type) const
{
  // The picture need not match the size or rate in the profile; any writable type will do.
  if (&input == _videoInput.get())
    return isWritableVideo(type);
  if (&input == _audioInput.get()) {
    // A pin of a stream the profile no longer has takes nothing.
    const bool kept = std::any_of(_profile.streams().begin(), _profile.streams().end(),
                                  [](const WMProfileStream& s) { return s.type == MEDIATYPE_Audio; });
    return kept && waveFormat(type) != nullptr;
  }
  return false;
}

void AsfWriterFilter::openMovie()
{
  QString path;
  GetCurFile(path);
  _writer = std::make_unique<::platform::movie::MediaWriter>(path.toStdString(), "asf");
  // The profile supplies only the codec and the bit rates. Size and frame rate come from the
  // joined pin, so a 640 x 480 input is written at that size even under the 320 x 240 system
  // profile. An unjoined input gets no stream, so endOfStream does not wait for it.
  for (const WMProfileStream& s : _profile.streams()) {
    if (s.type == MEDIATYPE_Video && _videoInput && _videoInput->isConnected())
      addVideoStream(*_videoInput, wmEncoderName(s.video.mediaType.subtype()), s.video.bitRate, false);
    else if (s.type == MEDIATYPE_Audio && _audioInput && _audioInput->isConnected())
      addAudioStream(*_audioInput, s.audioBitRate);
  }
}

AviMuxFilter::AviMuxFilter() : MovieWriterStage("AVI MUX")
{
  _input = addPin(PinDirection::Input, "Input 01");
  _output = addPin(PinDirection::Output, "AVI Out", {aviStreamType()});
}

AviMuxFilter::~AviMuxFilter() = default;

bool AviMuxFilter::acceptsMediaType(const Pin& input, const MediaType& type) const
{
  return &input == _input.get() && isWritableVideo(type);
}

const FileSinkFilter* AviMuxFilter::fileSink() const
{
  // Goes from the output pin to the joined stage. An unjoined output, or a stage that is not a
  // File Writer, gives null, and setState reports that as a missing output file.
  const std::shared_ptr<Pin> peer = _output->connectedTo();
  return peer ? dynamic_cast<const FileWriterFilter*>(&peer->filter()) : nullptr;
}

void AviMuxFilter::openMovie()
{
  QString path;
  fileSink()->GetCurFile(path);
  _writer = std::make_unique<::platform::movie::MediaWriter>(path.toStdString(), "avi");
  // Raw pictures have no target bit rate, hence 0; the last argument selects the stored layout and
  // codec tags.
  if (_input->isConnected())
    addVideoStream(*_input, "rawvideo", 0, true);
}

// Does no writing of its own. AviMuxFilter finds this stage through the joined pin, reads the path
// and mode from it, and writes the file itself.
FileWriterFilter::FileWriterFilter() : Filter("File Writer")
{
  _input = addPin(PinDirection::Input, "in", {aviStreamType()});
}

} // namespace Private
} // namespace DirectShow
