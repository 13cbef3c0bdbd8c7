#pragma once
// CameraPack::PtGreyCameraController: the controls of an industrial camera.
// It reads the driver's properties (frame rate, exposure, brightness, gain,
// gamma, hue, saturation, sharpness, shutter) into the common controls with
// their on/off and automatic switches, writes every change back, re-reads the
// frame rate and shutter whenever the camera starts, and offers four exposure
// presets; in "Infrared" it drives the strobe lights of the infrared pods.
//
//   auto controller = std::make_shared<PtGreyCameraController>(camera);
//   controller->exposureMode.set(5);   // "Infrared"
//
// Threading: changes arrive on the thread that makes them, under the
// controller's lock, which is the one lock of all its controls and of its
// strobe lights' parameters; the camera's started signal arrives on the
// thread that starts it and takes the same lock. Driver calls are serialised
// by the driver context, whose lock is taken under the controller's, never
// the other way round. The camera outlives its controller.

#include "posekit/cameras/CameraController.h"
#include "posekit/foundation/Signal.h"

#include <array>
#include <cstdint>

namespace CameraPack {

class PtGreyCamera;
namespace PtGrey {
class PtGreyCameraContext;
}

class PtGreyCameraController : public CameraController
{
public:
  /// Reads the camera's properties into the controls, in exposure mode 5 (not applied).
  explicit PtGreyCameraController(PtGreyCamera& camera);
  ~PtGreyCameraController() override;

  /// "PtGreyCameraController".
  const std::string& typeName() const override;
  void notifyParameterChanged(Property::ParameterBase* parameter) override;
  /// Applies the preset of the current "Exposure Mode", then the read-only states and the
  /// strobe states.
  virtual void applyExposureMode();

  /// - throws: Debug::Error<CameraController> "setCameraRegister failed".
  void setCameraRegister(std::uint32_t offset, std::uint32_t value);
  /// - throws: Debug::Error<CameraController> "getCameraRegister failed".
  std::uint32_t getCameraRegister(std::uint32_t offset);

protected:
  PtGrey::PtGreyCameraContext& context() const;
  /// What a change does; notifyParameterChanged logs the program errors it raises.
  virtual void handleChange(Property::ParameterBase* parameter);
  void updateReadOnlyStates();
  void updateStrobeLights();
  /// Sets a control with notification when it is active and writable.
  template <class P, class T> static void assign(P& parameter, const T& value)
  {
    if (parameter.isActive() && !parameter.isReadOnly())
      parameter.set(value);
  }

private:
  /// The driver's property numbers.
  enum PropertyId { Brightness = 0, AutoExposure = 1, Sharpness = 2, Hue = 4, Saturation = 5, Gamma = 6,
                    Shutter = 12, Gain = 13, FrameRate = 15 };

  template <class P>
  void initPropertyParameter(int property, P& parameter, Property::ParamBool* onOff, Property::ParamBool* autoMode);
  template <class P>
  void applyPropertyParameter(int property, P& parameter, Property::ParamBool* onOff, Property::ParamBool* autoMode);
  template <class P>
  void readBackPropertyParameter(int property, P& parameter, Property::ParamBool* onOff,
                                 Property::ParamBool* autoMode);
  void initPropertyParameters();
  void applyFrameRate();
  void onCameraStarted();

  PtGreyCamera& _camera;
  /// Per property: the camera offers it in absolute units.
  std::array<bool, 16> _absolute{};

public:
  Property::ParamBool onOffExposure;        // "On/Off Exposure"
  Property::ParamBool autoExposure;         // "Auto Exposure"
  Property::ParamFloat exposure;            // "Exposure"
  Property::ParamBool autoBrightness;       // "Auto Brightness"
  Property::ParamBool autoGain;             // "Auto Gain"
  Property::ParamBool autoShutter;          // "Auto Shutter"
  Property::ParamBool onOffGamma;           // "On/Off Gamma"
  Property::ParamBool onOffFramerate;       // "On/Off Framerate"
  Property::ParamBool autoFramerate;        // "Auto Framerate"
  Property::ParamBool irReflectionMinimize; // "IR Reflection Minimize"

private:
  // Last: disconnected first on destruction.
  ov::pattern::signalslot::Slot<void()> _startedSlot;
};

} // namespace CameraPack
