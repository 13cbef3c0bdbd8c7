/*
 * Keeps one DirectShowRecorder in step with the display's settings and passes the recorder calls
 * on to it. The setters for rate and queue size only store their value; configureRecorder turns
 * the stored values into a format, both when recording is switched and again at each start. Short
 * queries and commands run under the display's mutex. Calls that can wait, such as a push, first
 * copy the shared pointer through recorder() and then run without the lock, so the copy keeps the
 * recorder alive meanwhile.
 */
#include "posekit/videodisplay/VideoDisplayRecorder.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/image/ImageCode.h"
#include "posekit/videodisplay/VideoDisplay.h"
#include "posekit/videopipe/recording/DirectShowRecorder.h"

#include <algorithm>

namespace videoLib::Private {

namespace {

using Lock = ov::thread::Lock;

/// The display's size increment: recorded sides are whole multiples of it.
constexpr int kSizeIncrement = 8;

int recordedSide(int side)
{
  // The integer division drops the remainder: 645 / 8 is 80, which gives 640. A side below 8
  // divides to 0 and is raised to one increment, so 5 gives 8 and no side is ever 0.
  return kSizeIncrement * std::max(1, side / kSizeIncrement);
}

} // namespace

VideoDisplayRecorder::VideoDisplayRecorder(VideoDisplay& display) : _display(display) {}

VideoDisplayRecorder::~VideoDisplayRecorder()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  if (_recorder) {
    // A copy handed out by recorder() can keep the recorder alive after the reset below, so its
    // signals are cut off from the slots of this object first.
    _recorder->recordingProgressSignal().disconnect(_recording_progress_slot);
    _recorder->compressionProgressSignal().disconnect(_compression_progress_slot);
    _recorder->statusChangedSignal().disconnect(_status_slot);
  }
  _recorder.reset();
  DEBUG_DESTRUCTOR_GUARD_END
}

void VideoDisplayRecorder::setRecordingEnabled(bool enabled)
{
  // The divisor is fetched before the display's mutex is taken and then handed on, so
  // configureRecorder does not have to ask the display for it under the lock.
  const int divisor = _display.frameRateDivisor();
  Lock lock(&_display.mutex());
  _recording_enabled = enabled;
  configureRecorder(divisor);
}

void VideoDisplayRecorder::setRecordingFrameRate(float frame_rate)
{
  // NaN fails this test as well, because a comparison with it is false.
  DEBUG_PRECONDITION(frame_rate > 0.0f);
  Lock lock(&_display.mutex());
  _frame_rate = frame_rate;
}

void VideoDisplayRecorder::setRecordingQueueBytes(std::uint64_t bytes)
{
  Lock lock(&_display.mutex());
  _queue_bytes = bytes;
}

CameraPack::VideoFormat VideoDisplayRecorder::expectedFormat() const
{
  // Compressed as it is written, the pictures go to the writer as they are painted (BGRA);
  // raw frames keep 24 bits a pixel in the file.
  const ov::image::ImageCode code = _real_time_compression ? ov::image::BGRA_32U : ov::image::RGB_24U;
  // The frame rate here is the undivided one; configureRecorder applies the divisor to its own
  // copy of the format.
  return CameraPack::VideoFormat(code, _frame_rate, recordedSide(_display.width()), recordedSide(_display.height()));
}

void VideoDisplayRecorder::configureRecorder(int divisor)
{
  try {
    if (_recording_enabled) {
      CameraPack::VideoFormat format = expectedFormat();
      // With a rate of 30 and a divisor of 3 the movie gets 10 frames per second. A divisor of 1
      // or less leaves the rate alone, which also rules out a division by zero.
      if (divisor > 1)
        format.setFrameRate(format.frameRate() / divisor);
      if (_recorder) {
        // A recorder that records or compresses keeps its format (its start then refuses).
        if (_recorder->isIdle()) {
          _recorder->setExpectedFormat(format);
          _recorder->setQueueLimit(_queue_bytes, -1);
        }
      } else {
        _recorder = std::make_shared<CameraPack::DirectShowRecorder>(format, 1);
        _recorder->setQueueLimit(_queue_bytes, -1);
        using ov::pattern::signalslot::policy::DirectConnection;
        // Connected only where a recorder is made. The branch above reuses the recorder with its
        // connections, so repeated starts do not chain a signal twice.
        _recorder->recordingProgressSignal().connect(_recording_progress_slot, DirectConnection());
        _recorder->compressionProgressSignal().connect(_compression_progress_slot, DirectConnection());
        _recorder->statusChangedSignal().connect(_status_slot, DirectConnection());
      }
    } else {
      // Drops this object's reference only; a thread still inside a push or a wait holds its own
      // copy until that call returns.
      _recorder.reset();
    }
  } catch (const Debug::ProgramError& error) {
    Debug::logMessage(error.messageText(), DEBUG_CODE_LOCATION);
    // With the flag cleared, later starts take the release branch instead of trying the set-up
    // again; setRecordingEnabled(true) is needed for a new attempt.
    _recording_enabled = false;
    _recorder.reset();
  }
}

