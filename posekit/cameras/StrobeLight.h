#pragma once
// CameraPack::StrobeLight: one strobe output of a camera (an infrared pod
// driven by an output pin) as a small parameter tree of its own: "State",
// "Duty Cycle" and "Delay". The base makes the three inactive and does not
// list them; a concrete strobe light lists, fills and switches them on and
// applies changes in notifyParameterChanged. CameraPack::NullStrobeLight is
// what controllers without strobe outputs hand out.
//
// Threading: the light's recursive lock is the lock of its three parameters
// (a concrete light may forward it to its controller's). The owning controller is not owned and outlives the light.

#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/foundation/Mutex.h"

namespace CameraPack {

class CameraController;

class StrobeLight : public Property::ParameterParent
{
public:
  /// No controller, output 0.
  StrobeLight();
  StrobeLight(CameraController* controller, int index);
  ~StrobeLight() override;

  /// Null for the null strobe light.
  CameraController* cameraController() const noexcept { return _controller; }
  /// The output pin.
  int index() const noexcept { return _index; }

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

private:
  ov::thread::Mutex _mutex;
  CameraController* _controller;
  int _index;

public:
  /// No entries, 0.
  Property::ParamEnum state;
  /// Percent, 50 in [0, 100].
  Property::ParamFloat dutyCycle;
  /// Percent, 25 in [0, 100].
  Property::ParamFloat delay;
};

class NullStrobeLight : public StrobeLight
{
public:
  void notifyParameterChanged(Property::ParameterBase* parameter) override;
};

} // namespace CameraPack
