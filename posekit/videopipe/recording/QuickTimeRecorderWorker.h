#pragma once
// CameraPack::Private::QuickTimeRecorderWorker: the thread of the QuickTime
// recorder. The pushing thread only queues pushes; this thread converts and
// writes them into one movie (a track per camera, side by side), finishes the
// movie when the recording stops, and recompresses it when asked.
//
// States: IDLE -> RECORDING (start) -> FINISHING (stop, or the frame limit)
// -> COMPRESSING (always, also without recompression) -> IDLE; RECORDING or
// FINISHING -> CANCELLING (cancel, or a save failure) -> IDLE, which removes
// the movie. Every other change is refused. stateChangedSignal (old, new) is
// sent after the state lock is released, on the thread that made the change.
//
// Threading: start, stop, cancel and the getters come from client threads,
// push from the pushing thread; the queue has its own lock, the state and
// counters the worker's mutex. No error leaves processOnce: a failure to save
// ends the recording as a cancel.

#include "posekit/cameras/VideoFormat.h"
#include "posekit/diagnostics/CleanThread.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/Signal.h"
#include "posekit/foundation/ThreadFifo.h"
#include "posekit/foundation/WaitCondition.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace ov::image {
class ImageBase;
}
namespace ov::image::io::movie {
class Writer;
}

namespace CameraPack::Private {

class QuickTimeRecorderWorker : public Thread::CleanThread
{
public:
  enum State : int { IDLE = 0, RECORDING = 1, COMPRESSING = 2, CANCELLING = 3, FINISHING = 4 };
  using Push = std::vector<std::shared_ptr<const ov::image::ImageBase>>;
  using ProgressSignal = ov::pattern::signalslot::Signal<void(int)>;
  using StateSignal = ov::pattern::signalslot::Signal<void(int, int)>;

  /// Idle, its queue closed; the thread is not started.
  QuickTimeRecorderWorker();
  ~QuickTimeRecorderWorker() override;
  QuickTimeRecorderWorker(const QuickTimeRecorderWorker&) = delete;
  QuickTimeRecorderWorker& operator=(const QuickTimeRecorderWorker&) = delete;

  /// Opens the movie with one track per image of a push, placed one image width apart, and
  /// opens the queue (its capacity the pushes that fit in half the free memory); RECORDING.
  /// - requires (fatal): "_state == IDLE";
  /// - throws SaveException when the movie cannot be made (the writer closed).
  void startRecording(const QString& output_file, int frame_limit, const VideoFormat& format,
                      int images_per_push, bool recompress, bool delete_uncompressed);
  /// Queues the push, dropping the oldest when full (counted as a dropped frame); false while
  /// the queue is closed (before a start, after a stop).
  bool push(const Push& images);
  /// Closes the queue's input, waits up to the time-out for the queue to empty, then
  /// FINISHING; whether it emptied in time. True at once when not recording.
  bool stopRecording(int timeout_ms);
  /// RECORDING or FINISHING: CANCELLING. Then waits until idle (a recompression is awaited).
  void cancelRecording();
  /// Whether idle when the wait ends; the time-out is read as unsigned (-1: no limit).
  bool waitTillIdle(int timeout_ms);

  int state() const;
  int numFramesRecorded() const;
  int numFramesDropped() const;
  int recordingProgress() const noexcept { return _recording_percent.load(); }
  int compressionProgress() const noexcept { return _compression_percent.load(); }
  ProgressSignal& recordingProgressSignal() noexcept { return _recording_progress_signal; }
  ProgressSignal& compressionProgressSignal() noexcept { return _compression_progress_signal; }
  StateSignal& stateChangedSignal() noexcept { return _state_changed_signal; }

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  /// For tests: called before every frame is written (it may throw SaveException, as a full
  /// disk would); an empty function removes it.
  static void setBeforeWriteForTesting(std::function<void()> hook);

protected:
  void main() override { processOnce(); }

private:
  void processOnce();
  bool setState(int new_state);
  void recordQueuedFrames();
  void finishRecording();
  void compressRecording();
  void discardRecording();
  bool writeFrames(Push& images);
  void onCompressionProgress(double fraction);
  void setRecordingPercent(int percent);

  Container::ThreadFifo<Push> _queue;
  std::unique_ptr<ov::image::io::movie::Writer> _writer;
  ov::pattern::signalslot::Slot<void(double)> _compression_progress_slot{
      this, &QuickTimeRecorderWorker::onCompressionProgress};
  ProgressSignal _recording_progress_signal;
  ProgressSignal _compression_progress_signal;
  StateSignal _state_changed_signal;
  ov::thread::WaitCondition _state_changed;

  int _frames_written = 0;
  int _frames_dropped = 0;
  QString _output_file;
  QString _uncompressed_file;
  int _frame_limit = 0;
  bool _recompress = false;
  bool _delete_uncompressed = false;
  int _image_code = 0;
  int _cols = 0;
  int _rows = 0;
  int _state = IDLE;
  std::atomic<int> _recording_percent{0};
  std::atomic<int> _compression_percent{0};
  mutable ov::thread::Mutex _mutex;
};

} // namespace CameraPack::Private
