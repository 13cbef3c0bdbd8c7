#pragma once
// The stages the recording graphs write with, over the movie layer's media
// writer (FFmpeg):
// - AsfWriterFilter, "WM ASF Writer": Windows Media video (wmv1 or wmv2, the
//   codec of its profile's video subtype) and, when its profile keeps one, a
//   wmav2 sound stream, in an ASF file; its profile is an editable record of
//   its streams (video number 1, sound number 2);
// - AviMuxFilter, "AVI MUX": raw frames into an AVI file, written through
//   the File Writer stage it is joined to;
// - FileWriterFilter, "File Writer": holds the output path and the overwrite
//   mode.
// The two writers make their file when the graph runs and finish it when it
// stops; when every joined input has reached its end they post EC_COMPLETE to
// the graph's event queue, and EC_ERRORABORT when writing fails.
//
// Video inputs take the samples of the image-push source or of the movie
// source: VideoInfo RGB24 and RGB32 (rows bottom-up or, RGB32 from the push
// source, top row first), YUY2 and RGB8 (a grey palette, rows bottom-up). A
// sample over its owner's memory (a pushed picture) lets the owner go once the
// writer has read its rows. The AVI chain stores RGB as it comes (BI_RGB,
// bottom-up), YUY2 as "YUY2" and grey as "Y800" with its rows put top-down.
//
// Threading: wiring and state changes on the graph's thread; samples arrive on
// the producer's streaming thread. Each writer guards its movie with its own
// lock.

#include "posekit/videopipe/media/CodecUtils.h"
#include "posekit/videopipe/media/Filter.h"
#include "posekit/videopipe/media/Guid.h"
#include "posekit/videopipe/media/HResult.h"
#include "posekit/videopipe/media/MediaType.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::movie {
class MediaWriter;
}

