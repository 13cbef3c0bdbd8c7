#pragma once
// DirectShow::Private::MovieSourceFilter: the source stage of the compression
// graph. It decodes a movie file that FFmpeg reads (the first video stream,
// through ::platform::movie::StreamDecoder, and the first sound stream when
// there is one) on its own streaming thread, "MovieSourceStream", and delivers
// the video as 24-bit bitmaps of the movie's size (rows bottom-up) on its pin
// "Video", each stamped with its time, and the sound as interleaved float
// samples on its pin "Audio", up to the time of each frame. At the end it
// tells both peers that the stream has ended.
//
//   auto source = std::make_shared<MovieSourceFilter>(path);
//   graph.addFilter(source, "Source Filter");
//   ... connect, then source->configureAllocator(2) ...
//   graph.run();
//
// What the file says is outside input; the decoders' bounds hold (sides 1 to
// 16384, libavcodec's pixel limit).
//
// Threading: wiring and state changes on the graph's thread; the streaming
// thread delivers without holding a lock of the stage.

#include "posekit/videopipe/media/Filter.h"
#include "posekit/videopipe/media/HResult.h"
#include "posekit/videopipe/media/VideoMediaType.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::movie {
class AudioStreamDecoder;
class StreamDecoder;
} // namespace platform::movie

namespace DirectShow::Private {

class MovieSourceFilter : public Filter
{
public:
  /// Opens the file's decoders.
  /// - throws ::platform::movie::MovieError when the file has no video stream FFmpeg decodes.
  explicit MovieSourceFilter(const std::string& path);
  ~MovieSourceFilter() override;

  const std::shared_ptr<Pin>& video() const noexcept { return _video; }
  /// Null when the file has no sound stream that decodes.
  const std::shared_ptr<Pin>& audio() const noexcept { return _audio; }
  const VideoMediaType& videoFormat() const noexcept { return _format; }
  /// buffers video buffers at the video peer's allocator; E_UNEXPECTED when not connected.
  HRESULT configureAllocator(int buffers);
  /// The length in 100 ns; E_NOTIMPL when the file says none.
  HRESULT GetDuration(std::int64_t& duration) const;

  void setState(FilterState state) override;

  /// For tests: each frame waits this long before it is delivered, so that a run lasts.
  static void setFrameDelayForTesting(int milliseconds);

private:
  class StreamThread;
  /// One frame and the sound up to it; false at the end of the stream.
  bool streamOnce();
  void deliverAudioUntil(double seconds);
  void stopStreaming();

  std::unique_ptr<::platform::movie::StreamDecoder> _decoder;
  std::unique_ptr<::platform::movie::AudioStreamDecoder> _sound;
  VideoMediaType _format;
  double _duration = 0.0;
  std::shared_ptr<Pin> _video;
  std::shared_ptr<Pin> _audio;
  /// Seconds of sound delivered so far.
  double _soundTime = 0.0;
  bool _soundEnded = false;
  std::atomic<bool> _stopping{false};
  std::unique_ptr<StreamThread> _thread;
};

} // namespace DirectShow::Private