std::shared_ptr<CameraPack::DirectShowRecorder> VideoDisplayRecorder::recorder() const
{
  Lock lock(&_display.mutex());
  return _recorder;
}

bool VideoDisplayRecorder::pushImages(const std::vector<std::shared_ptr<const ov::image::ImageBase>>& images)
{
  // The lock is held only while the pointer is copied. Recording can end between the test and the
  // push, and the result is then whatever the recorder's own pushImages answers.
  const auto held = recorder();
  return held && held->isRecording() && held->pushImages(images);
}

bool VideoDisplayRecorder::isIdle() const
{
  Lock lock(&_display.mutex());
  return !_recorder || _recorder->isIdle();
}

bool VideoDisplayRecorder::isRecording() const
{
  Lock lock(&_display.mutex());
  return _recorder && _recorder->isRecording();
}

bool VideoDisplayRecorder::isCompressing() const
{
  Lock lock(&_display.mutex());
  return _recorder && _recorder->isCompressing();
}

bool VideoDisplayRecorder::waitTillIdle(int timeout_ms)
{
  const auto held = recorder();
  return held && held->waitTillIdle(timeout_ms);
}

int VideoDisplayRecorder::numFramesRecorded() const
{
  Lock lock(&_display.mutex());
  return _recorder ? _recorder->numFramesRecorded() : 0;
}

int VideoDisplayRecorder::numFramesDropped() const
{
  Lock lock(&_display.mutex());
  return _recorder ? _recorder->numFramesDropped() : 0;
}

int VideoDisplayRecorder::recordingProgress() const
{
  Lock lock(&_display.mutex());
  return _recorder ? _recorder->recordingProgress() : 0;
}

int VideoDisplayRecorder::compressionProgress() const
{
  Lock lock(&_display.mutex());
  return _recorder ? _recorder->compressionProgress() : 0;
}

bool VideoDisplayRecorder::supportsRealTimeCompression() const
{
  Lock lock(&_display.mutex());
  return _recorder && _recorder->supportsRealTimeCompression();
}

bool VideoDisplayRecorder::supportsRecompression() const
{
  Lock lock(&_display.mutex());
  return _recorder && _recorder->supportsRecompression();
}

bool VideoDisplayRecorder::hasCodecPropertyPages() const
{
  Lock lock(&_display.mutex());
  return _recorder && _recorder->hasCodecPropertyPages();
}

void VideoDisplayRecorder::showRealTimeCompressionCodecPropertyPages(void* parent)
{
  // The local copy keeps the recorder in existence while its pages are shown, even if recording is
  // disabled in the meantime.
  if (const auto held = recorder())
    held->showRealTimeCompressionCodecPropertyPages(parent);
}

void VideoDisplayRecorder::showRecompressionCodecPropertyPages(void* parent)
{
  if (const auto held = recorder())
    held->showRecompressionCodecPropertyPages(parent);
}

int VideoDisplayRecorder::startRecording(const QString& output_file, QStringList& output_files, int max_frames,
                                         bool real_time_compression, bool recompression, bool delete_uncompressed)
{
  const int divisor = _display.frameRateDivisor();
  Lock lock(&_display.mutex());
  // The format follows the compression of the recording to come; a recorder that is not idle
  // keeps its own (and refuses the start).
  if (!_recorder || _recorder->isIdle())
    _real_time_compression = real_time_compression;
  // Needed at every start: this is where a frame rate or queue limit stored since the last
  // configuration reaches an existing recorder.
  configureRecorder(divisor);
  if (!_recorder) {
    Debug::logMessage(QStringLiteral("WARNING: Display recording is disabled"), DEBUG_CODE_LOCATION);
    return 0;
  }
  return _recorder->startRecording(output_file, output_files, max_frames, real_time_compression, recompression,
                                   delete_uncompressed);
}

bool VideoDisplayRecorder::stopRecording(int timeout_ms)
{
  Lock lock(&_display.mutex());
  return _recorder && _recorder->stopRecording(timeout_ms);
}

void VideoDisplayRecorder::cancelRecording()
{
  Lock lock(&_display.mutex());
  if (_recorder)
    _recorder->cancelRecording();
}

} // namespace videoLib::Private
