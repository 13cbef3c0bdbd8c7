#pragma once
// ov::engine::EngineInterface: the one contract through which the C interface
// drives every engine (the head tracking engine, type 1, and the face search
// engine, type 2). It creates an engine on a camera, initialises, starts,
// stops, pauses and destroys it, reads its state, waits for its output, hangs
// callbacks on its output signal, registers video displays with it and changes
// its camera.
//
// Engines are not copyable and always held through shared owners. Every
// operation except the destructor and type holds the engine's recursive lock
// for its whole run; waitNextOutputData releases it while it blocks. A
// "guarded" operation first checks isValid and otherwise raises EngineError
// -11 "Invalid engine state". Errors leave the operations by the rule of
// EngineErrorPassing.h.
//
// The signals are owned by the engine for its whole life, so their
// connections survive reset and re-initialisation (outputDataSignal excepted:
// reset disconnects its slots). outputDataSignal is sent on the pipe's
// end-point thread.

#include "posekit/foundation/Signal.h"

#include <memory>

class QString;

namespace ov::eod {
class EngineOutputData;
}
namespace ov::image {
class ImageBase;
}
namespace CameraPack {
class Camera;
class CameraInstanceInfo;
} // namespace CameraPack
namespace videoLib {
class VideoDisplay;
}

namespace ov::engine {

class DisplayControls;
class EngineControls;

class EngineInterface
{
public:
  /// One frame's engine output: the frame's root output record and its source camera
  /// image (camera 0). Either half may be empty (before the first frame, after a reset).
  /// A copy shares both owners; destruction releases the image's owner first.
  struct EODAndImage
  {
    std::shared_ptr<ov::eod::EngineOutputData> outputData;
    std::shared_ptr<const ov::image::ImageBase> image;
  };

  using NotifySignal = ov::pattern::signalslot::Signal<void()>;
  using OutputDataSignal = ov::pattern::signalslot::Signal<void(const EODAndImage&)>;
  using OutputDataSlot = ov::pattern::signalslot::Slot<void(const EODAndImage&)>;

  EngineInterface() = default;
  EngineInterface(const EngineInterface&) = delete;
  EngineInterface& operator=(const EngineInterface&) = delete;
  /// Tears the engine down; never throws.
  virtual ~EngineInterface();

  /// engine_type::kHeadTracker or kFaceSearcher; takes no lock.
  virtual int type() const = 0;
  /// The public state (engine_state).
  virtual int state() = 0;
  /// Initialised: state() > 1.
  virtual bool isValid();
  /// Builds the camera (when the engine makes its own), the pipe and the settings
  /// links; run state 1; applies "Tracking".
  /// - throws EngineError -11 "Already initialized" when isValid().
  virtual void init() = 0;
  /// Back to run state 0: pipe destroyed, camera and processor signals disconnected,
  /// displays forgotten, every outputDataSignal slot disconnected.
  virtual void reset() = 0;
  /// Guarded; leaves raw recording if active, then switches tracking on.
  virtual void start() = 0;
  /// state() > 2 (raw recording included).
  virtual bool isRunning();
  /// Guarded; leaves raw recording if active, then switches tracking off.
  virtual void stop() = 0;
  /// True when raw recording is reached or already held, false when the recording
  /// could not start (run state stays 1).
  /// - throws EngineError -11 "Invalid engine state" from run state 0.
  virtual bool enterRawRecordingState() = 0;
  /// Guarded; true stops the pipe's cameras, false starts them again.
  virtual void pause(bool pause) = 0;
  virtual EngineControls& controls() = 0;
  virtual NotifySignal& trackingStoppedSignal() = 0;
  virtual NotifySignal& trackingStartedSignal() = 0;
  /// Clients connect here.
  virtual OutputDataSignal& outputDataSignal() = 0;
  /// Blocks, with the engine lock released, until the next frame's output arrives or
  /// timeout_ms ends; a time-out of 0 or less answers the latest output at once.
  /// False on time-out and when the engine has no pipe.
  virtual bool waitNextOutputData(EODAndImage& out, int timeout_ms) = 0;
  /// The latest output record; empty when there is none.
  virtual std::shared_ptr<ov::eod::EngineOutputData> latestOutputData() = 0;
  /// The first file of the latest raw recording, or empty.
  virtual QString lastRecordingFileName() = 0;
  virtual int rawRecordingStatus() = 0;
  /// Guarded; a second registration of the same display changes nothing.
  /// - requires: display is not null.
  virtual void registerDisplay(videoLib::VideoDisplay* display) = 0;
  /// Guarded; an unknown display changes nothing.
  virtual void unregisterDisplay(videoLib::VideoDisplay* display) = 0;
  /// Guarded; registers the display when needed; null without a display processor.
  virtual std::shared_ptr<DisplayControls> displayControls(videoLib::VideoDisplay* display) = 0;
  /// May be empty before init.
  virtual std::shared_ptr<CameraPack::Camera> camera() = 0;
  /// Rebuilds the engine on a camera it makes from the description.
  virtual void changeCameraFromInfo(const CameraPack::CameraInstanceInfo& info, bool start) = 0;
  /// Rebuilds the engine on the camera.
  /// - throws EngineError -2 "src_camera cannot be NULL", "src_camera must not be running."
  virtual void changeCamera(const std::shared_ptr<CameraPack::Camera>& camera, bool start) = 0;
};

} // namespace ov::engine
