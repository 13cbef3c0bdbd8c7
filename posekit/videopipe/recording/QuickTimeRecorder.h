#pragma once
// CameraPack::QuickTimeRecorder: records the images of a camera set into one
// QuickTime movie, folder + "/" + base name + "_0.mov", with one track per
// camera placed side by side, and can recompress it to H.264 afterwards.
//
//   QuickTimeRecorder recorder(format, 2);
//   QStringList files;
//   recorder.startRecording("rec/take.avi", files, 300, false, true, false);
//   recorder.pushImages({left, right});      // only queued
//   recorder.stopRecording(5000);
//
// The pushing thread only queues; the worker thread (QuickTimeRecorderWorker)
// writes, finishes and recompresses. The queue holds the pushes that fit in
// half the free memory and drops its oldest when full, each drop counted in
// numFramesDropped. Events 0 and 1 of a client's start and stop come on the
// client's thread, the others on the worker's.
//
// Thread-safe: every operation may be called from any thread.

#include "posekit/foundation/Mutex.h"
#include "posekit/videopipe/recording/SequenceRecorderInterface.h"

#include <memory>

namespace CameraPack {

namespace Private {
class QuickTimeRecorderWorker;
}

class QuickTimeRecorder : public SequenceRecorderInterface
{
public:
  /// Starts the worker thread.
  /// - throws Debug::Error<SequenceRecorderInterface> "Failed to initialize quicktime." when
  ///   the movie framework is not available.
  QuickTimeRecorder(const VideoFormat& expected_format, int expected_num_images_per_push);
  /// Cancels (a recompression is awaited) and stops the worker.
  ~QuickTimeRecorder() override;
  QuickTimeRecorder(const QuickTimeRecorder&) = delete;
  QuickTimeRecorder& operator=(const QuickTimeRecorder&) = delete;

  void setExpectedFormat(const VideoFormat& expected_format) override;
  VideoFormat expectedFormat() const override;
  void setExpectedNumImages(int expected_num_images_per_push) override;
  /// Queues the images; false while the queue is closed (before a start, after a stop).
  /// After the frame limit pushes are still taken, but not written.
  bool pushImages(const std::vector<std::shared_ptr<const ov::image::ImageBase>>& images) override;

  bool isIdle() const override;
  bool isRecording() const override;
  bool isCompressing() const override;
  bool waitTillIdle(int timeout_ms) override;
  StatusSignal& statusChangedSignal() override { return _status_signal; }
  int numFramesRecorded() const override;
  int numFramesDropped() const override;
  int recordingProgress() const override;
  StatusSignal& recordingProgressSignal() override;
  int compressionProgress() const override;
  StatusSignal& compressionProgressSignal() override;

  bool supportsRealTimeCompression() const override { return false; }
  bool supportsRecompression() const override { return true; }
  bool hasCodecPropertyPages() const override { return false; }
  /// Both log "Property pages are not available".
  void showRealTimeCompressionCodecPropertyPages(void* parent) override;
  void showRecompressionCodecPropertyPages(void* parent) override;

  /// The real-time flag is ignored. Refusals are warnings with 0.
  int startRecording(const QString& output_file, QStringList& output_files, int max_frames,
                     bool real_time_compression, bool recompression,
                     bool delete_uncompressed) override;
  /// Waits up to the time-out for the queue to be written; whether it was. True when idle.
  bool stopRecording(int timeout_ms) override;
  /// Discards a recording (event 4) or awaits a recompression (event 3).
  void cancelRecording() override;

  /// For tests: what isMovieFrameworkAvailable answers for new recorders (an empty function
  /// restores it).
  static void setFrameworkCheckForTesting(std::function<bool()> available);

private:
  void onWorkerStateChanged(int old_state, int new_state);

  std::unique_ptr<Private::QuickTimeRecorderWorker> _worker;
  VideoFormat _expected_format;
  int _expected_num_images;
  StatusSignal _status_signal;
  ov::pattern::signalslot::Slot<void(int, int)> _worker_state_slot{this, &QuickTimeRecorder::onWorkerStateChanged};
  mutable ov::thread::Mutex _mutex;
};

} // namespace CameraPack
