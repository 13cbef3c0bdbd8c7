/*
 * Drives one strobe pin of the camera by writing registers through the controller. A change of
 * state, duty cycle or delay arrives in notifyParameterChanged, which calls setState for the
 * pattern and control registers or writeStrobeTiming for the timing alone. The timing also depends
 * on the controller's shutter time, so retimeStrobe exists to write it again for a new shutter
 * value. The controller must outlive the light, because even the destructor writes registers.
 */
#include "posekit/cameras/PtGreyStrobeLight.h"

#include "posekit/cameras/PtGreyCameraController.h"
#include "posekit/cameras/PtGreyStrobeTiming.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"

#include <string>

namespace CameraPack::PtGrey {

namespace {

// Replaces the first %1 only; a text without it comes back unchanged.
std::string withPin(const char* text, int pin)
{
  std::string message(text);
  const auto at = message.find("%1");
  if (at != std::string::npos)
    message.replace(at, 2, std::to_string(pin));
  return message;
}

} // namespace

PtGreyStrobeLight::PtGreyStrobeLight(PtGreyCameraController& controller, int pin)
    : StrobeLight(&controller, pin), _controller(controller), _pin(pin)
{
  addParameter(&state, false);
  addParameter(&dutyCycle, false);
  addParameter(&delay, false);

  // One read of the inquiry register answers all four questions below. A missing capability is
  // only logged, and the light is set up all the same.
  const std::uint32_t inquiry = _controller.getCameraRegister(strobeInquiryRegister(_pin));
  struct Capability { std::uint32_t bit; const char* missing; };
  static const Capability capabilities[] = {
      {31, "Strobe functionality is not present on GPIO%1"},
      {27, "Strobe functionality is not readable from GPIO%1"},
      {26, "Cannot turn ON/OFF strobe functionality on GPIO%1"},
      {25, "Cannot change strobe signal polarity on GPIO%1"},
  };
  for (const Capability& capability : capabilities)
    if ((inquiry & (1u << capability.bit)) == 0)
      Debug::logMessage(withPin(capability.missing, _pin), DEBUG_CODE_LOCATION);

  static const char* const names[] = {"Off",         "On",          "Strobe",      "Strobe Even",
                                      "Strobe Odd",  "Strobe 1010", "Strobe 0100", "Strobe 0001"};
  for (int value = 0; value < 8; ++value)
    state.addEntry({names[value], value});
  state.setActive(true);
  state.set(0, false, false);
  delay.set(0.0f, false, false);
  dutyCycle.set(100.0f, false, false);
  // Writes the initial state to the camera, so that the pin matches the controls from the start.
  setState();
}

PtGreyStrobeLight::~PtGreyStrobeLight()
{
  // Register writes can throw, and an exception must not leave a destructor, so the controller's
  // error is logged instead.
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  try {
    // Off even when "State" is 0 already: the pin may have been left on by someone else.
    state.set(0, false, false);
    setState();
  } catch (const Debug::Error<CameraController>& error) {
    Debug::logMessage("Unable to switch off the IR-pods: " + error.message(), DEBUG_CODE_LOCATION);
  }
  DEBUG_DESTRUCTOR_GUARD_END
}

// An unknown state writes nothing. Otherwise the control register comes last: a setting with a
// fixed control value writes that, one without has it computed from duty cycle, delay and shutter
// time.
void PtGreyStrobeLight::setState()
{
  const std::optional<StrobeStateSetting> setting = strobeStateSetting(state.value());
  if (!setting)
    return;
  _controller.setCameraRegister(kStrobePatternLengthRegister, setting->patternLength);
  _controller.setCameraRegister(strobePinPatternRegister(_pin), setting->pinPattern);
  if (setting->control)
    _controller.setCameraRegister(strobeControlRegister(_pin), *setting->control);
  else
    writeStrobeTiming(_controller.shutterSpeed.value());
  Debug::logMessage(withPin(setting->message, _pin), DEBUG_CODE_LOCATION);
}

void PtGreyStrobeLight::writeStrobeTiming(float shutterMilliseconds)
{
  _controller.setCameraRegister(strobeControlRegister(_pin),
                                strobeControlValue(dutyCycle.value(), delay.value(), shutterMilliseconds));
}

void PtGreyStrobeLight::retimeStrobe(float shutterMilliseconds)
{
  const int current = state.value();
  // Only states 2 to 4 are timed again; for 0, 1 and 5 to 7 a new shutter time writes nothing.
  if (current >= 2 && current <= 4)
    writeStrobeTiming(shutterMilliseconds);
}

void PtGreyStrobeLight::notifyParameterChanged(Property::ParameterBase* parameter)
{
  if (parameter == &state) {
    const int current = state.value();
    // Duty cycle and delay are active controls only in states 2 and up, not in "Off" or "On".
    const bool pulsed = current != 0 && current != 1;
    if (pulsed) {
      dutyCycle.setActive(true);
      delay.setActive(true);
    }
    setState();
    if (!pulsed) {
      dutyCycle.setActive(false);
      delay.setActive(false);
    }
  } else if (parameter == &dutyCycle) {
    // Duty cycle and delay together may fill at most 100: a duty cycle of 30 leaves the delay a
    // range of 0 to 70. The range is set before the timing below reads the delay.
    delay.setRange(0.0f, 100.0f - dutyCycle.value(), false);
    writeStrobeTiming(_controller.shutterSpeed.value());
  } else if (parameter == &delay) {
    writeStrobeTiming(_controller.shutterSpeed.value());
  }
}

// Sharing the controller's mutex lets a change here use the shutter time and registers without a
// second lock, and so without a lock order to keep.
ov::thread::Mutex& PtGreyStrobeLight::mutex()
{
  return _controller.mutex();
}

void PtGreyStrobeLight::lock()
{
  _controller.lock();
}

void PtGreyStrobeLight::unlock()
{
  _controller.unlock();
}

} // namespace CameraPack::PtGrey
