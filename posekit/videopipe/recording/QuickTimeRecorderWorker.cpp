/*
 * Writes queued pushes into a movie, finishes it, optionally recompresses it, and discards it on a
 * cancel or failure. One state variable drives this: clients and the worker's thread request moves
 * through setState, and processOnce runs the step that belongs to the current state. The normal
 * path is IDLE, RECORDING, FINISHING, COMPRESSING and back to IDLE, while CANCELLING leads to IDLE
 * by way of discardRecording. Settings, frame counts and the state are guarded by _mutex, which is
 * released before signals are sent and images are written. Clients only wait for the state; the
 * thread has to be running for it to get back to IDLE.
 */
#include "posekit/videopipe/recording/QuickTimeRecorderWorker.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/Resize.h"
#include "posekit/imagetransform/MovieCompressor.h"
#include "posekit/imagetransform/MovieWriter.h"
#include "posekit/videopipe/recording/SequenceRecorderInterface.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

namespace CameraPack::Private {

namespace {

using ov::exception::SaveException;
using ov::pattern::signalslot::policy::DirectConnection;

// Guards beforeWrite, which all workers share.
std::mutex hookLock;
std::function<void()> beforeWrite;

void warnQuickTimeRecorderWorker(const QString& text)
{
  Debug::logMessage(QStringLiteral("WARNING: ") + text, DEBUG_CODE_LOCATION);
}

/// A save failure by its message, anything else by its text.
void logFailure(const std::exception& error)
{
  const auto* ours = dynamic_cast<const ov::exception::InternalException*>(&error);
  warnQuickTimeRecorderWorker(
      QString::fromStdString(ours ? ours->message().toStdString() : std::string(error.what())));
}

// The table of legal moves. It settles races between a client and the thread: when both ask for
// FINISHING, the second request is refused and sends no signal.
bool allowed(int from, int to)
{
  using W = QuickTimeRecorderWorker;
  switch (from) {
  case W::IDLE:
    return to == W::RECORDING;
  case W::RECORDING:
    return to == W::FINISHING || to == W::CANCELLING;
  case W::FINISHING:
    return to == W::COMPRESSING || to == W::CANCELLING;
  case W::COMPRESSING:
  case W::CANCELLING:
    return to == W::IDLE;
  default:
    return false;
  }
}

} // namespace

QuickTimeRecorderWorker::QuickTimeRecorderWorker()
    : Thread::CleanThread("QuickTimeRecorderWorker"),
      _queue(false, Container::ThreadFifo<Push>::kUnlimited, Container::ThreadFifo<Push>::DropOldest),
      _writer(std::make_unique<ov::image::io::movie::Writer>())
{
}

QuickTimeRecorderWorker::~QuickTimeRecorderWorker() = default;

void QuickTimeRecorderWorker::setBeforeWriteForTesting(std::function<void()> hook)
{
  std::lock_guard<std::mutex> lock(hookLock);
  beforeWrite = std::move(hook);
}

void QuickTimeRecorderWorker::startRecording(const QString& output_file, int frame_limit,
                                             const VideoFormat& format, int images_per_push,
                                             bool recompress, bool delete_uncompressed)
{
  {
    ov::thread::Lock lock(_mutex);
    DEBUG_PRECONDITION(_state == IDLE);
    _output_file = output_file;
    _uncompressed_file.clear();
    _recompress = recompress;
    _delete_uncompressed = delete_uncompressed;
    _frame_limit = frame_limit;
    _image_code = format.imageCode();
    _cols = format.width();
    _rows = format.height();
    _recording_percent = 0;
    _compression_percent = 0;
    _frames_written = 0;
    _frames_dropped = 0;
    try {
      _writer->open(ov::string::String(output_file));
      for (int i = 0; i < images_per_push; ++i) {
        ov::image::io::movie::TrackSettings track;
        track.image_code = static_cast<ov::image::ImageCode>(_image_code);
        track.cols = _cols;
        track.rows = _rows;
        // Moves track i to the right by i image widths: with 640 columns, camera 1 starts at x =
        // 640.
        track.matrix[0][2] = static_cast<double>(i) * _cols;
        _writer->newTrack(track);
      }
    } catch (const SaveException&) {
      // The state is still IDLE here, so closing the writer is enough to let a later start try
      // again.
      _writer->close();
      throw;
    }
    const auto capacity = SequenceRecorderInterface::maxFramesInMemory(format, images_per_push);
    // Sized anew at each start from the memory available for this format, and limited to 0 through
    // 2147483647 before it is narrowed to 32 bits.
    _queue.setCapacity(static_cast<std::uint32_t>(std::clamp<std::int64_t>(capacity, 0, 0x7fffffff)),
                       Container::ThreadFifo<Push>::DropOldest);
    _queue.open();
  }
  // Outside the block because setState takes _mutex itself. The queue is already open, so a client
  // that sees RECORDING can push at once.
  setState(RECORDING);
}

bool QuickTimeRecorderWorker::push(const Push& images)
{
  bool dropped = false;
  // When the queue is full the oldest push makes way, so a call can return true and still raise
  // the dropped count.
  const bool queued = _queue.push(images, _queue.fullPolicy(), std::numeric_limits<int>::max(), &dropped);
  if (dropped) {
    ov::thread::Lock lock(_mutex);
    ++_frames_dropped;
  }
  return queued;
}

bool QuickTimeRecorderWorker::stopRecording(int timeout_ms)
{
  if (state() != RECORDING)
    return true;
  // Refuses new pushes while the thread goes on taking the queued ones.
  _queue.closeInput();
  const bool emptied = _queue.waitUntilEmpty(timeout_ms);
  // Happens after a time-out too. What is left in the queue is then written by finishRecording, so
  // false means late, not lost.
  setState(FINISHING);
  return emptied;
}

void QuickTimeRecorderWorker::cancelRecording()
{
  {
    ov::thread::Lock lock(_mutex);
    // In the other states there is nothing to discard, and a running recompression is waited for.
    // The lock is released first because waitTillIdle takes it again.
    if (_state != RECORDING && _state != FINISHING) {
      lock.unlock();
      waitTillIdle(-1);
      return;
    }
  }
  // Refused if the thread has moved on to COMPRESSING since the check; the wait below then lasts
  // until that is done.
  setState(CANCELLING);
  waitTillIdle(-1);
}

bool QuickTimeRecorderWorker::waitTillIdle(int timeout_ms)
{
  // A time-out of -1 becomes 4294967295 ms, about 49.7 days, which serves as waiting without
  // limit.
  const auto limit = std::chrono::milliseconds(static_cast<std::uint32_t>(timeout_ms));
  const auto end = std::chrono::steady_clock::now() + limit;
  ov::thread::Lock lock(_mutex);
  while (_state != IDLE) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      break;
    // One wait takes at most the largest int, so a longer time is spent in several rounds. The
    // loop also covers wake-ups for states other than IDLE.
    _state_changed.timedWait(lock, static_cast<int>(std::min<std::int64_t>(left.count(), 0x7fffffff)));
  }
  return _state == IDLE;
}

