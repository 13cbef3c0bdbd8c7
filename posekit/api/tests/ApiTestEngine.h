/*
 * Gives the interface's tests an engine whose output is decided by the test and not computed from
 * pixels. A test makes a TestEngine on a camera, builds a record with outputRecord, addFaceSet and
 * addHead, and passes it with an image to deliver(). That stores it as the latest frame, sends it
 * to the signal's listeners and then releases the callers of waitNextOutputData(); stop() releases
 * them too, with an empty frame. One mutex guards the latest frame and the counter the waiters
 * watch. The state, the call counters and the fault hooks are outside it, so a test should set
 * them while no other thread uses the engine.
 */
#pragma once
// A small engine for the C interface's tests, made through the engine contract:
// a scripted state machine, the UDP settings, a camera, and frames that the test
// sends as the end-point thread of a real engine would (output signal, then the
// waiters). Frames are built from output records the test makes.

#include "posekit/api/ApiRegistries.h"
#include "posekit/cameras/ImagePushCamera.h"
#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParamString.h"
#include "posekit/engines/EngineCodes.h"
#include "posekit/engines/EngineControls.h"
#include "posekit/engines/EngineError.h"
#include "posekit/engines/EngineInterface.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Create.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/FaceSetOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/TimingOutputData.h"

#include <QtCore/QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace api_testing {

// The parameters are real ones that the interface can read and set, but nothing reacts to a
// change: notifyParameterChanged is empty, so switching tracking here does not alter the engine's
// state.
class TestControls final : public ov::engine::EngineControls
{
public:
  void notifyParameterChanged(Property::ParameterBase*) override {}
  // The same mutex that lock() and unlock() use, so callers of either way exclude each other.
  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }
  void showControlPanel(QWidget*, int) override {}
  void closeControlPanels() override {}
  Property::ParamBool& tracking() override { return _tracking; }
  Property::ParamBool& realtimeTracking() override { return _realtime; }
  Property::ParamBool& automaticBrightnessControl() override { return _brightness; }
  Property::ParamBool& logToUDP() override { return _logToUDP; }
  Property::ParamString& loggingUDPAddress() override { return _address; }
  Property::ParamInt& loggingUDPPort() override { return _port; }

private:
  ov::thread::Mutex _mutex;
  Property::ParamBool _tracking{false, "Tracking"};
  Property::ParamBool _realtime{true, "Realtime Tracking"};
  Property::ParamBool _brightness{false, "Automatic Brightness Control"};
  Property::ParamBool _logToUDP{false, "Log To UDP"};
  Property::ParamString _address{"127.0.0.1", "Logging UDP Address"};
  Property::ParamInt _port{2001, 1024, 49151, "Logging UDP Port"};
};

// The state simply follows the last call and no transition is checked: start() leads to tracking
// even without init(). A test that depends on the order has to keep it itself.
class TestEngine final : public ov::engine::EngineInterface
{
public:
  explicit TestEngine(std::shared_ptr<CameraPack::Camera> camera = {}, int type = ov::engine::engine_type::kHeadTracker)
      : _camera(std::move(camera)), _type(type)
  {
  }
  ~TestEngine() override { clearAndWake(); }

  /// What init raises, when set.
  std::function<void()> initFault;
  /// What registerDisplay raises, when set.
  std::function<void()> registerDisplayFault;
  // Counts each call, also one on an engine that was never started.
  int stops = 0;
  /// The display calls, counted (this engine keeps no display controls).
  int displaysRegistered = 0;
  int displaysUnregistered = 0;

  int type() const override { return _type; }
  int state() override { return _state; }
  void init() override
  {
    // The hook runs before the state changes, so if it throws the engine stays as it was,
    // uninitialised when new.
    if (initFault)
      initFault();
    _state = ov::engine::engine_state::kIdle;
  }
  // Changes the state only. The latest frame stays and waiters are not woken, unlike in stop().
  void reset() override { _state = ov::engine::engine_state::kUninitialized; }
  void start() override { _state = ov::engine::engine_state::kTracking; }
  void stop() override
  {
    ++stops;
    // Set before the waiters are released, so one that wakes and asks finds the engine idle
    // already.
    _state = ov::engine::engine_state::kIdle;
    clearAndWake();
  }
  bool enterRawRecordingState() override { return false; }
  void pause(bool) override {}
  ov::engine::EngineControls& controls() override { return _controls; }
  NotifySignal& trackingStoppedSignal() override { return _stopped; }
  NotifySignal& trackingStartedSignal() override { return _started; }
  OutputDataSignal& outputDataSignal() override { return _output; }
  // With a positive time-out this waits for a frame newer than the call: one delivered earlier
  // does not count. With zero or less it returns the latest frame at once, which may be empty, and
  // still answers true. When the time runs out, out is left untouched.
  bool waitNextOutputData(EODAndImage& out, int timeout_ms) override
  {
    std::unique_lock<std::mutex> lock(_mutex);
    if (timeout_ms > 0) {
      // Waiters compare the counter and do not trust the wake-up itself, so a spurious one changes
      // nothing. If the counter is 5 on entry, the wait ends once it has moved on to 6.
      const unsigned long long seen = _frames;
      if (!_woken.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return _frames != seen; }))
        return false;
    }
    out = _latest;
    return true;
  }
  std::shared_ptr<ov::eod::EngineOutputData> latestOutputData() override
  {
    std::lock_guard<std::mutex> lock(_mutex);
    return _latest.outputData;
  }
  QString lastRecordingFileName() override { return {}; }
  int rawRecordingStatus() override { return 0; }
  void registerDisplay(videoLib::VideoDisplay*) override
  {
    // Raised before the count, so a refused display is not counted as registered, while a later
    // unregisterDisplay for it still is.
    if (registerDisplayFault)
      registerDisplayFault();
    ++displaysRegistered;
  }
  void unregisterDisplay(videoLib::VideoDisplay*) override { ++displaysUnregistered; }
  // Always empty, which makes the display functions that need the controls answer as if there were
  // no engine.
  std::shared_ptr<ov::engine::DisplayControls> displayControls(videoLib::VideoDisplay*) override { return {}; }
  std::shared_ptr<CameraPack::Camera> camera() override { return _camera; }
  void changeCameraFromInfo(const CameraPack::CameraInstanceInfo&, bool) override {}
  void changeCamera(const std::shared_ptr<CameraPack::Camera>& camera, bool) override { _camera = camera; }

  /// One frame, as the end-point thread delivers it: the output signal, then the waiters.
  void deliver(const EODAndImage& frame)
  {
    {
      // The lock is released before the signal is sent, so a listener may call latestOutputData()
      // without blocking itself, and it already gets the new frame.
      std::lock_guard<std::mutex> lock(_mutex);
      _latest = frame;
    }
    _output.send(frame);
    {
      std::lock_guard<std::mutex> lock(_mutex);
      // Raised only after send() has returned, so a caller waiting for the next frame is released
      // after the signal went out. Raising it together with _latest would lose that order.
      ++_frames;
    }
    _woken.notify_all();
  }

