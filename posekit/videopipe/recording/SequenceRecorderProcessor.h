#pragma once
// VideoPipePack::SequenceRecorderProcessor: records the camera images that
// pass through a video pipe into movie files. It owns one recorder, made on
// first need by its recording method (0: DirectShowRecorder, one file per
// camera; 1: QuickTimeRecorder, one movie with a track per camera), and
// pushes it the images its selection policy picks from every item while
// recording. Towards its users it is a recorder client itself, so status can
// be asked, and recordings started and stopped, before any recorder exists.
//
//   SequenceRecorderProcessor recorder(pipe, 0);
//   QStringList files;
//   recorder.startRecording("rec/take.avi", files, -1, false, false, false);
//   ...
//   recorder.stopRecording(2147483647);
//
// The recorder is made with camera 0's current format at the pipe's end-point
// rate, so not before that rate is known.
//
// Threading: every operation takes the processor's recursive lock, the pipe
// thread's processVideoData among them, so the recorder is never made,
// replaced or deleted while a push runs. The recorder's signals are sent on
// again on the thread that raises them.

#include "posekit/foundation/Mutex.h"
#include "posekit/videopipe/VideoProcessor.h"
#include "posekit/videopipe/recording/SequenceRecorderInterface.h"

#include <memory>

namespace VideoPipePack {

class ImageSelectionPolicy;

class SequenceRecorderProcessor : public VideoProcessor, public CameraPack::SequenceRecorderClientInterface
{
public:
  enum RecordingMethod : int { DIRECTSHOW = 0, QUICKTIME = 1 };

  /// Name "SequenceRecorderProcessor", the raw image selection, no recorder.
  SequenceRecorderProcessor(VideoPipeInterface& pipe, int recording_method);
  /// Cancels what still runs ("SequenceRecorderProcessor destructor called when still
  /// recording."), then deletes the recorder; errors are logged.
  ~SequenceRecorderProcessor() override;

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  /// Stores the method (any int; the next recorder made checks it) and drops the recorder.
  /// - requires (fatal): "_sequence_recorder.get() == 0 || _sequence_recorder->isIdle()".
  void setRecordingMethod(int recording_method);
  int recordingMethod() const;

  // Without a recorder: idle, not recording or compressing, every count 0; none is made.
  bool isIdle() const override;
  bool isRecording() const override;
  bool isCompressing() const override;
  bool waitTillIdle(int timeout_ms) override;
  StatusSignal& statusChangedSignal() override { return _status_signal; }
  int numFramesRecorded() const override;
  int numFramesDropped() const override;
  int recordingProgress() const override;
  StatusSignal& recordingProgressSignal() override { return _recording_progress_signal; }
  int compressionProgress() const override;
  StatusSignal& compressionProgressSignal() override { return _compression_progress_signal; }

  // The recorder's answers, made first; false (nothing shown) when none can be made.
  bool supportsRealTimeCompression() const override;
  bool supportsRecompression() const override;
  bool hasCodecPropertyPages() const override;
  void showRealTimeCompressionCodecPropertyPages(void* parent) override;
  void showRecompressionCodecPropertyPages(void* parent) override;

  /// Makes the recorder when needed, gives it camera 0's format at the end-point rate and the
  /// images per push, and starts it; a started recording makes the processor active. 0 with a
  /// warning when the recorder is busy ("Recorder is not idle. Cannot start recording.") or
  /// cannot be made.
  int startRecording(const QString& output_file, QStringList& output_files, int max_frames,
                     bool real_time_compression, bool recompression,
                     bool delete_uncompressed) override;
  /// Makes the processor inactive; the recorder's answer, false without one.
  bool stopRecording(int timeout_ms) override;
  void cancelRecording() override;

protected:
  /// While the recorder records: pushes it the selected images (a refusal is its own count).
  Item processVideoData(const Item& item) override;

private:
  /// Makes the recorder when there is none; whether there is one. Failures are logged. The
  /// lock is held.
  bool lazyCreateRecorderNoLock() const;
  int imagesPerPush() const;
  /// Camera 0's current format at the end-point rate.
  CameraPack::VideoFormat recordingFormat() const;
  void onRecordingProgress(int percent) { _recording_progress_signal.send(percent); }
  void onCompressionProgress(int percent) { _compression_progress_signal.send(percent); }
  void onStatusChanged(int event) { _status_signal.send(event); }

  int _recording_method = DIRECTSHOW;
  std::shared_ptr<ImageSelectionPolicy> _selection_policy;
  // Made on first need, also by the const queries of the codec.
  mutable std::unique_ptr<CameraPack::SequenceRecorderInterface> _sequence_recorder;
  StatusSignal _recording_progress_signal;
  StatusSignal _compression_progress_signal;
  StatusSignal _status_signal;
  mutable ov::pattern::signalslot::Slot<void(int)> _recording_progress_slot{
      this, &SequenceRecorderProcessor::onRecordingProgress};
  mutable ov::pattern::signalslot::Slot<void(int)> _compression_progress_slot{
      this, &SequenceRecorderProcessor::onCompressionProgress};
  mutable ov::pattern::signalslot::Slot<void(int)> _status_slot{this, &SequenceRecorderProcessor::onStatusChanged};
  mutable ov::thread::Mutex _mutex;
};

} // namespace VideoPipePack
