/*
 * Keeps a set of adjustable parameters in step with the properties of one camera, reached through
 * its driver context. Construction reads ranges and values from the device into the parameters.
 * After that, a changed parameter comes in through notifyParameterChanged, is written to the
 * device together with its switches, and is read back if the device refuses it. The exposure mode
 * sits above the rest: it presets several parameters, decides which may be edited and sets the
 * strobe light states. When the camera reports a start, frame rate and shutter are read again. The
 * _absolute table, filled while reading, decides which driver calls later writes use.
 */
#include "posekit/cameras/PtGreyCameraController.h"

#include "posekit/cameras/PtGreyCamera.h"
#include "posekit/cameras/PtGreyCameraContext.h"
#include "posekit/cameras/PtGreyStrobeLight.h"
#include "posekit/cameras/VideoFormat.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <type_traits>

namespace CameraPack {

namespace {

using ::platform::cameradriver::AbsPropertyRange;
using ::platform::cameradriver::PropertyFlags;
using ::platform::cameradriver::PropertyRange;

[[noreturn]] void registerFailure(const char* message)
{
  throw Debug::Error<CameraController>("CameraController", message, std::string(), DEBUG_CODE_LOCATION);
}

/// Restores a parameter's read-only flag when leaving the scope.
class ReadOnlyLifted
{
public:
  // The old flag is saved in the initialiser list, before the body clears it, so nested use on one
  // parameter still ends with the outermost value.
  explicit ReadOnlyLifted(Property::ParameterBase& parameter) : _parameter(parameter), _readOnly(parameter.isReadOnly())
  {
    _parameter.setReadOnly(false);
  }
  ~ReadOnlyLifted() { _parameter.setReadOnly(_readOnly); }
  ReadOnlyLifted(const ReadOnlyLifted&) = delete;
  ReadOnlyLifted& operator=(const ReadOnlyLifted&) = delete;

private:
  Property::ParameterBase& _parameter;
  bool _readOnly;
};

// Activating also unhides the parameter; deactivating leaves its hidden flag as it was.
void activate(Property::ParameterBase& parameter, bool active)
{
  parameter.setActive(active);
  if (active)
    parameter.setHidden(false);
}

} // namespace

PtGreyCameraController::PtGreyCameraController(PtGreyCamera& camera)
    : _camera(camera), onOffExposure(true, "On/Off Exposure", false), autoExposure(true, "Auto Exposure", false),
      exposure(0.0f, 0.0f, 0.0f, "Exposure", false), autoBrightness(true, "Auto Brightness", false),
      autoGain(true, "Auto Gain", false), autoShutter(true, "Auto Shutter", false),
      onOffGamma(true, "On/Off Gamma", false), onOffFramerate(true, "On/Off Framerate", false),
      autoFramerate(true, "Auto Framerate", false), irReflectionMinimize(false, "IR Reflection Minimize", true),
      _startedSlot(this, &PtGreyCameraController::onCameraStarted)
{
  Property::ParameterBase* const own[] = {&onOffExposure, &autoExposure,   &exposure,      &autoBrightness,
                                          &autoGain,      &autoShutter,    &onOffGamma,    &onOffFramerate,
                                          &autoFramerate, &irReflectionMinimize};
  for (Property::ParameterBase* parameter : own)
    addParameter(parameter, true);

  // The model name is for display: it is writable just long enough to be filled in from the camera
  // info.
  activate(modelName, true);
  modelName.setReadOnly(false);
  modelName.set(context().info().modelName, false, false);
  modelName.setReadOnly(true);

  activate(exposureMode, true);
  for (int mode : {2, 3, 4, 5})
    exposureMode.addEntry({Camera::standardExposureModeName(mode), mode});
  // The mode must be set before initPropertyParameters, whose last step derives the read-only
  // flags from it.
  exposureMode.set(5, false, false);
  frameRate.setSteps(200);

  initPropertyParameters();
  // Connected last, so a start signal finds parameters that already have their ranges and
  // defaults.
  _camera.startedSignal().connect(_startedSlot, ov::pattern::signalslot::policy::DirectConnection());
}

// The started slot, the last member, goes first and so leaves the camera's signal.
PtGreyCameraController::~PtGreyCameraController() = default;

const std::string& PtGreyCameraController::typeName() const
{
  static const std::string name = "PtGreyCameraController";
  return name;
}

// Requires the camera to have a context already when the controller is constructed, since the
// constructor goes through here for the model name and every range.
PtGrey::PtGreyCameraContext& PtGreyCameraController::context() const
{
  return *_camera.context();
}

// Unlike the property writes, which fall back to reading the device, a failed register access
// throws.
void PtGreyCameraController::setCameraRegister(std::uint32_t offset, std::uint32_t value)
{
  if (!context().setCameraRegister(offset, value))
    registerFailure("setCameraRegister failed");
}

std::uint32_t PtGreyCameraController::getCameraRegister(std::uint32_t offset)
{
  std::uint32_t value = 0;
  if (!context().getCameraRegister(offset, value))
    registerFailure("getCameraRegister failed");
  return value;
}

// Takes range, default and switches for one property from the device. A float parameter uses the
// absolute range if the device has one; everything else uses the integer range. The type test is
// an ordinary condition, so both branches are compiled for each parameter type, hence the casts.
// If the property is absent the function returns early and leaves the parameter and its switches
// as they were.
template <class P>
void PtGreyCameraController::initPropertyParameter(int property, P& parameter, Property::ParamBool* onOff,
                                                   Property::ParamBool* autoMode)
{
  using Value = std::remove_cv_t<decltype(parameter.value())>;
  // The parameter may be locked by the current mode or an auto switch; the guard puts that flag
  // back on each way out, including the early return.
  ReadOnlyLifted lifted(parameter);
  PtGrey::PtGreyCameraContext& device = context();
  bool readFailed = false;
  AbsPropertyRange absRange;
  // The type test comes first, so a parameter that is not float never queries the absolute range.
  if (std::is_same_v<Value, float> && device.getCameraAbsPropertyRange(property, absRange) && absRange.present) {
    _absolute[static_cast<std::size_t>(property)] = true;
    activate(parameter, true);
    parameter.setRange(static_cast<Value>(absRange.minimum), static_cast<Value>(absRange.maximum), false);
    PropertyFlags flags;
    float value = 0.0f;
    if (device.getCameraAbsPropertyEx(property, flags, value)) {
      parameter.setDefault(static_cast<Value>(value));
      if (onOff) {
        activate(*onOff, true);
        onOff->setDefault(flags.onOff);
      }
      if (autoMode) {
        activate(*autoMode, true);
        autoMode->setDefault(flags.autoMode);
      }
    } else {
      readFailed = true;
    }
  } else {
    // Cleared before the early return, so later writes and reads of this property take the integer
    // calls even if it is absent.
    _absolute[static_cast<std::size_t>(property)] = false;
    PropertyRange range;
    if (!device.getCameraPropertyRangeEx(property, range) || !range.present)
      return;
    activate(parameter, true);
    parameter.setRange(static_cast<Value>(range.minimum), static_cast<Value>(range.maximum), false);
    PropertyFlags flags;
    int valueA = 0;
    int valueB = 0;
    if (device.getCameraPropertyEx(property, flags, valueA, valueB)) {
      parameter.setDefault(static_cast<Value>(valueA));
      if (onOff) {
        // The range record says whether the device supports each switch here, so an unsupported
        // one becomes inactive and no longer counts in updateReadOnlyStates.
        activate(*onOff, range.onOff);
        onOff->setDefault(flags.onOff);
      }
      if (autoMode) {
        activate(*autoMode, range.autoMode);
        autoMode->setDefault(flags.autoMode);
      }
    } else {
      readFailed = true;
    }
  }
  // A range without a readable current value is not enough: the parameter is switched off again
  // along with its switches.
  if (readFailed) {
    parameter.setActive(false);
    if (onOff)
      onOff->setActive(false);
    if (autoMode)
      autoMode->setActive(false);
  }
}

// Writes value and switches in one driver call, so changing any of them sends the current state of
// all. A property without an on/off switch is sent as on, one without an auto switch as manual.
template <class P>
void PtGreyCameraController::applyPropertyParameter(int property, P& parameter, Property::ParamBool* onOff,
                                                    Property::ParamBool* autoMode)
{
  PropertyFlags flags;
  flags.onOff = onOff ? onOff->value() : true;
  flags.autoMode = autoMode ? autoMode->value() : false;
  // The integer call cuts the fraction off: 59.94 would go out as 59.
  const bool written = _absolute[static_cast<std::size_t>(property)]
                           ? context().setCameraAbsPropertyEx(property, flags, static_cast<float>(parameter.value()))
                           : context().setCameraPropertyEx(property, flags, static_cast<int>(parameter.value()), 0);
  // After a refused write the parameters take over what the device holds, so they do not keep
  // showing a value that was never accepted.
  if (!written)
    readBackPropertyParameter(property, parameter, onOff, autoMode);
}

// Copies the device's value and switches into the parameters. If the read fails, nothing is
// changed.
template <class P>
void PtGreyCameraController::readBackPropertyParameter(int property, P& parameter, Property::ParamBool* onOff,
                                                       Property::ParamBool* autoMode)
{
  using Value = std::remove_cv_t<decltype(parameter.value())>;
  PropertyFlags flags;
  Value value{};
  if (_absolute[static_cast<std::size_t>(property)]) {
    float absValue = 0.0f;
    if (!context().getCameraAbsPropertyEx(property, flags, absValue))
      return;
    value = static_cast<Value>(absValue);
  } else {
    int valueA = 0;
    int valueB = 0;
    if (!context().getCameraPropertyEx(property, flags, valueA, valueB))
      return;
    value = static_cast<Value>(valueA);
  }
  parameter.set(value, false, true);
  if (onOff)
    onOff->set(flags.onOff, false, true);
  if (autoMode)
    autoMode->set(flags.autoMode, false, true);
}

void PtGreyCameraController::initPropertyParameters()
{
  initPropertyParameter(FrameRate, frameRate, &onOffFramerate, &autoFramerate);
  if (frameRate.isActive()) {
    // Narrows the driver's range to the rates the formats offer: formats at 30 and 120 give 30 to
    // 120. With no formats, lowest stays at the largest double and highest at 0, so the test below
    // fails and the driver's range remains.
    double lowest = std::numeric_limits<double>::max();
    double highest = 0.0;
    for (const VideoFormat& format : _camera.possibleFormats()) {
      lowest = std::min(lowest, format.frameRate());
      highest = std::max(highest, format.frameRate());
    }
    if (highest >= lowest)
      frameRate.setRange(static_cast<float>(lowest), static_cast<float>(highest), false);
  }
  initPropertyParameter(AutoExposure, exposure, &onOffExposure, &autoExposure);
  initPropertyParameter(Brightness, brightAdj, nullptr, &autoBrightness);
  initPropertyParameter(Gain, sensorGain, nullptr, &autoGain);
  initPropertyParameter(Gamma, gamma, &onOffGamma, nullptr);
  initPropertyParameter(Hue, hue, nullptr, nullptr);
  initPropertyParameter(Saturation, saturation, nullptr, nullptr);
  initPropertyParameter(Sharpness, sharpness, nullptr, nullptr);
  initPropertyParameter(Shutter, shutterSpeed, nullptr, &autoShutter);
  // Replaces the default just read from the device; onCameraStarted takes care to preserve it.
  shutterSpeed.setDefault(10.0f);
  applyPropertyParameter(Shutter, shutterSpeed, nullptr, &autoShutter);
  updateReadOnlyStates();
}

// A ProgramError raised while applying a change ends here as a logged warning and does not reach
// whoever changed the parameter.
void PtGreyCameraController::notifyParameterChanged(Property::ParameterBase* parameter)
{
  try {
    handleChange(parameter);
  } catch (const Debug::ProgramError& error) {
    Debug::logMessage("WARNING: " + error.messageText(), DEBUG_CODE_LOCATION);
  }
}

// Finds the property by the parameter's address; a value and its switches lead to the same write.
// A parameter that matches no branch still gets the read-only states refreshed.
void PtGreyCameraController::handleChange(Property::ParameterBase* parameter)
{
  if (parameter == &exposureMode) {
    applyExposureMode();
  } else if (parameter == &sensorGain || parameter == &autoGain) {
    applyPropertyParameter(Gain, sensorGain, nullptr, &autoGain);
  } else if (parameter == &shutterSpeed || parameter == &autoShutter) {
    applyPropertyParameter(Shutter, shutterSpeed, nullptr, &autoShutter);
    // Runs after the shutter write, because a refused write may have reset shutterSpeed to the
    // device's value, and the strobes must follow that one. Lights of another type are skipped.
    for (int i = 0; i < numStrobeLights(); ++i)
      if (auto* light = dynamic_cast<PtGrey::PtGreyStrobeLight*>(&strobeLight(i)))
        light->retimeStrobe(shutterSpeed.value());
  } else if (parameter == &irReflectionMinimize) {
    updateStrobeLights();
  } else if (parameter == &gamma || parameter == &onOffGamma) {
    applyPropertyParameter(Gamma, gamma, &onOffGamma, nullptr);
  } else if (parameter == &exposure || parameter == &onOffExposure || parameter == &autoExposure) {
    applyPropertyParameter(AutoExposure, exposure, &onOffExposure, &autoExposure);
  } else if (parameter == &brightAdj || parameter == &autoBrightness) {
    applyPropertyParameter(Brightness, brightAdj, nullptr, &autoBrightness);
  } else if (parameter == &hue) {
    applyPropertyParameter(Hue, hue, nullptr, nullptr);
  } else if (parameter == &saturation) {
    applyPropertyParameter(Saturation, saturation, nullptr, nullptr);
  } else if (parameter == &sharpness) {
    applyPropertyParameter(Sharpness, sharpness, nullptr, nullptr);
  } else if (parameter == &frameRate || parameter == &autoFramerate || parameter == &onOffFramerate) {
    applyFrameRate();
  }
  updateReadOnlyStates();
}

// Caps the rate at the device's maximum before writing: with a maximum of 120, a request for 150
// becomes 120.
void PtGreyCameraController::applyFrameRate()
{
  float maximum = 0.0f;
  AbsPropertyRange absRange;
  PropertyRange range;
  if (context().getCameraAbsPropertyRange(FrameRate, absRange) && absRange.present)
    maximum = absRange.maximum;
  else if (context().getCameraPropertyRangeEx(FrameRate, range))
    maximum = static_cast<float>(range.maximum);
  if (frameRate.value() > maximum)
    frameRate.set(maximum, false, true);
  applyPropertyParameter(FrameRate, frameRate, &onOffFramerate, &autoFramerate);
  // Read back even after a successful write, so that the parameter and the log line give the rate
  // the device reports, not the one requested.
  readBackPropertyParameter(FrameRate, frameRate, &onOffFramerate, &autoFramerate);
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(frameRate.value()));
  Debug::logMessage(std::string("Current framerate is ") + text, DEBUG_CODE_LOCATION);
}

