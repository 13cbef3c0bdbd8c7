/*
 * Turns pushed sets of camera images into one movie file per camera, then optionally recompresses
 * those files. A start checks its arguments, the disk and memory, builds one capture graph per
 * camera and only then commits the recorder's state; each push fans one image out to each graph
 * and counts the set as a frame. Reaching the frame limit or stopping with recompression posts a
 * command, which the command slot turns into a stop or a compression run. The two flags _recording
 * and _compressing, guarded by the recursive mutex, decide what each operation may do, and
 * clearing one of them is how a cancel reaches work that runs without the lock.
 */
#include "posekit/videopipe/recording/DirectShowRecorder.h"

#include "posekit/diagnostics/FifoConnection.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/image/ImageBase.h"
#include "posekit/videopipe/recording/DirectShowCaptureGraph.h"
#include "posekit/videopipe/recording/DirectShowCompressionGraph.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>
#include <utility>

namespace CameraPack {

namespace {

using DirectShow::Private::DirectShowCaptureGraph;
using DirectShow::Private::DirectShowCompressionGraph;
using ov::pattern::signalslot::policy::DirectConnection;

// Serves both as a practically endless time-out and as the ceiling that keeps a 64-bit frame count
// within an int.
constexpr int kForever = std::numeric_limits<int>::max();
// The command signal's values.
constexpr int kStopCommand = 0;
constexpr int kCompressCommand = 1;

void warnDirectShowRecorder(const QString& text)
{
  Debug::logMessage(QStringLiteral("WARNING: ") + text, DEBUG_CODE_LOCATION);
}

/// Deletes the file when it exists; whether none is left.
bool removeFile(const QString& name)
{
  // A file that was never made counts as removed, so clean-up code can call this for names whose
  // files may not exist.
  return !QFileInfo::exists(name) || QFile::remove(name);
}

} // namespace

DirectShowRecorder::DirectShowRecorder(const VideoFormat& expected_format, int expected_num_images_per_frame)
    : _expected_format(expected_format), _expected_num_images(expected_num_images_per_frame)
{
  DEBUG_PRECONDITION(expected_format.isValid());
  DEBUG_PRECONDITION(expected_num_images_per_frame > 0);
  // Connected through a FIFO so that a sender, which may hold the mutex, only queues the command
  // and does not run a stop or a recompression itself.
  _command_signal.connect(_command_slot, Pattern::FifoConnection(0, 100));
  // Made up front because cancelRecording and runCompression use the pointer without a null check;
  // runCompression replaces it after each run.
  _compression_graph = std::make_shared<DirectShowCompressionGraph>();
}

// The order matters: the cancel makes a running command end early, the first disconnect waits for
// it, and only then are the signals it may still send disconnected and the members destroyed.
DirectShowRecorder::~DirectShowRecorder()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  cancelRecording();
  // Ending the command connection waits for a command that runs: an aborted
  // recompression returns within about a second.
  _command_signal.disconnect(_command_slot);
  _recording_progress_signal.disconnectAll();
  _compression_progress_signal.disconnectAll();
  _status_signal.disconnectAll();
  _command_signal.disconnectAll();
  DEBUG_DESTRUCTOR_GUARD_END
}

void DirectShowRecorder::setExpectedFormat(const VideoFormat& expected_format)
{
  ov::thread::Lock lock(_mutex);
  // isIdle locks the mutex again while it is held here, which works only because the mutex is
  // recursive.
  DEBUG_PRECONDITION(isIdle());
  DEBUG_PRECONDITION(expected_format.isValid());
  _expected_format = expected_format;
}

VideoFormat DirectShowRecorder::expectedFormat() const
{
  ov::thread::Lock lock(_mutex);
  return _expected_format;
}

void DirectShowRecorder::setExpectedNumImages(int expected_num_images)
{
  ov::thread::Lock lock(_mutex);
  DEBUG_PRECONDITION(isIdle());
  DEBUG_PRECONDITION(expected_num_images > 0);
  _expected_num_images = expected_num_images;
}

// The byte limit is read only by startRecording, when queues are sized, while each push reads the
// time-out afresh.
void DirectShowRecorder::setQueueLimit(std::uint64_t limit_bytes, int push_timeout_ms)
{
  ov::thread::Lock lock(_mutex);
  _queue_limit_bytes = limit_bytes;
  _push_timeout_ms = push_timeout_ms;
}

