#pragma once
// GainControllerPack::GainControllerBase: what every gain controller shares -
// the cameras it serves (their position in the list is the camera index), the
// settings "Enabled", "Update Period" and "Target Brightness", the measures
// with their weights, the weighted brightness error and the loop thread that
// runs the cycles while "Enabled" is on. A derived class supplies the control
// law (controlGain) and calls shutdownLoop first in its destructor, so that no
// cycle reaches a half-destroyed controller.
//
// Threading: a cycle takes each camera's controller lock, then this
// controller's lock (code that needs both takes them in that order). The
// measure operations and controlsCamera hold this controller's lock. The
// controller never owns its measures: attaching, removing, a measure's
// destruction and the shutdown also take the attachment lock all controllers
// share, before the controller's own lock and never while holding one, so
// that a measure and a controller may be destroyed in either order, on any
// thread.

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/foundation/Mutex.h"

#include <memory>
#include <string>
#include <vector>

namespace CameraPack {
class Camera;
}

namespace GainControllerPack {

class GainControlMeasure;
class GainControllerLoop;

class GainControllerBase : public Property::ParameterParent
{
public:
  using CameraList = std::vector<std::shared_ptr<CameraPack::Camera>>;

  /// Not enabled; the loop thread exists but does not run.
  explicit GainControllerBase(const CameraList& cameras);
  ~GainControllerBase() override;
  GainControllerBase(const GainControllerBase&) = delete;
  GainControllerBase& operator=(const GainControllerBase&) = delete;

  /// "Enabled" starts or resumes the loop (first time: starts it), or asks it to pause.
  void notifyParameterChanged(Property::ParameterBase* parameter) override;
  virtual const std::string& typeName() const = 0;

  /// Attaches the measure (duplicates are kept) and points its controller here. A measure
  /// may be attached to several controllers; its controller is the last one.
  virtual void addGainControlMeasure(GainControlMeasure* measure, float weight);
  virtual bool hasGainControlMeasure(const GainControlMeasure* measure) const;
  /// Removes one entry of the measure; once none is left, a controller pointing here is
  /// cleared.
  /// - requires: the measure is attached ("Postcondition failure: i != _measures.end()").
  virtual void removeGainControlMeasure(const GainControlMeasure* measure);
  /// - requires: the measure is attached.
  virtual void setGainControlMeasureWeight(const GainControlMeasure* measure, float weight);
  /// One cycle over all cameras; returns the wait before the next, "Update Period".
  virtual int adjustGains();
  /// The control law for a camera's error (positive: brighter than the target).
  virtual void controlGain(int cameraIndex, float error) = 0;

  /// Whether the camera (the same object) is one of this controller's.
  bool controlsCamera(const std::shared_ptr<CameraPack::Camera>& camera) const;
  /// The weighted mean of the measures' errors (reading − target) / (max − min), 0 without a
  /// valid reading. A measure whose scale is empty (max not above min) is skipped; a
  /// measure's program error is logged and gives 0.
  float computeError(int cameraIndex);
  /// Stops the loop thread, detaches the measures (clearing the controllers that point
  /// here, leaving one that points at another controller) and destroys the thread; may be
  /// called again, and detaches measures attached since.
  void shutdownLoop();

  const CameraList& cameras() const noexcept { return _cameras; }
  /// The loop thread, null after shutdownLoop.
  GainControllerLoop* loop() const noexcept { return _loop.get(); }

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

private:
  struct MeasureEntry {
    GainControlMeasure* measure;
    float weight;
  };
  std::vector<MeasureEntry>::iterator findGainControlMeasure(const GainControlMeasure* measure);
  // The measure no longer has an entry here. Requires the attachment lock.
  void forget(GainControlMeasure& measure);
  // What a measure's destruction does: takes it out of every controller holding it.
  friend class GainControlMeasure;
  static void detachEverywhere(GainControlMeasure& measure) noexcept;

  ov::thread::Mutex _mutex;
  const CameraList _cameras;

public:
  Property::ParamBool enabled;            // "Enabled"
  Property::ParamInt updatePeriod;        // "Update Period": milliseconds
  Property::ParamFloat targetBrightness;  // "Target Brightness": grey levels

private:
  std::vector<MeasureEntry> _measures;
  std::unique_ptr<GainControllerLoop> _loop;
};

} // namespace GainControllerPack
