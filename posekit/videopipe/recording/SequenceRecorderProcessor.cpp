/*
 * Feeds the images that pass through a pipe to one movie recorder and exposes that recorder's
 * status and control. lazyCreateRecorderNoLock builds the recorder on the first codec query or
 * start, startRecording hands it the current format and image count, and processVideoData pushes
 * selected images while it records. Status queries build nothing and answer as for an idle
 * recorder when there is none. Methods that hold the mutex call others that lock it again, so it
 * must stay recursive.
 */
#include "posekit/videopipe/recording/SequenceRecorderProcessor.h"

#include "posekit/cameras/Camera.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/videopipe/recording/DirectShowRecorder.h"
#include "posekit/videopipe/recording/ImageSelectionPolicy.h"
#include "posekit/videopipe/recording/QuickTimeRecorder.h"

namespace VideoPipePack {

namespace {

using ov::pattern::signalslot::policy::DirectConnection;

void warnSequenceRecorderProcessor(const QString& text)
{
  Debug::logMessage(QStringLiteral("WARNING: ") + text, DEBUG_CODE_LOCATION);
}

} // namespace

SequenceRecorderProcessor::SequenceRecorderProcessor(VideoPipeInterface& pipe, int recording_method)
    : VideoProcessor("SequenceRecorderProcessor", pipe),
      _selection_policy(std::make_shared<ImageSelectionPolicyRaw>())
{
  // Only stores the number; an invalid one is noticed when a recorder is first made.
  setRecordingMethod(recording_method);
}

SequenceRecorderProcessor::~SequenceRecorderProcessor()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  ov::thread::Lock lock(_mutex);
  if (!isIdle()) {
    warnSequenceRecorderProcessor(
        QStringLiteral("SequenceRecorderProcessor destructor called when still recording."));
    cancelRecording();
  }
  // Deleted here rather than with the members: the signals and slots are declared after the
  // recorder and would be destroyed before it, so this way they are still alive while it shuts
  // down.
  _sequence_recorder.reset();
  DEBUG_DESTRUCTOR_GUARD_END
}

void SequenceRecorderProcessor::setRecordingMethod(int recording_method)
{
  ov::thread::Lock lock(_mutex);
  DEBUG_PRECONDITION(_sequence_recorder.get() == 0 || _sequence_recorder->isIdle());
  _recording_method = recording_method;
  // Dropped even when the method is unchanged, so counts and progress read 0 until another
  // recorder is made.
  _sequence_recorder.reset();
}

int SequenceRecorderProcessor::recordingMethod() const
{
  ov::thread::Lock lock(_mutex);
  return _recording_method;
}

bool SequenceRecorderProcessor::isIdle() const
{
  ov::thread::Lock lock(_mutex);
  return !_sequence_recorder || _sequence_recorder->isIdle();
}

bool SequenceRecorderProcessor::isRecording() const
{
  ov::thread::Lock lock(_mutex);
  return _sequence_recorder && _sequence_recorder->isRecording();
}

bool SequenceRecorderProcessor::isCompressing() const
{
  ov::thread::Lock lock(_mutex);
  return _sequence_recorder && _sequence_recorder->isCompressing();
}

bool SequenceRecorderProcessor::waitTillIdle(int timeout_ms)
{
  ov::thread::Lock lock(_mutex);
  // With no recorder there is nothing to wait for, so the answer is true at once.
  return !_sequence_recorder || _sequence_recorder->waitTillIdle(timeout_ms);
}

int SequenceRecorderProcessor::numFramesRecorded() const
{
  ov::thread::Lock lock(_mutex);
  return _sequence_recorder ? _sequence_recorder->numFramesRecorded() : 0;
}

int SequenceRecorderProcessor::numFramesDropped() const
{
  ov::thread::Lock lock(_mutex);
  return _sequence_recorder ? _sequence_recorder->numFramesDropped() : 0;
}

int SequenceRecorderProcessor::recordingProgress() const
{
  ov::thread::Lock lock(_mutex);
  return _sequence_recorder ? _sequence_recorder->recordingProgress() : 0;
}

int SequenceRecorderProcessor::compressionProgress() const
{
  ov::thread::Lock lock(_mutex);
  return _sequence_recorder ? _sequence_recorder->compressionProgress() : 0;
}

bool SequenceRecorderProcessor::supportsRealTimeCompression() const
{
  ov::thread::Lock lock(_mutex);
  // The question itself may build the recorder, so the answer is false as long as the pipe's rate
  // is unknown, whatever the codec could do.
  return lazyCreateRecorderNoLock() && _sequence_recorder->supportsRealTimeCompression();
}

bool SequenceRecorderProcessor::supportsRecompression() const
{
  ov::thread::Lock lock(_mutex);
  return lazyCreateRecorderNoLock() && _sequence_recorder->supportsRecompression();
}

bool SequenceRecorderProcessor::hasCodecPropertyPages() const
{
  ov::thread::Lock lock(_mutex);
  return lazyCreateRecorderNoLock() && _sequence_recorder->hasCodecPropertyPages();
}