// Resets the settings common to all modes, then applies the one preset that matches. A mode
// without a preset gets only the common part. Read-only states and strobe lights come last because
// both depend on the mode.
void PtGreyCameraController::applyExposureMode()
{
  assign(onOffExposure, true);
  assign(onOffGamma, true);
  const int model = context().info().modelId;
  assign(gamma, model == 5 || model == 7 ? 1540 : (model == 8 ? 1 : 0));
  assign(onOffFramerate, true);
  assign(autoFramerate, true);
  assign(hue, hue.defaultValue());
  assign(saturation, saturation.defaultValue());
  assign(sharpness, sharpness.defaultValue());

  struct Preset
  {
    int mode;
    bool autoBrightness;
    bool setsBrightAdj;
    bool autoExposure;
    float shutter;
    bool highDynamicRange;
  };
  static const Preset presets[] = {
      {2, true, false, true, 10.0f, false},
      {3, true, false, true, 8.333f, false},
      {4, true, false, true, 4.0f, true},
      {5, false, true, false, 2.0f, true},
  };
  const int mode = exposureMode.value();
  for (const Preset& preset : presets) {
    if (preset.mode != mode)
      continue;
    assign(autoBrightness, preset.autoBrightness);
    if (preset.setsBrightAdj)
      assign(brightAdj, 100);
    assign(autoGain, false);
    assign(sensorGain, 0);
    assign(autoShutter, false);
    assign(autoExposure, preset.autoExposure);
    // Modes 2 and 3 leave the shutter read-only, so it is unlocked before the preset is assigned;
    // updateReadOnlyStates below locks it again if the new mode calls for it.
    shutterSpeed.setReadOnly(false);
    assign(shutterSpeed, preset.shutter);
    assign(highDynamicRange, preset.highDynamicRange);
  }
  updateReadOnlyStates();
  updateStrobeLights();
}

