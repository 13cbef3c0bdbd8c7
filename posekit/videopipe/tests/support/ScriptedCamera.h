#pragma once
// A camera for the pipe's tests that delivers what its script says: frames of
// a given size, image code and rate from its own frame pool, numbered from a
// given number, with scripted or current times. Modes make it give no frame,
// raise a program error, or block in accessVideoFrame until release() or
// stop(). Start, stop, sync-master and format calls can be made to fail.
//
// Thread-safe: any thread may script it while another takes frames.

#include "posekit/cameras/Camera.h"
#include "posekit/cameras/VideoFramePool.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/image/ImageCode.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ov::image {
class ImageBase;
}

namespace testing_support {

class ScriptedCamera : public CameraPack::Camera
{
public:
  enum class Mode { Deliver, NoFrame, Raise, Block };

  /// Stopped, delivering, frames numbered from 0 at the current clocks; a pool of
  /// pool_frames frames, each with one shared cleared image of the code and size.
  ScriptedCamera(int cols = 64, int rows = 48, ov::image::ImageCode code = ov::image::GRAY_8U,
                 double frame_rate = 30.0, int pool_frames = 4);
  ~ScriptedCamera() override;

  // -- The script.
  void setMode(Mode mode);
  /// The text of the Debug::ProgramError that Mode::Raise raises.
  void setErrorText(const std::string& text);
  void setNextFrameNumber(int number);
  /// Frame k from now on carries up + k x step and utc + k x step.
  void scriptTimes(const ov::timer::PreciseTimeValue& up, const ov::timer::PreciseTimeValue& utc,
                   double step_seconds);
  /// Whether a start leaves it running and a stop leaves it stopped.
  void setStartWorks(bool works) { _startWorks = works; }
  void setStopWorks(bool works) { _stopWorks = works; }
  /// A program error raised by start (Debug::Error<CameraPack::Camera> when tagged).
  void setStartRaises(bool raises, bool tagged);
  void setRefusesSyncMaster(bool refuses) { _refusesSyncMaster = refuses; }
  /// currentVideoFormat raises a Debug::ProgramError with the error text.
  void setFormatRaises(bool raises) { _formatRaises = raises; }
  /// In Mode::Block: lets one waiting accessVideoFrame deliver its frame.
  void release();
  /// Waits until an accessVideoFrame blocks; false after timeout_ms.
  bool waitUntilBlocked(int timeout_ms);

  // -- What happened.
  int accessCount() const { return _accessCount; }
  int syncMasterCalls() const { return _syncMasterCalls; }
  int resetFrameNumberCalls() const { return _resetFrameNumberCalls; }
  const std::shared_ptr<CameraPack::VideoFramePool>& pool() const { return _pool; }
  int poolFrames() const { return _poolFrames; }

  // -- The camera.
  const std::string& typeName() const override;
  bool pausable() const override { return false; }
  CameraPack::VideoFormat currentVideoFormat() const override;
  bool setVideoFormat(const CameraPack::VideoFormat& format) override;
  VideoFormatChangedSignal& videoFormatChangedSignal() override { return _formatChanged; }
  bool setSyncMaster(const std::shared_ptr<CameraPack::Camera>& master) override;
  void setBufferCapacity(int) override {}
  int bufferCapacity() const override { return _poolFrames; }
  void start() override;
  /// Stops and wakes a blocked accessVideoFrame (no frame).
  void stop() override;
  bool running() const override { return _running; }
  StartedSignal& startedSignal() override { return _started; }
  void resetFrameNumber() override { ++_resetFrameNumberCalls; }
  std::shared_ptr<CameraPack::VideoFrame> accessVideoFrame() override;

private:
  std::shared_ptr<CameraPack::VideoFrame> makeFrame();

  mutable std::mutex _scriptMutex;
  std::condition_variable _changed;
  Mode _mode = Mode::Deliver;
  std::string _errorText = "scripted camera failure";
  int _nextFrameNumber = 0;
  std::optional<ov::timer::PreciseTimeValue> _nextUp;
  ov::timer::PreciseTimeValue _nextUtc;
  double _step = 0.0;
  int _releases = 0;
  bool _blocked = false;

  std::atomic<bool> _running{false};
  std::atomic<bool> _startWorks{true};
  std::atomic<bool> _stopWorks{true};
  std::atomic<int> _startRaises{0};
  std::atomic<bool> _refusesSyncMaster{false};
  std::atomic<bool> _formatRaises{false};
  std::atomic<int> _accessCount{0};
  std::atomic<int> _syncMasterCalls{0};
  std::atomic<int> _resetFrameNumberCalls{0};

  CameraPack::VideoFormat _format;
  const int _poolFrames;
  std::shared_ptr<CameraPack::VideoFramePool> _pool;
  std::shared_ptr<const ov::image::ImageBase> _image;
  VideoFormatChangedSignal _formatChanged;
  StartedSignal _started;
};

} // namespace testing_support
