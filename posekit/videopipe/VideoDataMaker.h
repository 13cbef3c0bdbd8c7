#pragma once
// VideoPipePack::Private::VideoDataMaker: turns the newest frames of the
// pipe's camera set into one new pipeline item per call. It is the source of
// the pipe's first thread, which calls process in its loop. Each item carries
// one frame per camera, all numbered as the sync master's frame, the
// experiment clock (time since the frame that followed resetStartTime), the
// master frame's UTC time, the lowest frame rate of the cameras and the first
// thread's own rate.
//
// Disabled at construction. The pipe enables and disables it and resets its
// start time around every start of its threads and cameras.
//
// Threading: process runs on the first pipe thread; setEnabled and
// resetStartTime come from the threads that start and stop the pipe. The
// maker's mutex guards its state, but process waits for the cameras without
// it, so that switching production off never waits for a camera (a push
// camera waits until its client pushes or it stops). Frames taken while
// production was switched off are dropped.

#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/PreciseTimeValue.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace CameraPack {
class VideoFrame;
}

namespace VideoPipePack {

class VideoData;
class VideoPipeInterface;

namespace Private {

class VideoDataMaker
{
public:
  /// Disabled, start time pending. The pipe is not owned.
  explicit VideoDataMaker(VideoPipeInterface& pipe);
  VideoDataMaker(const VideoDataMaker&) = delete;
  VideoDataMaker& operator=(const VideoDataMaker&) = delete;
  virtual ~VideoDataMaker();

  /// Called when production is switched off; nothing here.
  virtual void reset() {}

  /// The next item, or an empty handle after a 10 ms sleep when production is off, the
  /// camera set does not run, a camera has no new frame, or a Debug::ProgramError arose
  /// while the item was built (logged as "WARNING: " + its text; the frames are released).
  /// - fatal "Condition failure: frame_up_time >= _start_up_time" for a master frame older
  ///   than the experiment's start.
  std::shared_ptr<VideoData> process();
  /// A change is stored; switching off calls reset. Never waits for a camera.
  void setEnabled(bool enabled);
  bool enabled() const;
  /// The next item's master frame starts the experiment clock.
  void resetStartTime();

private:
  using FrameList = std::vector<std::shared_ptr<CameraPack::VideoFrame>>;

  /// Steps of process that run under the mutex, with the frames taken.
  std::shared_ptr<VideoData> makeItem(const FrameList& frames);

  VideoPipeInterface& _pipe;
  mutable ov::thread::Mutex _mutex;
  ov::timer::PreciseTimeValue _startUpTime;
  bool _startTimePending = true;
  float _smallestFrameRate = 2147483648.0f;
  bool _enabled = false;
  // Counts the changes of _enabled, so that process drops the frames of a wait during which
  // production was switched off, even when it is on again by then.
  std::uint64_t _enabledChanges = 0;
};

} // namespace Private
} // namespace VideoPipePack