namespace DirectShow {

class MediaEventQueue;

/// Overwrite an existing file (IFileSinkFilter2::SetMode).
inline constexpr std::uint32_t AM_FILE_OVERWRITE = 0x1;
/// Container subtypes of SetOutputFileName.
inline constexpr GUID MEDIASUBTYPE_Asf{
    0x3DB80F90, 0x9412, 0x11D1, {0xAD, 0xED, 0x00, 0x00, 0xF8, 0x75, 0x4B, 0x99}};
inline constexpr GUID MEDIASUBTYPE_Avi{
    0xE436EB88, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
/// 32-bit float sound samples, interleaved.
inline constexpr GUID MEDIASUBTYPE_IEEE_FLOAT{
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID FORMAT_WaveFormatEx{
    0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

#pragma pack(push, 1)
struct WAVEFORMATEX
{
  std::uint16_t wFormatTag;
  std::uint16_t nChannels;
  std::uint32_t nSamplesPerSec;
  std::uint32_t nAvgBytesPerSec;
  std::uint16_t nBlockAlign;
  std::uint16_t wBitsPerSample;
  std::uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

/// The media type of interleaved float sound.
MediaType floatAudioMediaType(int sampleRate, int channels);
/// The block of a sound type; null when it has none.
const WAVEFORMATEX* waveFormat(const MediaType& type) noexcept;

/// A stage that writes a file (IFileSinkFilter and IFileSinkFilter2): its path and mode.
/// Not synchronised: set on the graph's thread while the graph is stopped.
class FileSinkFilter
{
public:
  virtual ~FileSinkFilter() = default;
  /// E_INVALIDARG for an empty path. The type is not used.
  HRESULT SetFileName(const QString& path, const MediaType* type);
  HRESULT GetCurFile(QString& path) const;
  /// 0 or AM_FILE_OVERWRITE; E_INVALIDARG for other flags.
  HRESULT SetMode(std::uint32_t flags);
  HRESULT GetMode(std::uint32_t& flags) const;

private:
  QString _path;
  std::uint32_t _mode = 0;
};

namespace Private {

/// One stream of a Windows Media profile.
struct WMProfileStream
{
  std::uint16_t number = 0;
  /// MEDIATYPE_Video or MEDIATYPE_Audio (the stream type).
  GUID type;
  /// The video stream's media type, bit rate, quality and complexity.
  WMStreamConfig video;
  /// The sound stream's bit rate.
  std::uint32_t audioBitRate = 0;
};

/// A Windows Media profile: its streams, in order.
class WMProfile
{
public:
  /// The writer's first profile: video (number 1, WMV2 320 x 240 at 30 Hz, 1 000 000 bit/s,
  /// quality and complexity parts) and sound (number 2, 64 000 bit/s).
  static WMProfile systemProfile();

  HRESULT GetStreamCount(std::uint32_t& count) const;
  /// E_INVALIDARG when no stream has the number.
  HRESULT GetStreamByNumber(std::uint16_t number, WMProfileStream& stream) const;
  HRESULT RemoveStream(const WMProfileStream& stream);
  HRESULT RemoveStreamByNumber(std::uint16_t number);
  /// Replaces the stream of the same number; E_INVALIDARG when there is none.
  HRESULT ReconfigStream(const WMProfileStream& stream);
  const std::vector<WMProfileStream>& streams() const noexcept { return _streams; }

private:
  std::vector<WMProfileStream> _streams;
};

/// The writer's current profile and the last video and sound streams of it, walking the
/// streams by number from 1 until both kinds were seen.
/// - throws DirectShowException "Failed to get current profile: ", "Failed to get number of
///   streams: ", "Failed to get stream by number: "; the last also when there is no video.
struct ProfileStreams
{
  WMProfile profile;
  WMProfileStream video;
  WMProfileStream audio;
  bool hasAudio = false;
};
class AsfWriterFilter;
ProfileStreams readProfileStreams(const AsfWriterFilter& writer);

/// Shared by the two writers: the movie, its lock, and the end and failure events.
class MovieWriterStage : public Filter
{
public:
  /// The time of the last video frame written, in 100 ns from the start.
  std::int64_t lastFrameTime() const noexcept { return _lastFrameTime.load(); }
  /// Video frames written since the graph last ran.
  std::int64_t framesWritten() const noexcept { return _framesWritten.load(); }
  /// Where the writer posts EC_COMPLETE and EC_ERRORABORT; none by default.
  void setEventQueue(std::shared_ptr<MediaEventQueue> events);
  /// For tests: while held, the samples of the writers whose file name ends in `file_suffix`
  /// wait on arrival (their streaming threads stall, and their push queues fill); an empty
  /// suffix holds every writer. Releasing lets them through.
  static void holdForTesting(bool hold, const QString& file_suffix = QString());

  void receive(Pin& input, const std::shared_ptr<MediaSampleBuffer>& sample) override;
  void endOfStream(Pin& input) override;
  void setState(FilterState state) override;

protected:
  explicit MovieWriterStage(std::string name);
  ~MovieWriterStage() override;
  /// Makes the movie and its streams for the joined inputs (the lock held); stream indexes
  /// by pin go into _streamOf.
  virtual void openMovie() = 0;
  /// The file sink that names the movie; null when there is none.
  virtual const FileSinkFilter* fileSink() const = 0;
  /// A stream of the writer for the joined pin.
  void addVideoStream(const Pin& pin, const std::string& codec, std::int64_t bitRate,
                      bool raw);
  void addAudioStream(const Pin& pin, std::int64_t bitRate);

  std::unique_ptr<::platform::movie::MediaWriter> _writer;

private:
  struct StreamOf
  {
    const Pin* pin = nullptr;
    int index = -1;
    bool video = false;
    /// Frame interval in 100 ns of a video stream, and its last frame index.
    std::int64_t frameTime = 0;
    std::int64_t lastIndex = -1;
    bool ended = false;
  };
  void fail(const std::exception& error);
  void closeMovie();
  StreamOf* streamOf(const Pin& pin);

  std::shared_ptr<MediaEventQueue> _events;
  std::mutex _mutex;
  std::vector<StreamOf> _streams;
  bool _failed = false;
  std::atomic<std::int64_t> _lastFrameTime{0};
  std::atomic<std::int64_t> _framesWritten{0};
};

/// "WM ASF Writer": no input pins until ConfigureFilterUsingProfile, then "Video Input 01"
/// and, when the profile has sound, "Audio Input 01".
class AsfWriterFilter : public MovieWriterStage, public FileSinkFilter
{
public:
  AsfWriterFilter();
  ~AsfWriterFilter() override;

  // IConfigAsfWriter.
  HRESULT GetCurrentProfile(WMProfile& profile) const;
  /// Takes the profile and makes the input pins of its streams; E_INVALIDARG for a profile
  /// without a video stream or with a video subtype libavcodec has no encoder for;
  /// E_UNEXPECTED while the stage runs or its pins are joined.
  HRESULT ConfigureFilterUsingProfile(const WMProfile& profile);

  bool acceptsMediaType(const Pin& input, const MediaType& type) const override;

protected:
  void openMovie() override;
  const FileSinkFilter* fileSink() const override { return this; }

private:
  WMProfile _profile;
  std::shared_ptr<Pin> _videoInput;
  std::shared_ptr<Pin> _audioInput;
};

/// "AVI MUX": input "Input 01", output "AVI Out" to a File Writer.
class AviMuxFilter : public MovieWriterStage
{
public:
  AviMuxFilter();
  ~AviMuxFilter() override;
  const std::shared_ptr<Pin>& input() const noexcept { return _input; }
  const std::shared_ptr<Pin>& output() const noexcept { return _output; }
  bool acceptsMediaType(const Pin& input, const MediaType& type) const override;

protected:
  void openMovie() override;
  /// The File Writer joined to the output.
  const FileSinkFilter* fileSink() const override;

private:
  std::shared_ptr<Pin> _input;
  std::shared_ptr<Pin> _output;
};

/// "File Writer": input "in", which takes the AVI stream of an AVI MUX.
class FileWriterFilter : public Filter, public FileSinkFilter
{
public:
  FileWriterFilter();
  const std::shared_ptr<Pin>& input() const noexcept { return _input; }

private:
  std::shared_ptr<Pin> _input;
};

/// The major type of the AVI stream between AVI MUX and File Writer.
inline constexpr GUID MEDIATYPE_Stream{
    0xE436EB83, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

} // namespace Private
} // namespace DirectShow
