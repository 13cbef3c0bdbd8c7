#pragma once
// CameraPack::CameraController: a camera's adjustable controls as one
// parameter tree with fixed names, the same for every device, so that
// control panels, configuration files and gain controllers address them by
// name. The base lists all 28 controls inactive; a concrete controller
// switches on those its device has, sets their ranges and defaults, and
// applies every change to the device in notifyParameterChanged.
// CameraPack::NullCameraController is the controller of cameras without
// device controls.
//
// The controls are public members for code that knows the class; the list
// order (the order below) is the order of saving and of control panels.
//
// Threading: the controller's recursive lock is the lock of all its controls
// (and of those its concrete controllers add): every change and every read
// takes it, so a device's answer to one change may read and change the other
// controls in any order; resetToDefaults holds it for its whole pass. The camera
// holds its controller by shared pointer; the controller owns its controls.

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParamString.h"
#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/foundation/Mutex.h"

#include <string>

namespace CameraPack {

class StrobeLight;

class CameraController : public Property::ParameterParent
{
public:
  /// Lists the 28 controls, all inactive; "Shutter Speed" gets 100 slider steps.
  CameraController();
  ~CameraController() override;

  /// The controller's class name.
  virtual const std::string& typeName() const = 0;
  /// True for a controller without device controls.
  virtual bool isNull() const { return false; }
  /// Every active control returns to its default, sent to the device (notified) even when it
  /// is read-only, whose flag is kept; a stored value becomes the new default.
  virtual void resetToDefaults();
  virtual int numStrobeLights() const { return 0; }
  /// The base ignores the index and gives the shared null strobe light.
  virtual const StrobeLight& strobeLight(int index) const;
  virtual StrobeLight& strobeLight(int index);

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

private:
  ov::thread::Mutex _mutex;

public:
  Property::ParamString modelName;         // "Model Name": "Unknown", shown, read-only
  Property::ParamBool power;               // "Power"
  Property::ParamFloat frameRate;          // "Frame Rate"
  Property::ParamEnum exposureMode;        // "Exposure Mode": the cameras' exposure mode numbers
  Property::ParamFloat shutterSpeed;       // "Shutter Speed": milliseconds
  Property::ParamInt sensorGain;           // "Sensor Gain"
  Property::ParamInt gamma;                // "Gamma"
  Property::ParamBool highDynamicRange;    // "High Dynamic Range"
  Property::ParamInt brightAdj;            // "Bright Adj"
  Property::ParamInt sharpness;            // "Sharpness"
  Property::ParamInt exposureComp;         // "Exposure Comp" (listed before "Sharpness")
  Property::ParamBool colour;              // "Colour"
  Property::ParamEnum whiteBalMode;        // "WhiteBal Mode"
  Property::ParamInt redGain;              // "Red Gain"
  Property::ParamInt blueGain;             // "Blue Gain"
  Property::ParamInt greenGain;            // "Green Gain"
  Property::ParamInt hue;                  // "Hue"
  Property::ParamInt saturation;           // "Saturation"
  Property::ParamInt iris;                 // "Iris"
  Property::ParamInt zoom;                 // "Zoom"
  Property::ParamInt focus;                // "Focus"
  Property::ParamBool autoFocus;           // "Auto Focus"
  Property::ParamEnum autoFocusMode;       // "Auto Focus Mode"
  Property::ParamBool irFilter;            // "IR Filter"
  Property::ParamBool irLight;             // "IR Light"
  Property::ParamBool autoIrFilter;        // "Auto IR Filter"
  Property::ParamBool externalSync;        // "External Sync"
  Property::ParamInt verticalPhase;        // "Vertical Phase"
};

class NullCameraController : public CameraController
{
public:
  /// "NullCameraController".
  const std::string& typeName() const override;
  bool isNull() const override { return true; }
  void notifyParameterChanged(Property::ParameterBase* parameter) override;
};

} // namespace CameraPack