// Locks a value while a switch puts it out of the user's hands. Inactive parameters keep their
// flag.
void PtGreyCameraController::updateReadOnlyStates()
{
  // A switch the device lacks is inactive and so never locks its value, whatever it holds.
  const auto activeAnd = [](const Property::ParamBool& flag, bool wanted) {
    return flag.isActive() && flag.value() == wanted;
  };
  if (exposure.isActive())
    exposure.setReadOnly(activeAnd(autoExposure, true) || activeAnd(onOffExposure, false));
  if (gamma.isActive())
    gamma.setReadOnly(activeAnd(onOffGamma, false));
  if (brightAdj.isActive())
    brightAdj.setReadOnly(activeAnd(autoBrightness, true));
  if (sensorGain.isActive())
    sensorGain.setReadOnly(activeAnd(autoGain, true));
  if (shutterSpeed.isActive()) {
    const int mode = exposureMode.value();
    // Modes 2 and 3 fix the shutter even with auto off; in 4 and 5 only the auto switch locks it.
    shutterSpeed.setReadOnly(mode == 2 || mode == 3 || activeAnd(autoShutter, true));
  }
  if (frameRate.isActive())
    frameRate.setReadOnly(activeAnd(autoFramerate, true));
  irReflectionMinimize.setReadOnly(exposureMode.value() != 5);
}