int QuickTimeRecorderWorker::state() const
{
  ov::thread::Lock lock(_mutex);
  return _state;
}

int QuickTimeRecorderWorker::numFramesRecorded() const
{
  ov::thread::Lock lock(_mutex);
  return _frames_written;
}

int QuickTimeRecorderWorker::numFramesDropped() const
{
  ov::thread::Lock lock(_mutex);
  return _frames_dropped;
}

bool QuickTimeRecorderWorker::setState(int new_state)
{
  int old_state = 0;
  {
    ov::thread::Lock lock(_mutex);
    if (!allowed(_state, new_state))
      return false;
    old_state = _state;
    _state = new_state;
    _state_changed.notifyAll();
  }
  // Sent without the lock, so that a slot may query this worker. Waiters are woken earlier, so
  // waitTillIdle can return before the signal for IDLE has gone out.
  _state_changed_signal.send(old_state, new_state);
  return true;
}

void QuickTimeRecorderWorker::processOnce()
{
  switch (state()) {
  case RECORDING:
    recordQueuedFrames();
    break;
  case FINISHING:
    finishRecording();
    break;
  case COMPRESSING:
    compressRecording();
    break;
  case CANCELLING:
    discardRecording();
    break;
  default:
    // Idle is polled, so up to about 100 ms can pass before a new recording's first push is taken;
    // until then pushes stay in the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    break;
  }
}

void QuickTimeRecorderWorker::recordQueuedFrames()
{
  try {
    Push images;
    // A short wait, so that the thread neither spins nor keeps a stop waiting long.
    while (_queue.pop(images, 10)) {
      // Read after the pop, so that a cancel made during the wait is seen and the push just taken
      // is not written.
      const int now = state();
      if (now == CANCELLING)
        break;
      // A push taken just before a stop is written still: the stop's queue was empty
      // because of it.
      if (!writeFrames(images) && now == RECORDING)
        setState(FINISHING);
      // Lets go of the images before the next wait, instead of holding the last push's memory
      // until another arrives.
      images.clear();
      if (now == FINISHING)
        break;
    }
    int limit = 0;
    int written = 0;
    {
      ov::thread::Lock lock(_mutex);
      limit = _frame_limit;
      written = _frames_written;
    }
    // 150 of 300 frames give 50. The product is formed in 64 bits because an int would overflow
    // from 21474837 frames on.
    if (limit > 0)
      setRecordingPercent(static_cast<int>(static_cast<std::int64_t>(written) * 100 / limit));
  } catch (const std::exception& error) {
    logFailure(error);
    // After a write failure the file is discarded as by a cancel.
    setState(CANCELLING);
  }
}

