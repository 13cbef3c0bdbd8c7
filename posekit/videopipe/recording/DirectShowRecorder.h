#pragma once
// CameraPack::DirectShowRecorder: records the images of a camera set as one
// movie file per camera ("_0", "_1"... before ".wmv" when there are several),
// through one capture graph per camera. With real-time compression the graphs
// write Windows Media video in ASF; without it raw frames in AVI, which the
// recorder can recompress into Windows Media files once the recording stops.
//
//   DirectShowRecorder recorder(format, 2);
//   QStringList files;
//   recorder.startRecording("rec/take.avi", files, 300, false, true, true);
//   recorder.pushImages({left, right});      // the pipe's thread, per frame
//   recorder.stopRecording(2147483647);      // recompression runs afterwards
//
// Commands (the stop at the frame limit, the recompression) run one at a time
// on a command thread of the FIFO connections, never on the caller's: event 1
// of a recording stopped by its limit, and events 2 and 3, come from there.
//
// Threading: every operation may be called from any thread and holds the
// recorder's recursive mutex, except where it waits: a push hands its images
// to the graphs without it (each waiting for room as setQueueLimit says: at most
// a second unless told otherwise; a stop or a graph's end ends the wait), and the
// recompression of a file runs without it, so status, stop and cancel answer
// meanwhile. Signals are sent with the mutex held. One thread pushes.

#include "posekit/foundation/Mutex.h"
#include "posekit/videopipe/recording/SequenceRecorderInterface.h"

#include <cstdint>
#include <memory>

namespace DirectShow::Private {
class DirectShowCaptureGraph;
class DirectShowCompressionGraph;
} // namespace DirectShow::Private

namespace CameraPack {

class DirectShowRecorder : public SequenceRecorderInterface
{
public:
  /// How long a push waits for room in a graph's queue before the frame counts as dropped.
  static constexpr int kPushTimeoutMs = 1000;
  /// How long a stop waits for each graph to write what it holds.
  static constexpr int kStopTimeoutMs = 10000;
  /// No limit of bytes: each graph's queue holds what half the available memory holds.
  static constexpr std::uint64_t kNoQueueLimit = ~std::uint64_t(0);

  /// - requires (fatal): "expected_format.isValid()", "expected_num_images_per_frame > 0".
  DirectShowRecorder(const VideoFormat& expected_format, int expected_num_images_per_frame);
  /// Cancels what runs (deleting its files) and waits for a running command to end.
  ~DirectShowRecorder() override;
  DirectShowRecorder(const DirectShowRecorder&) = delete;
  DirectShowRecorder& operator=(const DirectShowRecorder&) = delete;

  void setExpectedFormat(const VideoFormat& expected_format) override;
  VideoFormat expectedFormat() const override;
  void setExpectedNumImages(int expected_num_images) override;
  /// From the next start on: each graph's queue holds at most limit_bytes of images of the
  /// expected format (at least one image, never more than maxFramesInMemory), and a push
  /// waits up to push_timeout_ms for room before its frame counts as dropped (negative:
  /// until there is room or the recording stops or its graph ends, so nothing is dropped).
  /// Default: kNoQueueLimit, kPushTimeoutMs.
  void setQueueLimit(std::uint64_t limit_bytes, int push_timeout_ms);
  /// false when not recording, at the frame limit, for an empty list or handle, when a graph
  /// does not run, and when a graph refused its image (one dropped frame; the other graphs
  /// still get theirs). The push that reaches the limit asks the command thread to stop.
  bool pushImages(const std::vector<std::shared_ptr<const ov::image::ImageBase>>& images) override;

  bool isIdle() const override;
  bool isRecording() const override;
  bool isCompressing() const override;
  /// Polls every 100 ms; the time-out is read as unsigned (-1: practically no limit).
  bool waitTillIdle(int timeout_ms) override;
  StatusSignal& statusChangedSignal() override { return _status_signal; }
  int numFramesRecorded() const override;
  int numFramesDropped() const override;
  int recordingProgress() const override;
  StatusSignal& recordingProgressSignal() override { return _recording_progress_signal; }
  int compressionProgress() const override;
  StatusSignal& compressionProgressSignal() override { return _compression_progress_signal; }

  bool supportsRealTimeCompression() const override { return true; }
  bool supportsRecompression() const override { return true; }
  /// No codec here has property pages: the two show operations show nothing.
  bool hasCodecPropertyPages() const override { return false; }
  void showRealTimeCompressionCodecPropertyPages(void* parent) override;
  void showRecompressionCodecPropertyPages(void* parent) override;

  /// Refusals are warnings with 0: not idle, no name, zero frames, an output name that
  /// cannot be prepared, "Low disk space" (before any graph or file is made), a graph that
  /// cannot be built or started.
  int startRecording(const QString& output_file, QStringList& output_files, int max_frames,
                     bool real_time_compression, bool recompression,
                     bool delete_uncompressed) override;
  /// Stops every graph (waiting up to 10 s each for its queue), event 1; false, with the
  /// warning "Timeout trying to stop recording", when one did not stop, which also skips
  /// the recompression. With recompression the files are moved aside and the command
  /// thread recompresses them; when that cannot be prepared the files are moved back and
  /// event 4 follows. The time-out is not used.
  bool stopRecording(int timeout_ms) override;
  /// A recording: its graphs stopped, its files deleted, event 4. A recompression: aborted,
  /// event 4 (the command thread then deletes both copies). Idle: nothing.
  void cancelRecording() override;

private:
  using GraphList = std::vector<std::shared_ptr<DirectShow::Private::DirectShowCaptureGraph>>;

  void onCommand(int command);
  void onCompressionProgress(double fraction);
  void runCompression();
  void showCodecPropertyPages();
  /// Renames the first `count` uncompressed copies back to their output names, each with a
  /// warning that names it.
  void restoreUncompressed(int count);
  /// Deletes the outputs of the set and their uncompressed copies.
  void removeCopies();

  StatusSignal _recording_progress_signal;
  StatusSignal _compression_progress_signal;
  StatusSignal _status_signal;
  ov::pattern::signalslot::Signal<void(int)> _command_signal;
  ov::pattern::signalslot::Slot<void(double)> _compression_progress_slot{
      this, &DirectShowRecorder::onCompressionProgress};
  ov::pattern::signalslot::Slot<void(int)> _command_slot{this, &DirectShowRecorder::onCommand};

  bool _recording = false;
  bool _compressing = false;
  // runCompression is between its start and its end (with or without the mutex).
  bool _compression_running = false;
  VideoFormat _expected_format;
  int _expected_num_images;
  bool _real_time_compression = false;
  bool _recompression = false;
  bool _delete_uncompressed = false;
  QStringList _output_filenames;
  QStringList _uncompressed_filenames;
  int _frame_limit = 0;
  int _frames_recorded = 0;
  int _frames_dropped = 0;
  std::uint64_t _queue_limit_bytes = kNoQueueLimit;
  int _push_timeout_ms = kPushTimeoutMs;
  int _recording_percent = 0;
  int _compression_index = 0;
  int _compression_percent = 0;
  GraphList _capture_graphs;
  std::shared_ptr<DirectShow::Private::DirectShowCompressionGraph> _compression_graph;
  mutable ov::thread::Mutex _mutex;
};

} // namespace CameraPack
