#pragma once
// CameraPack::DirectShowCameraController: the controls of a capture device.
// At construction it binds the device's picture and camera properties
// (KsPropertySet) to the common controls and its own, with the device's
// ranges and current values as defaults, and offers the exposure modes that
// make sense for them; afterwards every change is written to the device, a
// polling thread reads the device's values back twice a second (so that what
// the device changes in automatic mode shows up), and the exposure mode
// switches groups of controls together. Destruction leaves the device in
// automatic exposure.
//
//   auto controller = std::make_shared<DirectShowCameraController>(
//       "HD Webcam", std::make_shared<V4l2KsPropertySet>(filter->controlAccess()));
//   controller->exposureMode.set(4); // "Sunlight"
//
// Threading: the polling thread and the threads that change parameters both
// hold the controller's recursive lock while they touch the device; a change
// takes it through the parameter tree.

#include "posekit/cameras/CameraController.h"
#include "posekit/videopipe/capture/KsPropertyUtils.h"

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace CameraPack {

class DirectShowCameraController : public CameraController
{
public:
  /// Binds the properties and starts polling when there is a property set.
  DirectShowCameraController(const std::string& modelName,
                             std::shared_ptr<DirectShow::Private::KsPropertySet> properties);
  /// Stops polling, then switches the exposure back to automatic.
  ~DirectShowCameraController() override;

  /// "DirectShowCameraController".
  const std::string& typeName() const override;
  void notifyParameterChanged(Property::ParameterBase* parameter) override;
  /// Resets the picture controls to the device's values and applies the mode's exposure.
  virtual void applyExposureMode();
  /// Reads every property but the exposure.
  virtual void readDeviceValues();
  virtual void readExposure();

  /// Stops and joins the polling thread (a derived controller calls it first in its
  /// destructor); polling does not start again.
  void stopPolling();

  /// log2 of the exposure in seconds, rounded half to even; requires shutter_ms > 0.
  static float toShutterLog2(float shutter_ms);
  /// The exposure in milliseconds of the power of two (rounded half to even first).
  static float fromShutterLog2(float x);

  Property::ParamBool autoBacklightCompensation; // "Auto Backlight Compensation"
  Property::ParamBool autoBrightness;            // "Auto Brightness"
  Property::ParamInt contrast;                   // "Contrast"
  Property::ParamBool autoContrast;              // "Auto Contrast"
  Property::ParamBool autoGamma;                 // "Auto Gamma"
  Property::ParamBool autoHue;                   // "Auto Hue"
  Property::ParamBool autoSaturation;            // "Auto Saturation"
  Property::ParamBool autoSharpness;             // "Auto Sharpness"
  Property::ParamInt colourTemperature;          // "Colour Temperature"
  Property::ParamBool autoColourTemperature;     // "Auto Colour Temperature"
  Property::ParamBool autoGain;                  // "Auto Gain"
  Property::ParamInt digitalZoom;                // "Digital Zoom"
  Property::ParamEnum powerlineFrequency;        // "Powerline Frequency"
  Property::ParamInt shutterLog2;                // "Shutter Log2": hidden
  Property::ParamBool autoShutter;               // "Auto Shutter"
  Property::ParamBool dynamicFramerate;          // "Dynamic Framerate"

protected:
  /// For a derived controller that finishes its own construction first and then calls
  /// startPolling.
  DirectShowCameraController(const std::string& modelName,
                             std::shared_ptr<DirectShow::Private::KsPropertySet> properties,
                             bool startPollingNow);
  /// Starts the polling thread when there is a property set.
  void startPolling();
  void updateReadOnlyStates();
  /// What a change does; notifyParameterChanged logs the program errors it raises.
  void handleChange(Property::ParameterBase* parameter);
  DirectShow::Private::KsPropertySet* properties() const { return _properties.get(); }

private:
  enum class Binder { Int, Bool, Enum };
  struct Row
  {
    const char* propertyName;
    DirectShow::GUID set;
    std::uint32_t id;
    Property::ParameterBase* value;
    Property::ParamBool* automatic;
    Binder binder;
    DirectShow::Private::KsCameraPropertyInfo info;
  };

  void bindRows();
  void bindRow(Row& row);
  void readRow(Row& row);
  void writeRow(const Row& row);
  Row& row(const char* propertyName);
  void pollingLoop();

  std::shared_ptr<DirectShow::Private::KsPropertySet> _properties;
  std::vector<Row> _rows;
  std::thread _polling;
  std::mutex _pollingMutex;
  std::condition_variable _pollingWake;
  bool _running = false;
};

/// Whether the device name holds "logitech" or "quickcam", in any letter case.
bool isLogitechModel(const QString& name);

/// The controller of webcams whose exposure sits in a private property set
/// (PROPSETID_LOGITECH_PRIVATE, id 5, in 100 us units): "Shutter Speed" and
/// "Auto Shutter" are bound to it, "Shutter Log2" is always off, and polling
/// reads it instead of the camera controls' exposure.
class LogitechDSCameraController : public DirectShowCameraController
{
public:
  /// - requires: "camera_filter" (a property set).
  LogitechDSCameraController(const std::string& modelName,
                             std::shared_ptr<DirectShow::Private::KsPropertySet> properties);
  /// Stops polling and leaves the exposure automatic (id 5, flags 1, value 0).
  ~LogitechDSCameraController() override;

  /// "LogitechDSCameraController".
  const std::string& typeName() const override;
  void notifyParameterChanged(Property::ParameterBase* parameter) override;
  void readExposure() override;

  /// The private set's exposure units and milliseconds.
  static float unitsToMilliseconds(std::int32_t units);
  static std::int32_t millisecondsToUnits(float milliseconds);

private:
  void writeExposure();
};

} // namespace CameraPack
