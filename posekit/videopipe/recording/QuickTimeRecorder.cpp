/*
 * Checks a client's request to record, and leaves the recording itself to a worker with its own
 * thread and state. A start settles the file name and the frame limit, then hands both to the
 * worker; pushes, stops, cancels and progress queries go straight through to it. The worker's
 * state changes come back through a directly connected slot, which turns some of them into status
 * events. The expected format and image count are guarded by _mutex and change only while the
 * worker is idle.
 */
#include "posekit/videopipe/recording/QuickTimeRecorder.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/movie/MovieFramework.h"
#include "posekit/videopipe/recording/QuickTimeRecorderWorker.h"

#include <mutex>

namespace CameraPack {

namespace {

using Worker = Private::QuickTimeRecorderWorker;

// Guards frameworkCheck, which all recorders share.
std::mutex checkLock;
std::function<bool()> frameworkCheck;

void warnQuickTimeRecorder(const QString& text)
{
  Debug::logMessage(QStringLiteral("WARNING: ") + text, DEBUG_CODE_LOCATION);
}

bool frameworkAvailable()
{
  std::function<bool()> check;
  {
    // The check is copied under the lock and called after it is released, so that a check may
    // itself call setFrameworkCheckForTesting without blocking on checkLock.
    std::lock_guard<std::mutex> lock(checkLock);
    check = frameworkCheck;
  }
  return check ? check() : ov::image::io::movie::isMovieFrameworkAvailable();
}

} // namespace

void QuickTimeRecorder::setFrameworkCheckForTesting(std::function<bool()> available)
{
  std::lock_guard<std::mutex> lock(checkLock);
  frameworkCheck = std::move(available);
}

QuickTimeRecorder::QuickTimeRecorder(const VideoFormat& expected_format, int expected_num_images_per_push)
    : _worker(std::make_unique<Worker>()), _expected_format(expected_format),
      _expected_num_images(expected_num_images_per_push)
{
  // Connected before the worker starts so that no state change is missed. The direct connection
  // runs the slot on whichever thread changes the state.
  _worker->stateChangedSignal().connect(_worker_state_slot, ov::pattern::signalslot::policy::DirectConnection());
  // Tested before the thread is started: when this throws, the destructor does not run, and so
  // nothing would cancel and stop a running worker.
  if (!frameworkAvailable())
    throw Debug::Error<SequenceRecorderInterface>("SequenceRecorderInterface", "Failed to initialize quicktime.",
                                                  DEBUG_CODE_LOCATION);
  _worker->start();
}

QuickTimeRecorder::~QuickTimeRecorder()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  _worker->cancelRecording();
  // Comes after the cancel, because the worker's thread itself discards the recording and returns
  // to idle, and before the slot is disconnected, so that the cancel's event can still go out.
  _worker->stop(1000);
  DEBUG_DESTRUCTOR_GUARD_END
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  _worker->stateChangedSignal().disconnect(_worker_state_slot);
  _status_signal.disconnectAll();
  DEBUG_DESTRUCTOR_GUARD_END
}

void QuickTimeRecorder::setExpectedFormat(const VideoFormat& expected_format)
{
  ov::thread::Lock lock(_mutex);
  // isIdle takes the worker's lock while _mutex is held, so the order is this mutex first, then
  // the worker's.
  DEBUG_PRECONDITION(isIdle() && expected_format.isValid());
  _expected_format = expected_format;
}

VideoFormat QuickTimeRecorder::expectedFormat() const
{
  ov::thread::Lock lock(_mutex);
  return _expected_format;
}

void QuickTimeRecorder::setExpectedNumImages(int expected_num_images_per_push)
{
  ov::thread::Lock lock(_mutex);
  DEBUG_PRECONDITION(isIdle() && expected_num_images_per_push > 0);
  _expected_num_images = expected_num_images_per_push;
}

bool QuickTimeRecorder::pushImages(const std::vector<std::shared_ptr<const ov::image::ImageBase>>& images)
{
  // Does not take _mutex, so a push never waits for a startRecording that is busy opening files.
  return _worker->push(images);
}

bool QuickTimeRecorder::isIdle() const
{
  return _worker->state() == Worker::IDLE;
}

bool QuickTimeRecorder::isRecording() const
{
  return _worker->state() == Worker::RECORDING;
}

bool QuickTimeRecorder::isCompressing() const
{
  return _worker->state() == Worker::COMPRESSING;
}

bool QuickTimeRecorder::waitTillIdle(int timeout_ms)
{
  return _worker->waitTillIdle(timeout_ms);
}

