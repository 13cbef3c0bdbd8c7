/*
 * Turns the newest set of camera frames into a filled pipeline item, or gives nothing after a
 * short sleep. Each process call checks that production is on, asks the cameras without holding
 * the mutex, then takes the mutex again and builds the item only if production was not switched
 * meanwhile. The mutex guards the enabled flag, its change count and the start time, which other
 * threads may set between these steps.
 */
#include "posekit/videopipe/VideoDataMaker.h"

#include "posekit/cameras/Camera.h"
#include "posekit/cameras/SynchronizedCameraSet.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/ThreadPriority.h"
#include "posekit/foundation/Lock.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/VideoPipeInterface.h"

#include <algorithm>

namespace VideoPipePack::Private {

namespace {

constexpr int kIdleSleepMs = 10;
constexpr float kNoFrameRate = 2147483648.0f;

// The sleep keeps a thread that calls process in a loop from spinning while there is nothing to
// fetch.
std::shared_ptr<VideoData> nothingNew()
{
  Thread::msleep(kIdleSleepMs);
  return nullptr;
}

} // namespace

VideoDataMaker::VideoDataMaker(VideoPipeInterface& pipe) : _pipe(pipe) {}

VideoDataMaker::~VideoDataMaker() = default;

std::shared_ptr<VideoData> VideoDataMaker::process()
{
  std::uint64_t changes = 0;
  {
    ov::thread::Lock lock(_mutex);
    if (!_enabled || !_pipe.cameraSet().running())
      return nothingNew();
    // The flag alone would miss a switch off and on again. If the count is 4 here, that makes it
    // 6, and the frames fetched across the gap are dropped although _enabled is true again.
    changes = _enabledChanges;
  }
  // Without the mutex: a camera may wait here until its next frame or its stop.
  FrameList frames;
  if (!_pipe.cameraSet().accessVideoFrames(frames))
    return nothingNew();

  std::shared_ptr<VideoData> item;
  try {
    ov::thread::Lock lock(_mutex);
    // Production was switched off (and maybe on again) while the cameras were asked.
    if (_enabled && _enabledChanges == changes)
      item = makeItem(frames);
  } catch (const Debug::ProgramError& error) {
    Debug::logMessage("WARNING: " + error.messageText(),
                      Debug::CodeLocation(__LINE__, __FILE__, "VideoPipePack::Private::VideoDataMaker::process"));
    item.reset();
    // Drops the frame handles before the sleep, so that they are not held through it.
    frames.clear();
    return nothingNew();
  }
  return item ? item : nothingNew();
}

// The caller must hold _mutex: the start time read and written here is also touched by
// resetStartTime.
std::shared_ptr<VideoData> VideoDataMaker::makeItem(const FrameList& frames)
{
  CameraPack::SynchronizedCameraSet& cameras = _pipe.cameraSet();
  // The minimum starts afresh for each item, so that a camera's earlier, slower format does not
  // linger in it.
  _smallestFrameRate = kNoFrameRate;
  std::shared_ptr<VideoData> item = VideoData::create(cameras.numCameras());

  const CameraPack::VideoFrame& master = *frames.at(cameras.syncMaster());
  // The sync master's number becomes that of the whole set: with the master at 120, a frame
  // numbered 118 is renumbered to 120.
  const std::uint32_t frame_number = master.frameNumber();
  VideoData::FrameList item_frames;
  item_frames.reserve(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // A camera's read-only frame keeps a number that is already the master's.
    if (frames[i]->frameNumber() != frame_number)
      frames[i]->setFrameNumber(frame_number);
    const float rate = static_cast<float>(cameras.camera(static_cast<int>(i))->currentVideoFormat().frameRate());
    _smallestFrameRate = std::min(_smallestFrameRate, rate);
    item_frames.push_back(frames[i]);
  }

  const ov::timer::PreciseTimeValue utc_time = master.utcTime();
  const ov::timer::PreciseTimeValue frame_up_time = master.upTime();
  // The first item after a reset defines time zero, so its experiment time is 0. With a start at
  // 50.0 s, a frame at 52.5 s gets 2.5.
  if (_startTimePending) {
    _startUpTime = frame_up_time;
    _startTimePending = false;
  }
  // A frame stamped before the start would get a negative experiment time, so it is reported as a
  // broken contract.
  if (frame_up_time < _startUpTime)
    Debug::Private::raiseContractFailure(
        "Condition failure: ", "frame_up_time >= _start_up_time",
        Debug::CodeLocation(__LINE__, __FILE__, "VideoPipePack::Private::VideoDataMaker::process"));

  const std::shared_ptr<ov::eod::EngineOutputData> eod = item->engineOutputData();
  eod->setFrameNumber(frame_number);
  std::shared_ptr<ov::eod::EngineStateOutputData> state(new ov::eod::EngineStateOutputData());
  state->setState(ov::eod::EngineStateOutputData::CREATED);
  eod->addSubObject(state);
  std::shared_ptr<ov::eod::TimingOutputData> timing(new ov::eod::TimingOutputData());
  timing->setExperimentTime((frame_up_time - _startUpTime).toSeconds());
  // Keeps the low 32 bits of the seconds: 2147483648 is stored as -2147483648.
  timing->setGmtSeconds(static_cast<std::int32_t>(static_cast<std::uint32_t>(utc_time.seconds())));
  timing->setGmtMilliseconds(static_cast<std::uint16_t>(utc_time.milliseconds()));
  eod->addSubObject(timing);

  // Comes after the renumbering because the item reads its frame number from camera 0, which need
  // not be the sync master. The item's own times are camera 0's too, while the timing record above
  // holds the master's.
  item->setVideoFrames(item_frames);
  item->cameraFrameRate = _smallestFrameRate;
  item->pipeFrameRate = _pipe.dataMakerRate();
  item->processorPosition = 0;
  return item;
}

void VideoDataMaker::setEnabled(bool enabled)
{
  ov::thread::Lock lock(_mutex);
  // Setting the same value again must not raise the count, or a process call waiting for frames
  // would throw them away.
  if (enabled == _enabled)
    return;
  _enabled = enabled;
  ++_enabledChanges;
  if (!enabled)
    reset();
}

bool VideoDataMaker::enabled() const
{
  ov::thread::Lock lock(_mutex);
  return _enabled;
}

void VideoDataMaker::resetStartTime()
{
  ov::thread::Lock lock(_mutex);
  // Only marks the start time as due; the next item made takes it from its master frame's up time.
  _startTimePending = true;
}

} // namespace VideoPipePack::Private