void SequenceRecorderProcessor::showRealTimeCompressionCodecPropertyPages(void* parent)
{
  ov::thread::Lock lock(_mutex);
  if (lazyCreateRecorderNoLock())
    _sequence_recorder->showRealTimeCompressionCodecPropertyPages(parent);
}

void SequenceRecorderProcessor::showRecompressionCodecPropertyPages(void* parent)
{
  ov::thread::Lock lock(_mutex);
  if (lazyCreateRecorderNoLock())
    _sequence_recorder->showRecompressionCodecPropertyPages(parent);
}

int SequenceRecorderProcessor::startRecording(const QString& output_file, QStringList& output_files,
                                              int max_frames, bool real_time_compression, bool recompression,
                                              bool delete_uncompressed)
{
  ov::thread::Lock lock(_mutex);
  // A running recompression also counts as not idle, so it blocks a new recording as well.
  if (!isIdle()) {
    warnSequenceRecorderProcessor(QStringLiteral("Recorder is not idle. Cannot start recording."));
    return 0;
  }
  if (!lazyCreateRecorderNoLock())
    return 0;
  // Set on every start, because a recorder made earlier may hold a format or image count that has
  // changed since. Both setters require an idle recorder, which the test above established under
  // the lock still held here.
  _sequence_recorder->setExpectedFormat(recordingFormat());
  _sequence_recorder->setExpectedNumImages(imagesPerPush());
  const int frames = _sequence_recorder->startRecording(output_file, output_files, max_frames,
                                                        real_time_compression, recompression, delete_uncompressed);
  // A result of 0 means nothing was started, and the active state is then left as it was.
  if (frames > 0)
    active().set(true);
  return frames;
}

bool SequenceRecorderProcessor::stopRecording(int timeout_ms)
{
  ov::thread::Lock lock(_mutex);
  active().set(false);
  return _sequence_recorder && _sequence_recorder->stopRecording(timeout_ms);
}

void SequenceRecorderProcessor::cancelRecording()
{
  ov::thread::Lock lock(_mutex);
  if (_sequence_recorder)
    _sequence_recorder->cancelRecording();
}

VideoProcessor::Item SequenceRecorderProcessor::processVideoData(const Item& item)
{
  ov::thread::Lock lock(_mutex);
  // isRecording is false without a recorder, so the pointer needs no test of its own. The item
  // goes on unchanged, whether or not the recorder took its images.
  if (item && isRecording())
    _sequence_recorder->pushImages(_selection_policy->selectImages(item));
  return item;
}

int SequenceRecorderProcessor::imagesPerPush() const
{
  // A negative count from the policy stands for one image per camera: with four cameras, -1 gives
  // 4, while 2 stays 2.
  const int n = _selection_policy->numImages();
  return n < 0 ? numCameras() : n;
}

CameraPack::VideoFormat SequenceRecorderProcessor::recordingFormat() const
{
  CameraPack::VideoFormat format = camera(0)->currentVideoFormat();
  // Replaces the camera's own rate: a format of 60 with an end-point rate of 30 is recorded as 30.
  format.setFrameRate(endPointRate());
  return format;
}

bool SequenceRecorderProcessor::lazyCreateRecorderNoLock() const
{
  if (_sequence_recorder)
    return true;
  // Written as a negated comparison so that a NaN rate is refused along with zero and negative
  // ones.
  if (!(endPointRate() > 0.0f)) {
    warnSequenceRecorderProcessor(
        QStringLiteral("Cannot create recorder: the pipe's frame rate is not known yet."));
    return false;
  }
  try {
    const int images = imagesPerPush();
    const CameraPack::VideoFormat format = recordingFormat();
    std::unique_ptr<CameraPack::SequenceRecorderInterface> recorder;
    // Held in a local until construction has succeeded. An error here, also for an unknown method,
    // leaves the member null and is logged below, and the next call tries again.
    if (_recording_method == DIRECTSHOW)
      recorder = std::make_unique<CameraPack::DirectShowRecorder>(format, images);
    else if (_recording_method == QUICKTIME)
      recorder = std::make_unique<CameraPack::QuickTimeRecorder>(format, images);
    else
      throw Debug::Error<SequenceRecorderProcessor>("SequenceRecorderProcessor", "Invalid recording method",
                                                    DEBUG_CODE_LOCATION);
    _sequence_recorder = std::move(recorder);
    // The slots send on through this object's own signals, so clients stay connected when
    // setRecordingMethod drops the recorder and another one is made.
    _sequence_recorder->recordingProgressSignal().connect(_recording_progress_slot, DirectConnection());
    _sequence_recorder->compressionProgressSignal().connect(_compression_progress_slot, DirectConnection());
    _sequence_recorder->statusChangedSignal().connect(_status_slot, DirectConnection());
  } catch (const Debug::ProgramError& error) {
    Debug::logMessage(error.messageText(), DEBUG_CODE_LOCATION);
  }
  return _sequence_recorder != nullptr;
}

} // namespace VideoPipePack