// Works in three steps: check and copy the state under the mutex, hand out the images without it,
// then lock again to count the frame if the same recording still runs.
bool DirectShowRecorder::pushImages(const std::vector<std::shared_ptr<const ov::image::ImageBase>>& images)
{
  GraphList graphs;
  int limit = 0;
  int timeout_ms = kPushTimeoutMs;
  {
    ov::thread::Lock lock(_mutex);
    // The percentage test refuses pushes that arrive after the limit was reached but before the
    // command thread has carried out the stop.
    if (!_recording || _recording_percent >= 100 || _capture_graphs.empty() || images.empty())
      return false;
    // Checked for the whole set first, so a null image never leaves some graphs one frame ahead of
    // the others.
    if (std::any_of(images.begin(), images.end(), [](const auto& image) { return !image; }))
      return false;
    for (const auto& graph : _capture_graphs)
      if (!graph->isRunning())
        return false;
    // The copied shared pointers keep the graphs alive through the pushes below, even if a stop
    // empties the member list meanwhile.
    graphs = _capture_graphs;
    limit = _frame_limit;
    timeout_ms = _push_timeout_ms;
  }

  // Without the mutex: a graph waits here for room in its queue; a stop closes the queue,
  // which ends the wait.
  bool dropped = false;
  for (std::size_t j = 0; j < graphs.size(); ++j) {
    // A graph without an image in this set, or one that has already delivered the limit, is passed
    // over without counting as a drop; images beyond the number of graphs are ignored.
    if (j >= images.size() || graphs[j]->deliveredFrameCount() >= limit)
      continue;
    if (!graphs[j]->pushImage(images[j], timeout_ms))
      dropped = true;
  }

  ov::thread::Lock lock(_mutex);
  // Comparing the lists also catches a stop followed by a new start during the wait: the new
  // recording has other graphs, and this frame must not be counted in it.
  if (!_recording || _capture_graphs != graphs)
    return false; // stopped or cancelled meanwhile
  if (dropped) {
    ++_frames_dropped;
    return false;
  }
  ++_frames_recorded;
  // The product is taken in 64 bits because frames times 100 would overflow an int beyond about 21
  // million frames. Division rounds down: with a limit of 300, frame 3 gives 1, frame 299 gives 99
  // and only frame 300 gives 100, so the refusal at 100 percent cannot come early.
  const int percent = static_cast<int>(static_cast<std::int64_t>(_frames_recorded) * 100 / _frame_limit);
  if (percent > _recording_percent) {
    _recording_percent = percent;
    _recording_progress_signal.send(percent);
  }
  // Dropped frames do not count towards the limit. The stop is posted rather than called, so the
  // pushing thread does not wait for the queues to drain.
  if (_frames_recorded == _frame_limit)
    _command_signal.send(kStopCommand);
  return true;
}

bool DirectShowRecorder::isIdle() const
{
  ov::thread::Lock lock(_mutex);
  // stopRecording clears one flag and sets the other under a single lock, so no caller sees an
  // idle moment between a recording and its recompression.
  return !_recording && !_compressing;
}

bool DirectShowRecorder::isRecording() const
{
  ov::thread::Lock lock(_mutex);
  return _recording;
}

bool DirectShowRecorder::isCompressing() const
{
  ov::thread::Lock lock(_mutex);
  return _compressing;
}

