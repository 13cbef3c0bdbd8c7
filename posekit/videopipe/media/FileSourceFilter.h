#pragma once
// The source stage of the file reader graph: it decodes the first video stream
// of a movie file (::platform::movie::StreamDecoder) on its own streaming thread,
// "FileReaderGraphStream", and offers one output pin of the graph's grabber
// format. Each frame is decoded straight into a buffer lent by the allocator of
// the peer's input pin (no frame-sized copy of its own), timed from the
// stream's start, and is delivered downstream on that thread. At the end of the stream (also after a decode error in the
// middle of the file) it posts EC_COMPLETE to the graph's event queue.
//
// It is also the graph's seeking interface: positions in media time (100 ns)
// or, when frame numbers are valid for the file, in frames; the capabilities,
// the duration, the current position (the time of the last frame delivered
// downstream, or the target of the last seek) and absolute seeks.
//
//   auto source = std::make_shared<FileSourceFilter>(path, graph.mediaEvents());
//   source->setOutputType(format.mediaType());
//   graph.addFilter(source, "Source Filter");
//   ... connect, then source->configureAllocator(buffers) ...
//   graph.run();
//
// Threading: wiring, state changes and seeks come from the graph's owner; the
// streaming thread decodes ahead under the stage's decoder lock, which it does
// not hold while it waits for a buffer or delivers a sample. A stop wakes a
// thread waiting for a buffer and waits for the thread to end; samples then
// still out stay valid. stopDecoding, before a stop, keeps the thread from
// decoding on while the owner makes the sample it delivers return.

#include "posekit/videopipe/media/Filter.h"
#include "posekit/videopipe/media/Guid.h"
#include "posekit/videopipe/media/HResult.h"

#include "platform/movie/StreamDecoder.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace DirectShow {

class MediaEventQueue;

/// Seeking capabilities (GetCapabilities).
inline constexpr std::uint32_t AM_SEEKING_CanSeekAbsolute = 0x1;
inline constexpr std::uint32_t AM_SEEKING_CanSeekForwards = 0x2;
inline constexpr std::uint32_t AM_SEEKING_CanSeekBackwards = 0x4;
inline constexpr std::uint32_t AM_SEEKING_CanGetCurrentPos = 0x8;
inline constexpr std::uint32_t AM_SEEKING_CanGetStopPos = 0x10;
inline constexpr std::uint32_t AM_SEEKING_CanGetDuration = 0x20;
/// Positioning flags (SetPositions).
inline constexpr std::uint32_t AM_SEEKING_NoPositioning = 0x0;
inline constexpr std::uint32_t AM_SEEKING_AbsolutePositioning = 0x1;

namespace Private {

class FileSourceFilter : public Filter
{
public:
  /// Opens the file and its decoder; one output pin "Output" without types yet.
  /// - throws ::platform::movie::MovieError as the decoder does.
  FileSourceFilter(const std::string& path, std::shared_ptr<MediaEventQueue> events);
  ~FileSourceFilter() override;

  const ::platform::movie::StreamFacts& facts() const noexcept { return _facts; }
  const std::shared_ptr<Pin>& output() const noexcept { return _output; }
  /// The type the output offers: RGB24 of the movie's size (rows as its bitmap header says).
  void setOutputType(const MediaType& type);
  /// buffers buffers of the output type's size, and the decoder's slack behind it
  /// (StreamDecoder::kRowSlack), at the peer's allocator.
  /// - returns E_UNEXPECTED when the output is not connected, else the allocator's result.
  HRESULT configureAllocator(int buffers);

  // The seeking interface.
  HRESULT GetCapabilities(std::uint32_t& capabilities) const;
  /// TIME_FORMAT_MEDIA_TIME always, TIME_FORMAT_FRAME when frame numbers are valid.
  HRESULT IsFormatSupported(const GUID& format) const;
  /// E_INVALIDARG for a format not supported; E_UNEXPECTED while not stopped.
  HRESULT SetTimeFormat(const GUID& format);
  HRESULT GetTimeFormat(GUID& format) const;
  /// E_NOTIMPL when the file stores no length.
  HRESULT GetDuration(std::int64_t& duration) const;
  HRESULT GetCurrentPosition(std::int64_t& position) const;
  /// An absolute current position in the time format; the stop position is not supported
  /// (AM_SEEKING_NoPositioning only). E_NOTIMPL for a file that cannot be sought,
  /// E_INVALIDARG for other flags or a position before the start, E_FAIL when the decoder
  /// cannot seek there.
  HRESULT SetPositions(std::int64_t current, std::uint32_t currentFlags, std::int64_t stop,
                       std::uint32_t stopFlags);
  /// E_INVALIDARG for a format not supported (a null format: the current one).
  HRESULT ConvertTimeFormat(std::int64_t& target, const GUID* targetFormat, std::int64_t source,
                            const GUID* sourceFormat) const;

  void setState(FilterState state) override;
  /// No frame is decoded after this returns, until the next run: the streaming thread delivers
  /// the frame it has (if any), then waits for the stop. Frames the thread would decode while
  /// its samples find no taker would be lost from the stream.
  void stopDecoding();

private:
  class StreamThread;
  /// One pass of the streaming thread.
  void stream();
  bool decodeInto(MediaSampleBuffer& buffer, std::int64_t& start, std::uint64_t& seeks);
  /// Where the buffer's top row of a frame of the output type lies, and the step to the next
  /// row; null when the type is not of the stream's size or the rows and the decoder's slack
  /// do not fit in the buffer.
  std::uint8_t* frameRows(MediaSampleBuffer& buffer, std::ptrdiff_t& step) const;
  void stopStreaming();
  bool framesSupported() const noexcept { return _framesValid; }
  /// Media time of frame f and back.
  std::int64_t frameToTime(std::int64_t frame) const noexcept;
  std::int64_t timeToFrame(std::int64_t time) const noexcept;

  ::platform::movie::StreamDecoder _decoder;
  const ::platform::movie::StreamFacts _facts;
  const bool _framesValid;
  const std::int64_t _frameCount;
  std::shared_ptr<MediaEventQueue> _events;
  std::shared_ptr<Pin> _output;

  // Guards the decoder and what follows.
  mutable std::mutex _mutex;
  std::condition_variable _wake;
  GUID _timeFormat = TIME_FORMAT_MEDIA_TIME;
  /// Media time of the last frame delivered downstream, or of the last seek.
  std::int64_t _position = 0;
  /// Frames decoded before this time are skipped (the run-up to a seek target).
  double _skipBefore = -1.0;
  bool _ended = false;
  /// Set by stopDecoding, cleared by a run.
  bool _decodingStopped = false;
  /// Counts the seeks, so that a frame decoded before one is not taken for one after it.
  std::uint64_t _seeks = 0;
  std::unique_ptr<StreamThread> _thread;
};

} // namespace Private
} // namespace DirectShow
