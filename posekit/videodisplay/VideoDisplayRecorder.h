#pragma once
// videoLib::Private::VideoDisplayRecorder: records what a video display shows
// (image, overlays, message and logo as painted) into a movie file. Every
// VideoDisplay owns one; to its clients it is an ordinary sequence recorder,
// so display recordings are started, stopped and queried like camera ones.
//
// Inside, a Windows Media recorder exists only while recording is enabled; it
// records frames of the display's size (each side a multiple of 8) at the
// recording frame rate, divided by the display processor's divisor: RGB_24U,
// or, for a recording compressed as it is written, BGRA_32U, the code of the
// painted pictures, which then reach the writer without a converted copy. The
// display pushes each picture it has painted while recording. What waits for
// the writer is bounded by bytes (setRecordingQueueBytes), and a push waits for
// room instead of dropping its picture: a slow writer slows the painting, and
// every painted picture is in the movie. A stop, a cancel or the writer's end
// ends that wait.
//
// The three signals handed out are the recorder's own, chained to the current
// Windows Media recorder's, so clients stay connected across a new one.
//
// Threading: no lock of its own; the display's recursive lock guards it. The
// waits (waitTillIdle, the codec pages, pushImages) run without it, so a stop
// from another thread ends a push that waits for room.

#include "posekit/videopipe/recording/SequenceRecorderInterface.h"

#include <cstdint>
#include <memory>

namespace CameraPack {
class DirectShowRecorder;
}

namespace videoLib {

class VideoDisplay;

namespace Private {

class VideoDisplayRecorder : public CameraPack::SequenceRecorderInterface
{
public:
  /// Recording disabled, 30 frames per second. The display is not owned.
  explicit VideoDisplayRecorder(VideoDisplay& display);
  /// Releases the signal chains, then the recorder.
  ~VideoDisplayRecorder() override;
  VideoDisplayRecorder(const VideoDisplayRecorder&) = delete;
  VideoDisplayRecorder& operator=(const VideoDisplayRecorder&) = delete;

  /// Stores the flag and makes (or releases) the Windows Media recorder.
  void setRecordingEnabled(bool enabled);
  /// Used from the next configuration on.
  /// - fatal "Precondition failure: frame_rate > 0.0f".
  void setRecordingFrameRate(float frame_rate);
  /// How many bytes of painted pictures may wait for the writer (at least one picture),
  /// used from the next start on; kDefaultQueueBytes by default.
  void setRecordingQueueBytes(std::uint64_t bytes);
  static constexpr std::uint64_t kDefaultQueueBytes = std::uint64_t(64) << 20;

  /// Ignored: the format follows the display.
  void setExpectedFormat(const CameraPack::VideoFormat&) override {}
  /// RGB_24U (BGRA_32U once a recording compressed as it is written was started), the
  /// display's width and height each lowered to a multiple of 8 (at least 8), the recording
  /// frame rate.
  CameraPack::VideoFormat expectedFormat() const override;
  /// Ignored: one picture a push.
  void setExpectedNumImages(int) override {}
  /// The recorder's answer while it records; false otherwise. Waits while the recorder's
  /// queue is full; call it without the display's lock.
  bool pushImages(const std::vector<std::shared_ptr<const ov::image::ImageBase>>& images) override;

  // Without a Windows Media recorder: idle, not recording or compressing, counts 0.
  bool isIdle() const override;
  bool isRecording() const override;
  bool isCompressing() const override;
  /// false without a recorder.
  bool waitTillIdle(int timeout_ms) override;
  StatusSignal& statusChangedSignal() override { return _status_signal; }
  int numFramesRecorded() const override;
  int numFramesDropped() const override;
  int recordingProgress() const override;
  StatusSignal& recordingProgressSignal() override { return _recording_progress_signal; }
  int compressionProgress() const override;
  StatusSignal& compressionProgressSignal() override { return _compression_progress_signal; }

  bool supportsRealTimeCompression() const override;
  bool supportsRecompression() const override;
  bool hasCodecPropertyPages() const override;
  void showRealTimeCompressionCodecPropertyPages(void* parent) override;
  void showRecompressionCodecPropertyPages(void* parent) override;

  /// Configures the recorder for the display's size now, then starts it; 0 with the warning
  /// "Display recording is disabled" while recording is disabled (or its set-up failed).
  int startRecording(const QString& output_file, QStringList& output_files, int max_frames,
                     bool real_time_compression, bool recompression,
                     bool delete_uncompressed) override;
  /// false without a recorder.
  bool stopRecording(int timeout_ms) override;
  void cancelRecording() override;

private:
  /// With the display's lock held: makes, reconfigures or releases the recorder. A program
  /// error is logged and disables recording.
  void configureRecorder(int divisor);
  std::shared_ptr<CameraPack::DirectShowRecorder> recorder() const;

  VideoDisplay& _display;
  bool _recording_enabled = false;
  float _frame_rate = 30.0f;
  /// The compression of the last recording started.
  bool _real_time_compression = false;
  std::uint64_t _queue_bytes = kDefaultQueueBytes;
  std::shared_ptr<CameraPack::DirectShowRecorder> _recorder;
  StatusSignal _recording_progress_signal;
  StatusSignal _compression_progress_signal;
  StatusSignal _status_signal;
  ov::pattern::signalslot::Slot<void(int)> _recording_progress_slot{
      this, &VideoDisplayRecorder::onRecordingProgress};
  ov::pattern::signalslot::Slot<void(int)> _compression_progress_slot{
      this, &VideoDisplayRecorder::onCompressionProgress};
  ov::pattern::signalslot::Slot<void(int)> _status_slot{this, &VideoDisplayRecorder::onStatusChanged};

  void onRecordingProgress(int percent) { _recording_progress_signal.send(percent); }
  void onCompressionProgress(int percent) { _compression_progress_signal.send(percent); }
  void onStatusChanged(int event) { _status_signal.send(event); }
};

} // namespace Private

} // namespace videoLib
