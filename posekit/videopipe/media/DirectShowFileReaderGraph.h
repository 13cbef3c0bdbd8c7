#pragma once
// DirectShow::Private::DirectShowFileReaderGraph: plays one movie file (any
// container FFmpeg reads, its first video stream) through a graph of three
// stages, "Source Filter" (FileSourceFilter) -> "Sample Grabber" -> "NULL
// Renderer", and sends every decoded frame, as a 24-bit bitmap of the movie's
// size, through mediaSampleSignal. Positions go by frame number when the file
// allows it (FileReaderTiming.h); otherwise the graph plays with the frame
// count and current frame at UNKNOWN_FRAMES.
//
//   DirectShowFileReaderGraph graph(path, false, 3);
//   graph.mediaSampleSignal().connect(slot, DirectConnection());
//   graph.start();
//   graph.seekFrame(50);
//
// There is no reference clock: the streaming thread decodes as fast as the
// slots take the frames. There is no video window either.
//
// Threading: the owner's threads call every operation; all of them but format,
// mediaSampleSignal, canSeekFrames and getCurrentPos hold the graph's
// recursive mutex. handleMediaSample runs on the source's streaming thread
// ("FileReaderGraphStream") without the mutex, and so do the slots of
// mediaSampleSignal: while they run, the sample's buffer stays lent, and the
// flag sent with it says when it is the last free one. Those slots must not call
// the graph's locked operations. handleGraphComplete runs on the events
// handler's thread ("DirectShowEventsHandler0") and takes no lock.

#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/Signal.h"
#include "posekit/videopipe/media/FileReaderTiming.h"
#include "posekit/videopipe/media/Guid.h"
#include "posekit/videopipe/media/MediaSample.h"
#include "posekit/videopipe/media/VideoMediaType.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace DirectShow {
class FilterGraph;
class SampleGrabber;
} // namespace DirectShow

namespace DirectShow::Private {

class DirectShowEventsHandler;
class FileSourceFilter;
class SampleCallback;

class DirectShowFileReaderGraph
{
public:
  static constexpr int UNKNOWN_FRAMES = -1;
  using MediaSampleSignal = ov::pattern::signalslot::Signal<void(std::shared_ptr<MediaSample>, bool)>;

  /// Builds the graph, stopped at the first frame. show_video true is logged and played as
  /// false (there is no video window).
  /// - throws Debug::FatalProgramError "!source_filepath.isEmpty()", "!source_filepath.isNull()",
  ///   "QFile::exists(source_filepath)";
  /// - throws DirectShowException "Failed to locate appropriate source filter for file -
  ///   unknown file type: " (E_FAIL) for a file without a video stream FFmpeg can decode (its
  ///   reason is logged), and the other building errors of the stages.
  DirectShowFileReaderGraph(const QString& source_filepath, bool show_video, int buffer_capacity);
  /// Stops the graph and its events handler; errors are logged.
  ~DirectShowFileReaderGraph();
  DirectShowFileReaderGraph(const DirectShowFileReaderGraph&) = delete;
  DirectShowFileReaderGraph& operator=(const DirectShowFileReaderGraph&) = delete;

  bool isStopped() const;
  bool isRunning() const;
  bool isAtEnd() const;
  int bufferCapacity() const;
  /// Resizes the sample buffers (at least 1) when capacity differs from the recorded one.
  /// - requires: "isStopped()".
  void setBufferCapacity(int capacity);
  /// RGB24 at the movie's rate and size, bottom-up.
  const VideoMediaType& format() const noexcept { return _format; }
  const QString& fileName() const noexcept { return _source_filepath; }
  int numFrames() const;
  double duration() const noexcept { return _duration; }
  MediaSampleSignal& mediaSampleSignal() noexcept { return *_mediaSampleSignal; }

  bool canSeekFrames() const;
  /// Refreshed from the graph's position while running; UNKNOWN_FRAMES without frame numbers.
  int currentFrame();
  /// The position in the graph's time format; 0 when it cannot tell.
  std::int64_t getCurrentPos() const;

  /// - throws DirectShowException "Failed to run graph for file: ", "Graph failed to change
  ///   state in file: ".
  void start();
  /// - throws DirectShowException "Failed to stop graph for file: ", "Graph failed to change
  ///   state in file: ".
  void stop();
  /// Before a stop whose slots refuse the samples meanwhile: the source decodes no further
  /// frame until the next start (the one it is delivering still comes), so that the stream
  /// goes on after that start where it stood.
  void stopDecoding();
  /// Back to the first frame, in any state.
  /// - throws DirectShowException "Failed to seek to frame number: 0" when the file cannot be
  ///   sought there; the graph then stays where it stood (at its end, too).
  void rewind();
  /// The frame reached (the frame normalised as normalisedFrame does), or -1 when the file
  /// cannot be sought by frames or the seek failed (logged). Never throws a DirectShow error.
  int seekFrame(int frame);

  /// The sample callback's slot; on the streaming thread.
  void handleMediaSample(std::shared_ptr<MediaSample> sample, bool deep_copy_needed);
  /// The events handler's slot: the stream is complete. Takes no lock.
  void handleGraphComplete();

private:
  int toFrameNumber(std::int64_t position) const;
  void updateState();
  /// After a run or stop: S_FALSE reads the state, a failure throws failure, else reached.
  void settleState(std::int32_t hr, const char* failure, int reached);
  void updateCurrentFrame();
  bool setPlaybackRate(double rate);
  void startEventsHandler();
  void build(bool show_video);
  void release();

  const QString _source_filepath;
  int _bufferCapacity;
  double _duration = 0.0;
  int _num_frames = UNKNOWN_FRAMES;
  int _current_frame = UNKNOWN_FRAMES;
  FileSampleFilter _samples;
  bool _atEnd = false;
  /// The complete event came since the last start, rewind or seek (set on the events
  /// handler's thread).
  std::atomic<bool> _completed{false};
  int _state = 0;
  std::uint32_t _capabilities = 0;
  GUID _timeFormat{};
  bool _frame_numbers_valid = false;
  double _playbackRate = 0.0;
  VideoMediaType _format;

  std::unique_ptr<FilterGraph> _graph;
  std::shared_ptr<FileSourceFilter> _source;
  std::shared_ptr<SampleGrabber> _grabber;
  std::shared_ptr<SampleCallback> _callback;
  std::unique_ptr<DirectShowEventsHandler> _eventsHandler;
  std::unique_ptr<MediaSampleSignal> _mediaSampleSignal;
  std::unique_ptr<ov::pattern::signalslot::Slot<void()>> _completeSlot;
  std::unique_ptr<ov::pattern::signalslot::Slot<void(std::shared_ptr<MediaSample>, bool)>> _sampleSlot;
  mutable ov::thread::Mutex _mutex;
};

} // namespace DirectShow::Private