// Writes one push, image i to track i, and returns whether more may follow. With a limit of 300
// the 300th push is written and gives false; any later one is not written and gives false as well.
bool QuickTimeRecorderWorker::writeFrames(Push& images)
{
  int expected_code = 0;
  int cols = 0;
  int rows = 0;
  {
    ov::thread::Lock lock(_mutex);
    if (_frames_written >= _frame_limit)
      return false;
    expected_code = _image_code;
    cols = _cols;
    rows = _rows;
  }
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(hookLock);
    hook = beforeWrite;
  }
  if (hook)
    hook();
  for (std::size_t i = 0; i < images.size(); ++i) {
    std::shared_ptr<const ov::image::ImageBase> image = images[i];
    // A camera without an image leaves its track without this frame; the others keep their track
    // numbers and the push still counts.
    if (!image)
      continue;
    // The size is adjusted first, in the image's own code, so that the conversion below works on
    // images of equal size.
    if (image->cols() != cols || image->rows() != rows) {
      auto resized = ov::image::ops::create::create(image->imageCode(), ov::vector::iVector2(cols, rows));
      ov::image::ops::geom::resize(*image, *resized, ov::image::ops::InterpolationMode::linear());
      image = resized;
    }
    if (image->imageCode() != expected_code) {
      auto converted = ov::image::ops::create::create(static_cast<ov::image::ImageCode>(expected_code),
                                                       ov::vector::iVector2(cols, rows));
      ov::image::ops::convert::convertImageBase(*image, *converted, ov::image::ops::convert::SCALE);
      image = converted;
    }
    _writer->writeFrame(static_cast<int>(i), *image);
  }
  ov::thread::Lock lock(_mutex);
  // Counts pushes, not images: two cameras in one push are one frame.
  ++_frames_written;
  return _frames_written < _frame_limit;
}

void QuickTimeRecorderWorker::finishRecording()
{
  try {
    std::vector<Push> left;
    // Takes whatever a timed-out stop or a reached frame limit left behind. In the latter case the
    // first writeFrames returns false and the rest is let go.
    _queue.closeAndTakeAll(left);
    for (Push& images : left)
      if (!writeFrames(images))
        break;
    // The movie has to be complete before compressRecording uses it as its source. If a cancel
    // came in meanwhile, the next move is refused and discardRecording runs instead.
    _writer->close();
    setState(COMPRESSING);
    setRecordingPercent(100);
  } catch (const std::exception& error) {
    logFailure(error);
    setState(CANCELLING);
  }
}

void QuickTimeRecorderWorker::compressRecording()
{
  QString output;
  bool recompress = false;
  bool delete_uncompressed = false;
  {
    ov::thread::Lock lock(_mutex);
    output = _output_file;
    recompress = _recompress;
    delete_uncompressed = _delete_uncompressed;
  }
  try {
    QString uncompressed;
    // Without recompression, or when the file cannot be prepared for it, the recording stays as it
    // is under the output name and the worker goes idle.
    if (recompress && initRecompressFile(output, uncompressed)) {
      {
        ov::thread::Lock lock(_mutex);
        // Noted before compressing starts, so that discardRecording can put the recording back if
        // the compressor throws.
        _uncompressed_file = uncompressed;
      }
      ov::image::io::movie::Compressor compressor;
      compressor.progress().connect(_compression_progress_slot, DirectConnection());
      compressor.compress(ov::string::String(uncompressed), ov::string::String(output));
      if (delete_uncompressed) {
        QFile::remove(uncompressed);
        ov::thread::Lock lock(_mutex);
        _uncompressed_file.clear();
      }
    }
    setState(IDLE);
  } catch (const std::exception& error) {
    logFailure(error);
    // The table lets COMPRESSING become IDLE only: the failure ends as a cancel would, the
    // move sending nothing (a move to CANCELLING is no event).
    ov::thread::Lock lock(_mutex);
    _state = CANCELLING;
    _state_changed.notifyAll();
  }
}

void QuickTimeRecorderWorker::onCompressionProgress(double fraction)
{
  // Cut to whole percent, so 0.437 gives 43, and a signal goes out only when that number changes.
  const int percent = static_cast<int>(fraction * 100.0);
  if (percent != _compression_percent.load()) {
    _compression_percent = percent;
    _compression_progress_signal.send(percent);
  }
}

void QuickTimeRecorderWorker::setRecordingPercent(int percent)
{
  if (percent != _recording_percent.load()) {
    _recording_percent = percent;
    _recording_progress_signal.send(percent);
  }
}

void QuickTimeRecorderWorker::discardRecording()
{
  _queue.close();
  try {
    // A failure here is only logged: the state must still reach IDLE, or those in waitTillIdle
    // would go on waiting.
    _writer->close();
  } catch (const std::exception& error) {
    logFailure(error);
  }
  QString output;
  QString uncompressed;
  {
    ov::thread::Lock lock(_mutex);
    output = _output_file;
    uncompressed = _uncompressed_file;
    _uncompressed_file.clear();
  }
  // The incomplete output goes first, since a kept recording is to take over this name.
  if (QFileInfo::exists(output))
    QFile::remove(output);
  // After a failed recompression the recording survives under its own name.
  if (!uncompressed.isEmpty())
    restoreUncompressedFile(uncompressed, output);
  // Comes last, because a client may start a new recording, with the same writer and file name, as
  // soon as it sees IDLE.
  setState(IDLE);
}

} // namespace CameraPack::Private