bool DirectShowRecorder::waitTillIdle(int timeout_ms)
{
  // The cast turns -1 into 4294967295 ms, about 49 days.
  const auto limit = std::chrono::milliseconds(static_cast<std::uint32_t>(timeout_ms));
  const auto start = std::chrono::steady_clock::now();
  while (!isIdle()) {
    if (std::chrono::steady_clock::now() - start >= limit)
      return false;
    // The mutex is free during the sleep, so the work being waited for can go on; the result may
    // lag the change by up to one sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

int DirectShowRecorder::numFramesRecorded() const
{
  ov::thread::Lock lock(_mutex);
  return _frames_recorded;
}

int DirectShowRecorder::numFramesDropped() const
{
  ov::thread::Lock lock(_mutex);
  return _frames_dropped;
}

int DirectShowRecorder::recordingProgress() const
{
  ov::thread::Lock lock(_mutex);
  return _recording_percent;
}

int DirectShowRecorder::compressionProgress() const
{
  ov::thread::Lock lock(_mutex);
  return _compression_percent;
}

void DirectShowRecorder::showRealTimeCompressionCodecPropertyPages(void*)
{
  showCodecPropertyPages();
}

void DirectShowRecorder::showRecompressionCodecPropertyPages(void*)
{
  showCodecPropertyPages();
}

void DirectShowRecorder::showCodecPropertyPages()
{
  ov::thread::Lock lock(_mutex);
  // No codec has property pages here: there is nothing to show, idle or not.
  static_cast<void>(isIdle());
}

// The recorder's members, apart from the graph list, change only after all graphs have started, so
// a refusal leaves the counters and file names of the previous recording in place.
int DirectShowRecorder::startRecording(const QString& output_file, QStringList& output_files, int max_frames,
                                       bool real_time_compression, bool recompression, bool delete_uncompressed)
{
  ov::thread::Lock lock(_mutex);
  if (!isIdle()) {
    warnDirectShowRecorder(QStringLiteral("Recorder is not idle. Cannot start recording."));
    return 0;
  }
  if (output_file.isEmpty()) {
    warnDirectShowRecorder(QStringLiteral("Null filename parameter. Cannot start recording."));
    return 0;
  }
  if (max_frames == 0) {
    warnDirectShowRecorder(QStringLiteral(
        "Invalid parameter 'max_frames' - zero frames requested. Cannot start recording."));
    return 0;
  }
  if (real_time_compression && !supportsRealTimeCompression()) {
    warnDirectShowRecorder(
        QStringLiteral("Realtime compression option not supported and will be ignored."));
    real_time_compression = false;
  }
  const int n = _expected_num_images;
  // The caller's list is rewritten from here on, so a later refusal can leave it partly or wholly
  // filled.
  output_files.clear();
  for (int i = 0; i < n; ++i) {
    output_files.append(QString());
    if (!initOutputFile(output_file, QStringLiteral(".wmv"), output_files[i], n < 2 ? -1 : i))
      return 0;
  }
  // The disk first: a refusal makes no graph and no file.
  const int on_disk = maxFramesToDisk(output_file, _expected_format, n, real_time_compression);
  if (on_disk <= 0) {
    warnDirectShowRecorder(QStringLiteral("Low disk space"));
    return 0;
  }
  // The queue takes the smallest of three bounds: with room for 500 frames in memory and 120
  // within the byte limit, the capacity is 120. Including kForever makes the narrowing to int
  // lossless.
  const auto in_memory = maxFramesInMemory(_expected_format, n);
  const auto in_queue = _queue_limit_bytes == kNoQueueLimit ? in_memory
                                                            : Private::framesInQueue(_queue_limit_bytes, _expected_format);
  const int capacity = static_cast<int>(std::min<std::int64_t>({in_memory, in_queue, kForever}));
  try {
    for (int i = 0; i < n; ++i) {
      auto graph = std::make_shared<DirectShowCaptureGraph>(_expected_format, capacity, output_files[i],
                                                            real_time_compression);
      // Listed before it is started, so that the handler below also lets go of a graph whose start
      // throws, together with those already running.
      _capture_graphs.push_back(graph);
      graph->start();
    }
  } catch (const Debug::ProgramError& error) {
    _capture_graphs.clear();
    warnDirectShowRecorder(QString::fromStdString(error.messageText()));
    return 0;
  }
  // A negative request means as many frames as the disk takes. With room for 250, both -1 and 300
  // give 250, the latter with a warning. The limit is always at least 1 here, which pushImages
  // relies on when it divides by it.
  int limit = max_frames;
  if (max_frames < 0) {
    limit = on_disk;
  } else if (on_disk < max_frames) {
    warnDirectShowRecorder(
        QStringLiteral("Not enough disk space to record requested number of frames, recording ") +
        QString::number(on_disk) + QStringLiteral(" frames instead."));
    limit = on_disk;
  }
  _frame_limit = limit;
  _output_filenames = output_files;
  _uncompressed_filenames.clear();
  _frames_recorded = 0;
  _frames_dropped = 0;
  _real_time_compression = real_time_compression;
  // Real-time compression wins when both are asked for, since its output is already compressed.
  if (real_time_compression && recompression) {
    warnDirectShowRecorder(
        QStringLiteral("Recompression option ignored, using real-time compression"));
    _recompression = false;
  } else {
    _recompression = recompression;
  }
  _delete_uncompressed = delete_uncompressed;
  _recording_percent = 0;
  _compression_index = 0;
  _compression_percent = 0;
  _recording = true;
  DEBUG_POSTCONDITION(static_cast<int>(_capture_graphs.size()) == _expected_num_images);
  DEBUG_POSTCONDITION(static_cast<int>(_capture_graphs.size()) == _output_filenames.size());
  if (_real_time_compression)
    Debug::logMessage(QStringLiteral("Recording using: ") + _capture_graphs.front()->codecName(),
                      DEBUG_CODE_LOCATION);
  _status_signal.send(RecordingStarted);
  return limit;
}

bool DirectShowRecorder::stopRecording(int)
{
  ov::thread::Lock lock(_mutex);
  // A stop can be asked for by a caller and by the frame limit alike; a call that finds no
  // recording reports success and sends no event.
  if (!_recording)
    return true;
  bool ok = true;
  // The stop stands left of the && so that each graph is stopped even after an earlier one has
  // timed out. The mutex stays held, so other operations wait until all graphs have answered.
  for (const auto& graph : _capture_graphs)
    ok = graph->stop(true, kStopTimeoutMs) && ok;
  if (!ok)
    warnDirectShowRecorder(QStringLiteral("Timeout trying to stop recording"));
  _capture_graphs.clear();
  // A recording stopped early still ends its progress at 100. One that reached its limit has
  // already sent that value, and it is sent again only after a time-out.
  if (!ok || _recording_percent < 100) {
    _recording_percent = 100;
    _recording_progress_signal.send(100);
  }
  _recording = false;
  _status_signal.send(RecordingStopped);

  if (ok && _recompression) {
    _uncompressed_filenames.clear();
    for (int i = 0; i < _output_filenames.size(); ++i) {
      QString uncompressed;
      // On a failure at index i only the i files before it have been moved, so exactly those are
      // moved back: failing at index 2 restores 0 and 1. The result is still true because the
      // recording itself is complete.
      if (!Private::initRecompressFile(_output_filenames[i], uncompressed)) {
        warnDirectShowRecorder(QStringLiteral("Cannot recompress ") + _output_filenames[i] +
                               QStringLiteral(": the recording is kept uncompressed."));
        restoreUncompressed(i);
        _status_signal.send(RecordingCancelled);
        return true;
      }
      _uncompressed_filenames.append(uncompressed);
    }
    // Set before the command is posted, since runCompression returns at once when it finds this
    // flag false.
    _compressing = true;
    _compression_index = 0;
    _command_signal.send(kCompressCommand);
  }
  return ok;
}

void DirectShowRecorder::cancelRecording()
{
  ov::thread::Lock lock(_mutex);
  if (_recording) {
    // Stops without draining, because the files are deleted anyway; the graphs are let go before
    // their files are removed.
    for (const auto& graph : _capture_graphs)
      graph->stop(false, kForever);
    _capture_graphs.clear();
    _recording = false;
    for (const QString& name : _output_filenames)
      removeFile(name);
    _status_signal.send(RecordingCancelled);
  } else if (_compressing) {
    // This flag is the cancel request itself: runCompression reads it when it takes the lock again
    // and then ends its loop.
    _compressing = false;
    // A recompression that has not begun never will: its copies go now. A running one
    // deletes them once its graph has ended.
    if (!_compression_running)
      removeCopies();
    _status_signal.send(RecordingCancelled);
    // The graph sends its progress with its own lock held, and the progress slot takes
    // ours: the graph is only ever called without our lock.
    const auto graph = _compression_graph;
    lock.unlock();
    graph->abort();
  }
}

void DirectShowRecorder::onCommand(int command)
{
  // The argument has no effect, as stopRecording ignores its time-out and waits kStopTimeoutMs for
  // each graph.
  if (command == kStopCommand)
    stopRecording(kForever);
  else if (command == kCompressCommand)
    runCompression();
}

void DirectShowRecorder::onCompressionProgress(double fraction)
{
  ov::thread::Lock lock(_mutex);
  // Progress that arrives after a cancel is discarded; the empty-list test also protects the
  // divisions below.
  if (!_compressing || _output_filenames.isEmpty())
    return;
  const int n = _output_filenames.size();
  // Each file owns an equal share of the scale: with two files, half of the second gives 25 + 50 =
  // 75. Rounding can keep the last file below 100: with three, its end gives 33.3 + 66, cut to 99.
  const int base = _compression_index * 100 / n;
  const int value = static_cast<int>(fraction * 100.0 / n + base);
  // Only a rise is stored and sent, so listeners never see progress go backwards or repeat.
  if (value > _compression_percent) {
    _compression_percent = value;
    _compression_progress_signal.send(value);
  }
}

// Runs on the command thread and handles the files one after another, dropping the lock for each.
// Afterwards exactly one of three endings applies: cancelled, failed or finished.
void DirectShowRecorder::runCompression()
{
  // The graph of this run, destroyed after our lock is released (its destructor takes its
  // own lock).
  std::shared_ptr<DirectShowCompressionGraph> finished;
  ov::thread::Lock lock(_mutex);
  if (!_compressing)
    return; // cancelled before it began
  // From here until it is cleared, cancelRecording leaves the deletion of files to this method, as
  // the graph may be using them.
  _compression_running = true;
  _status_signal.send(CompressionStarted);
  bool failed = false;
  while (_compressing && _compression_index < _output_filenames.size()) {
    // The graph and both names are copied while the lock is held, because the members must not be
    // read once it is released.
    const auto graph = _compression_graph;
    const QString source = _uncompressed_filenames[_compression_index];
    QString destination = _output_filenames[_compression_index];
    // Without our lock: the graph sends its progress holding its own.
    lock.unlock();
    bool done = graph->setFiles(source, destination);
    if (done) {
      // One graph serves all files of the run, so the slot is connected just once; a second
      // connection would report each step twice.
      if (!graph->progressSignal().isConnected(_compression_progress_slot))
        graph->progressSignal().connect(_compression_progress_slot, DirectConnection());
      done = graph->start(kForever);
    }
    lock.lock();
    if (!done) {
      failed = true;
      break;
    }
    ++_compression_index;
  }
  _compression_running = false;
  // Tested before the failure, because an aborted graph may also report failure: a cancelled run
  // must delete both copies, not restore the recording.
  const bool cancelled = !_compressing;
  // The next run, or a cancel before it, gets a new graph instead of one that has been used or
  // aborted.
  finished = std::exchange(_compression_graph, std::make_shared<DirectShowCompressionGraph>());

  if (cancelled) {
    // The cancel has sent its event: neither copy stays.
    removeCopies();
    return;
  }
  if (failed) {
    // The outputs are partly written: the recording survives under its own names.
    for (const QString& name : _output_filenames)
      removeFile(name);
    restoreUncompressed(_uncompressed_filenames.size());
    _compressing = false;
    _status_signal.send(RecordingCancelled);
    return;
  }
  // A copy that cannot be deleted only causes a warning; the compressed files are complete, so the
  // run still counts as finished.
  if (_delete_uncompressed)
    for (const QString& name : _uncompressed_filenames)
      if (!removeFile(name))
        warnDirectShowRecorder(QStringLiteral("Failed to delete: ") + name);
  _compressing = false;
  // Closes the gap that rounding can leave below 100. No progress signal goes with it; the
  // finished event tells listeners.
  _compression_percent = 100;
  _status_signal.send(CompressionFinished);
}

void DirectShowRecorder::removeCopies()
{
  for (int i = 0; i < _output_filenames.size(); ++i) {
    // value(i) yields a default string where the list of copies is shorter than the outputs, while
    // plain indexing would go out of range.
    removeFile(_uncompressed_filenames.value(i));
    removeFile(_output_filenames[i]);
  }
}

void DirectShowRecorder::restoreUncompressed(int count)
{
  // The two lists pair up by index, since stopRecording appends one copy per output in order; the
  // second bound guards against a count larger than the copies made.
  for (int i = 0; i < count && i < _uncompressed_filenames.size(); ++i)
    Private::restoreUncompressedFile(_uncompressed_filenames[i], _output_filenames[i]);
}

} // namespace CameraPack