void PtGreyCameraController::updateStrobeLights()
{
  const bool infrared = exposureMode.value() == 5;
  const bool alternate = irReflectionMinimize.value();
  for (int i = 0; i < numStrobeLights(); ++i) {
    // Outside mode 5 each light gets state 0. In mode 5 they all get 2, or, with reflection
    // minimising on, 3 and 4 in turn: four lights get 3, 4, 3, 4.
    const int state = !infrared ? 0 : (!alternate ? 2 : (i % 2 == 0 ? 3 : 4));
    strobeLight(i).state.set(state);
  }
}

void PtGreyCameraController::onCameraStarted()
{
  ov::thread::Lock lock(mutex());
  // Null switches leave the on/off and auto parameters untouched while range and default are
  // renewed.
  initPropertyParameter(FrameRate, frameRate, nullptr, nullptr);
  // Saved first, because reading the property again replaces the default with the device's current
  // value; the chosen shutter and its default are put back afterwards.
  const float shutter = shutterSpeed.value();
  const float shutterDefault = shutterSpeed.defaultValue();
  initPropertyParameter(Shutter, shutterSpeed, nullptr, nullptr);
  {
    // The guard inside initPropertyParameter has already restored the flag, so the shutter needs
    // unlocking again in modes that lock it.
    ReadOnlyLifted lifted(shutterSpeed);
    shutterSpeed.set(shutter, true, false);
  }
  shutterSpeed.setDefault(shutterDefault);
}

} // namespace CameraPack