private:
  void clearAndWake()
  {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _latest = {};
      // Counts up although no frame arrived. Otherwise the waiters' condition would stay false and
      // they would sleep until their time-out; this way they return true with an empty frame.
      ++_frames;
    }
    _woken.notify_all();
  }

  std::shared_ptr<CameraPack::Camera> _camera;
  const int _type;
  int _state = ov::engine::engine_state::kUninitialized;
  TestControls _controls;
  NotifySignal _stopped;
  NotifySignal _started;
  OutputDataSignal _output;
  std::mutex _mutex;
  std::condition_variable _woken;
  EODAndImage _latest;
  // Counts changes of the latest frame, deliveries and clearings alike, so it is not the number of
  // frames delivered. Guarded by _mutex.
  unsigned long long _frames = 0;
};

/// A stopped image-push camera.
inline std::shared_ptr<CameraPack::Camera> pushCamera()
{
  // The list of formats is left empty and none is set on the camera, so a test that needs a frame
  // rate has to make its own camera.
  const CameraPack::CameraInstanceInfo info("ImagePushCamera", 0, "ImagePushCamera", {}, "", "", 55.0f);
  return std::make_shared<CameraPack::ImagePushCamera>(info, ov::image::coords::LensParameters(),
                                                       ov::geom::EuclideanTransform3Adaptor<double>());
}

/// An 8 x 6 grey frame image.
inline std::shared_ptr<ov::image::ImageBase> frameImage()
{
  std::shared_ptr<ov::image::ImageBase> image =
      ov::image::ops::create::create(ov::image::GRAY_8U, ov::vector::iVector2(8, 6));
  ov::image::ops::create::clear(*image);
  return image;
}

/// A root record numbered frame, with a timing record of the given time unless
/// timing is false, and no face set.
inline std::shared_ptr<ov::eod::EngineOutputData> outputRecord(int frame, bool timing = true,
                                                                std::int32_t seconds = 1700000000,
                                                                std::uint16_t milliseconds = 250)
{
  auto output = std::make_shared<ov::eod::EngineOutputData>();
  // The record's number is unsigned, so a negative frame wraps: -1 is stored as 4294967295.
  output->setFrameNumber(static_cast<std::uint32_t>(frame));
  if (timing) {
    auto record = output->ensureSubObject<ov::eod::TimingOutputData>(ov::eod::TimingOutputData::OBJECT_ID);
    // Seconds and milliseconds are kept apart: the defaults, 1700000000 and 250, together mean
    // 1700000000.25 s.
    record->setGmtSeconds(seconds);
    record->setGmtMilliseconds(milliseconds);
  }
  return output;
}

/// A face set added to the root record.
inline std::shared_ptr<ov::eod::FaceSetOutputData> addFaceSet(ov::eod::EngineOutputData& output)
{
  return output.addNewSubObject<ov::eod::FaceSetOutputData>(ov::eod::FaceSetOutputData::OBJECT_ID);
}

/// A tracked head record in the face set: position, rotation quaternion (w, x, y, z),
/// confidence, eyeballs 0 and 1.
inline std::shared_ptr<ov::eod::HeadOutputDataV2> addHead(ov::eod::FaceSetOutputData& faceSet,
                                                          std::vector<double> pos = {0.01, -0.02, 0.6},
                                                          std::vector<double> q = {1, 0, 0, 0},
                                                          double confidence = 0.75)
{
  // Attached to the face set first and filled afterwards through the returned pointer, so the
  // caller can go on changing the same record.
  auto head = faceSet.addNewSubObject<ov::eod::HeadOutputDataV2>(ov::eod::HeadOutputDataV2::OBJECT_ID);
  head->setTrackState(1);
  head->setPos(pos);
  head->setRotationQuaternion(q);
  head->setHeadConfidence(confidence);
  // Fixed values that do not follow pos: they lie 0.03 to either side of x = 0, and 0.02 nearer in
  // z than the default head position. A test that moves the head and needs matching eyeballs must
  // set them again.
  head->setEyeballPos(0, {0.03, 0.0, 0.58});
  head->setEyeballPos(1, {-0.03, 0.0, 0.58});
  return head;
}

} // namespace api_testing
