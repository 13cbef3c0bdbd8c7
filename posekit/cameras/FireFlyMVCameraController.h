#pragma once
// CameraPack::FireFlyMVCameraController: the controller of the industrial
// camera of model code 8. Besides the common controls it reaches the image
// sensor's own registers (selected through camera register 0x1A00, read and
// written through 0x1A04): flipping, vertical blanking, the high dynamic
// range mode with its knee points and shutter widths, and the ADC reference
// and knee voltages. Every output pin that can strobe gets a strobe light.
//
// Threading as PtGreyCameraController: selecting a sensor register and
// accessing it are two driver calls, kept together by the controller's lock.

#include "posekit/cameras/PtGreyCameraController.h"

#include <memory>
#include <vector>

namespace CameraPack {

namespace PtGrey {
class PtGreyStrobeLight;
}

class FireFlyMVCameraController : public PtGreyCameraController
{
public:
  /// - throws: the register errors of the pin and control registers.
  explicit FireFlyMVCameraController(PtGreyCamera& camera);
  /// Switches the strobe lights off first.
  ~FireFlyMVCameraController() override;

  /// "FireFlyMVCameraController".
  const std::string& typeName() const override;
  void applyExposureMode() override;
  int numStrobeLights() const override;
  /// - requires: "index >= 0", "index < (int)_strobe_lights.size()".
  const StrobeLight& strobeLight(int index) const override;
  StrobeLight& strobeLight(int index) override;

  void selectSensorRegister(std::uint32_t sensorRegister);
  /// 0 when the read fails.
  std::uint32_t readSensorRegister();
  void setSensorRegister(std::uint32_t value);

private:
  /// Selects and reads a sensor register; 0 when the read fails, logged.
  std::uint32_t readRegister(std::uint32_t sensorRegister);
  void writeRegister(std::uint32_t sensorRegister, std::uint32_t value);
  void initParameterStates();
  void handleChange(Property::ParameterBase* parameter) override;
  void flip(std::uint32_t clearMask, std::uint32_t setBits, bool on, const char* what);
  void shutterWidth1Changed();
  void shutterWidth2Changed();
  void rescaleShutterWidths();
  void updateHdrReadOnlyStates();

  std::uint32_t _currentSensorRegister = 0;
  float _shutterRatio1 = 0.92f;
  float _shutterRatio2 = 0.99f;
  std::vector<std::shared_ptr<PtGrey::PtGreyStrobeLight>> _strobe_lights;

public:
  Property::ParamBool kneePointAutoAdjust; // "Knee Point Auto Adjust"
  Property::ParamInt verticalBlank;        // "Vertical Blank"
  Property::ParamInt t2Ratio;              // "T2 Ratio"
  Property::ParamInt t3Ratio;              // "T3 Ratio"
  Property::ParamInt shutterWidth1;        // "Shutter Width 1"
  Property::ParamInt shutterWidth2;        // "Shutter Width 2"
  Property::ParamInt totalShutterWidth;    // "Total Shutter Width": read-only
  Property::ParamBool rowFlip;             // "Row Flip"
  Property::ParamBool columnFlip;          // "Column Flip"
  Property::ParamBool flipVideo;           // "Flip Video"
  Property::ParamInt vrefAdcControl;       // "Vref ADC Control"
  Property::ParamInt v1Control;            // "V1 Control"
  Property::ParamInt v2Control;            // "V2 Control"
  Property::ParamInt v3Control;            // "V3 Control"
};

} // namespace CameraPack