int QuickTimeRecorder::numFramesRecorded() const
{
  return _worker->numFramesRecorded();
}

int QuickTimeRecorder::numFramesDropped() const
{
  return _worker->numFramesDropped();
}

int QuickTimeRecorder::recordingProgress() const
{
  return _worker->recordingProgress();
}

SequenceRecorderStatusInterface::StatusSignal& QuickTimeRecorder::recordingProgressSignal()
{
  return _worker->recordingProgressSignal();
}

int QuickTimeRecorder::compressionProgress() const
{
  return _worker->compressionProgress();
}

SequenceRecorderStatusInterface::StatusSignal& QuickTimeRecorder::compressionProgressSignal()
{
  return _worker->compressionProgressSignal();
}

void QuickTimeRecorder::showRealTimeCompressionCodecPropertyPages(void*)
{
  Debug::logMessage(QStringLiteral("Property pages are not available"), DEBUG_CODE_LOCATION);
}

void QuickTimeRecorder::showRecompressionCodecPropertyPages(void*)
{
  Debug::logMessage(QStringLiteral("Property pages are not available"), DEBUG_CODE_LOCATION);
}

int QuickTimeRecorder::startRecording(const QString& output_file, QStringList& output_files, int max_frames,
                                      bool, bool recompression, bool delete_uncompressed)
{
  // Held until the return, including the worker's start, so a directly connected status slot
  // receives RecordingStarted with this mutex held.
  ov::thread::Lock lock(_mutex);
  // Cleared before the first check, so each refusal leaves the list empty.
  output_files.clear();
  if (!isIdle()) {
    warnQuickTimeRecorder(QStringLiteral("Recorder is not idle. Cannot start recording."));
    return 0;
  }
  QString output;
  if (!initOutputFile(output_file, QStringLiteral(".mov"), output, 0)) {
    warnQuickTimeRecorder(QStringLiteral("Cannot open output file. Cannot start recording."));
    return 0;
  }
  if (max_frames == 0) {
    warnQuickTimeRecorder(QStringLiteral(
        "Invalid parameter 'max_frames' - zero frames requested. Cannot start recording."));
    return 0;
  }
  // The number of pushes, each with the expected count of images, that the disk has room for.
  const int on_disk = maxFramesToDisk(output, _expected_format, _expected_num_images, false);
  if (on_disk <= 0) {
    warnQuickTimeRecorder(QStringLiteral("Low disk space"));
    return 0;
  }
  // With room for 250 frames, a request for 100 gives 100, one for 300 gives 250 with a warning,
  // and a negative one gives 250 without a warning.
  int limit = max_frames;
  if (max_frames < 0) {
    limit = on_disk;
  } else if (on_disk < max_frames) {
    warnQuickTimeRecorder(
        QStringLiteral("Not enough disk space to record requested number of frames, recording ") +
        QString::number(on_disk) + QStringLiteral(" frames instead."));
    limit = on_disk;
  }
  try {
    // Only a save failure becomes a refusal with 0; other exceptions reach the caller.
    _worker->startRecording(output, limit, _expected_format, _expected_num_images, recompression,
                            delete_uncompressed);
  } catch (const ov::exception::SaveException& error) {
    warnQuickTimeRecorder(QString::fromStdString(error.message().toStdString()));
    return 0;
  }
  output_files.append(output);
  return limit;
}

bool QuickTimeRecorder::stopRecording(int timeout_ms)
{
  return _worker->stopRecording(timeout_ms);
}

void QuickTimeRecorder::cancelRecording()
{
  _worker->cancelRecording();
}

// Maps pairs of states to events. A move into CANCELLING has none, so a cancelled recording
// reports only RecordingCancelled, once the worker is idle again. Each finished recording passes
// through COMPRESSING, so the compression events come even when no recompression was asked for.
void QuickTimeRecorder::onWorkerStateChanged(int old_state, int new_state)
{
  int event = -1;
  if (old_state == Worker::IDLE && new_state == Worker::RECORDING)
    event = RecordingStarted;
  else if (old_state == Worker::RECORDING && new_state == Worker::FINISHING)
    event = RecordingStopped;
  else if (old_state == Worker::FINISHING && new_state == Worker::COMPRESSING)
    event = CompressionStarted;
  else if (old_state == Worker::COMPRESSING && new_state == Worker::IDLE)
    event = CompressionFinished;
  else if (old_state == Worker::CANCELLING && new_state == Worker::IDLE)
    event = RecordingCancelled;
  if (event >= 0)
    _status_signal.send(event);
}

} // namespace CameraPack
