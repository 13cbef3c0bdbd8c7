#pragma once
// CameraPack::PtGrey::PtGreyStrobeLight: one output pin of an industrial
// camera used as a strobe for an infrared pod: off, on, a pulse on every,
// even or odd frame, or one of three four-frame patterns. The pulse's length
// ("Duty Cycle") and delay ("Delay") are percentages of the controller's
// "Shutter Speed". Construction reports the pin's missing strobe capabilities
// and switches it off; destruction switches it off again.
//
// Threading: the light has no lock of its own; it and its parameters take
// their controller's, which the parameter machinery holds while a change is
// applied. The controller outlives the light.

#include "posekit/cameras/StrobeLight.h"

namespace CameraPack {
class PtGreyCameraController;
}

namespace CameraPack::PtGrey {

class PtGreyStrobeLight : public StrobeLight
{
public:
  /// - throws: the controller's register errors when the pin cannot be read or switched off.
  PtGreyStrobeLight(PtGreyCameraController& controller, int pin);
  ~PtGreyStrobeLight() override;

  /// Programs the pin for the current "State".
  void setState();
  /// Writes the pulse of "Duty Cycle" and "Delay" for a shutter of `shutterMilliseconds`.
  void writeStrobeTiming(float shutterMilliseconds);
  /// writeStrobeTiming in the pulsed states 2, 3 and 4.
  void retimeStrobe(float shutterMilliseconds);
  void notifyParameterChanged(Property::ParameterBase* parameter) override;

  ov::thread::Mutex& mutex() override;
  void lock() override;
  void unlock() override;

private:
  PtGreyCameraController& _controller;
  int _pin;
};

} // namespace CameraPack::PtGrey
