/*
 * Ties the camera's parameters to a device's property sets through a table of rows, each joining a
 * value, an optional automatic switch and a property id. A changed parameter travels through
 * notifyParameterChanged() and handleChange() to writeRow(); in the other direction a polling
 * thread reads the device through readRow() under the controller's mutex. The shutter exists
 * twice, as the device's power of two and as milliseconds, and the two are kept in step.
 * LogitechDSCameraController sends exposure through a private property instead, and starts the
 * thread only when its own set-up is done.
 */
#include "posekit/videopipe/capture/DirectShowCameraController.h"

#include "posekit/cameras/Camera.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/numerics/RoundHalfEven.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace CameraPack {

using namespace DirectShow::Private;

namespace {

const char* const kSetLabel = "VideoProcAmp";
const char* const kCameraSetLabel = "CameraControl";
// This is the mask tested in flags read from the device; the two below are the flags sent with a
// write.
constexpr std::uint32_t kAutoBit = 1;
constexpr std::uint32_t kAutoFlags = 1;
constexpr std::uint32_t kManualFlags = 2;
constexpr auto kPollInterval = std::chrono::milliseconds(500);
/// A "Shutter Log2" maximum above this is no power of two of seconds.
constexpr int kMaxShutterLog2 = 10;
// Exactly 2^-5 seconds, so the conversion to the device's power of two and back leaves it
// unchanged. Modes 2 and 3 use it as well as mode 4.
constexpr float kSunlightShutterMs = 31.25f;

const char* const kShutterRow = "Shutter";

Property::ParamBool autoControl(const char* name)
{
  return Property::ParamBool(true, name, false, false, false);
}
Property::ParamInt intControl(const char* name)
{
  return Property::ParamInt(0, 0, 0, name, false, false, false);
}

bool on(const Property::ParamBool& control)
{
  // An inactive switch counts as off, so a device without the automatic function does not lock the
  // value beside it.
  return control.isActive() && control.value();
}

/// Sets a control with notification when it is active and writable.
template <class P, class T> void assign(P& parameter, const T& value)
{
  if (parameter.isActive() && !parameter.isReadOnly())
    parameter.set(value);
}

void logWarning(const Debug::ProgramError& error)
{
  Debug::logMessage(std::string("WARNING: ") + error.what(), DEBUG_CODE_LOCATION);
}

} // namespace

DirectShowCameraController::DirectShowCameraController(const std::string& modelName,
                                                       std::shared_ptr<KsPropertySet> properties)
    : DirectShowCameraController(modelName, std::move(properties), true)
{
}

// The flag lets a derived class hold the thread back: polling calls readExposure(), which must not
// run before the derived part is built.
DirectShowCameraController::DirectShowCameraController(const std::string& model,
                                                       std::shared_ptr<KsPropertySet> properties,
                                                       bool startPollingNow)
    : autoBacklightCompensation(autoControl("Auto Backlight Compensation")),
      autoBrightness(autoControl("Auto Brightness")), contrast(intControl("Contrast")),
      autoContrast(autoControl("Auto Contrast")), autoGamma(autoControl("Auto Gamma")),
      autoHue(autoControl("Auto Hue")), autoSaturation(autoControl("Auto Saturation")),
      autoSharpness(autoControl("Auto Sharpness")), colourTemperature(intControl("Colour Temperature")),
      autoColourTemperature(autoControl("Auto Colour Temperature")), autoGain(autoControl("Auto Gain")),
      digitalZoom(intControl("Digital Zoom")),
      powerlineFrequency(0, "Powerline Frequency", false, false, false),
      shutterLog2(0, 0, 0, "Shutter Log2", false, true, false), autoShutter(autoControl("Auto Shutter")),
      dynamicFramerate(autoControl("Dynamic Framerate")), _properties(std::move(properties))
{
  modelName.setActive(true);
  // The name is opened for this one write and locked again.
  modelName.setReadOnly(false);
  modelName.set(model, false, true);
  modelName.setReadOnly(true);

  const auto vpa = PROPSETID_VIDCAP_VIDEOPROCAMP;
  const auto cc = PROPSETID_VIDCAP_CAMERACONTROL;
  // The binder must match the real type of the value, because bindRow(), readRow() and writeRow()
  // cast on its word alone. The names double as the keys for row(), and the null entries mark
  // controls without an automatic switch.
  _rows = {
      {"Backlight Compensation", vpa, 8, &exposureComp, &autoBacklightCompensation, Binder::Int, {}},
      {"Brightness", vpa, 0, &brightAdj, &autoBrightness, Binder::Int, {}},
      {"Colour", vpa, 6, &colour, nullptr, Binder::Bool, {}},
      {"Contrast", vpa, 1, &contrast, &autoContrast, Binder::Int, {}},
      {"Gamma", vpa, 5, &gamma, &autoGamma, Binder::Int, {}},
      {"Hue", vpa, 2, &hue, &autoHue, Binder::Int, {}},
      {"Saturation", vpa, 3, &saturation, &autoSaturation, Binder::Int, {}},
      {"Sharpness", vpa, 4, &sharpness, &autoSharpness, Binder::Int, {}},
      {"Whitebalance", vpa, 7, &colourTemperature, &autoColourTemperature, Binder::Int, {}},
      {"Gain", vpa, 9, &sensorGain, &autoGain, Binder::Int, {}},
      {"Digital Zoom", vpa, 10, &digitalZoom, nullptr, Binder::Int, {}},
      {"Powerline Freq", vpa, 13, &powerlineFrequency, nullptr, Binder::Enum, {}},
      {kShutterRow, cc, 4, &shutterLog2, &autoShutter, Binder::Int, {}},
      {"Focus", cc, 6, &focus, &autoFocus, Binder::Int, {}},
      {"Auto Exposure Priority (framerate throttling)", cc, 19, &dynamicFramerate, nullptr, Binder::Bool,
       {}},
  };
  // The shutter pair is left out; bindRows() adds it once the device's range shows that the
  // exposure is usable as a power of two.
  for (Property::ParameterBase* own :
       std::initializer_list<Property::ParameterBase*>{&autoBacklightCompensation, &autoBrightness, &contrast,
                                                       &autoContrast, &autoGamma, &autoHue, &autoSaturation,
                                                       &autoSharpness, &colourTemperature, &autoColourTemperature,
                                                       &autoGain, &digitalZoom, &powerlineFrequency,
                                                       &dynamicFramerate})
    addParameter(own, true);

  // These values are the ones applyExposureMode() assigns: 1 for mode 2, 2 for mode 3 and 0 for
  // mode 4.
  powerlineFrequency.addEntry({"Disabled", 0});
  powerlineFrequency.addEntry({"50Hz", 1});
  powerlineFrequency.addEntry({"60Hz", 2});
  bindRows();

  if (dynamicFramerate.isActive()) {
    // The set does not notify, so the row has to be written explicitly for the device to get the
    // value.
    dynamicFramerate.set(false, false, true);
    writeRow(row("Auto Exposure Priority (framerate throttling)"));
  }

  exposureMode.setActive(true);
  exposureMode.setHidden(false);
  exposureMode.addEntry({Camera::standardExposureModeName(1), 1});
  // The entries depend on which controls turned out active, so they can be added only after
  // bindRows(). Mode 4 needs a shutter or a gain that can be held fixed.
  if (shutterSpeed.isActive() || sensorGain.isActive())
    exposureMode.addEntry({Camera::standardExposureModeName(4), 4});
  if (powerlineFrequency.isActive()) {
    if (powerlineFrequency.hasValue(1))
      exposureMode.addEntry({Camera::standardExposureModeName(2), 2});
    if (powerlineFrequency.hasValue(2))
      exposureMode.addEntry({Camera::standardExposureModeName(3), 3});
  }
  // Recorded without notification: the device's controls stay as they are until a mode is set from
  // outside.
  exposureMode.set(1, false, true);

  if (startPollingNow)
    startPolling();
}

DirectShowCameraController::~DirectShowCameraController()
{
  // The thread must be gone before anything is torn down, since it reads the rows and parameters.
  // Afterwards the device gets its automatic exposure back. With the Logitech class shutterLog2 is
  // inactive, so this block is skipped and that class's destructor does the restoring.
  stopPolling();
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  if (autoShutter.isActive() && shutterLog2.isActive()) {
    const ov::thread::Lock lock(mutex());
    autoShutter.set(true, false, true);
    writeRow(row(kShutterRow));
  }
  DEBUG_DESTRUCTOR_GUARD_END
}

const std::string& DirectShowCameraController::typeName() const
{
  static const std::string name = "DirectShowCameraController";
  return name;
}

DirectShowCameraController::Row& DirectShowCameraController::row(const char* propertyName)
{
  for (Row& r : _rows)
    if (std::strcmp(r.propertyName, propertyName) == 0)
      return r;
  // Reached only for a name missing from the table, which is a mistake in the code and not a
  // device condition.
  throw Debug::FatalProgramError(std::string("No property row ") + propertyName, DEBUG_CODE_LOCATION);
}

void DirectShowCameraController::bindRow(Row& r)
{
  // Null for a controller built without a property set.
  KsPropertySet* set = _properties.get();
  const char* label = r.set == PROPSETID_VIDCAP_VIDEOPROCAMP ? kSetLabel : kCameraSetLabel;
  switch (r.binder) {
  case Binder::Int:
    initParamInt(set, static_cast<Property::ParamInt&>(*r.value), r.automatic, label, r.set,
                 r.propertyName, r.id, r.info);
    break;
  case Binder::Bool:
    initParamBool(set, static_cast<Property::ParamBool&>(*r.value), r.automatic, label, r.set,
                  r.propertyName, r.id, r.info);
    break;
  case Binder::Enum:
    initParamEnum(set, static_cast<Property::ParamEnum&>(*r.value), r.automatic, label, r.set,
                  r.propertyName, r.id, r.info);
    break;
  }
}

void DirectShowCameraController::bindRows()
{
  for (Row& r : _rows) {
    bindRow(r);
    // Only the shutter row needs more work, because its value is mirrored in shutterSpeed.
    if (std::strcmp(r.propertyName, kShutterRow) != 0)
      continue;
    if (shutterLog2.maximum() > kMaxShutterLog2) {
      // The device's exposure is no power of two of seconds.
      shutterSpeed.setActive(false);
      shutterLog2.setActive(false);
      // The pair is not added to the parameter list on this path, but it still gets the controller
      // as its parent.
      shutterLog2.setParent(this);
      autoShutter.setParent(this);
      continue;
    }
    shutterSpeed.setHidden(!shutterLog2.isActive());
    shutterSpeed.setActive(shutterLog2.isActive());
    // The exponents become milliseconds: a device range of -11 to -2 gives about 0.49 to 250 ms.
    shutterSpeed.setRange(fromShutterLog2(static_cast<float>(shutterLog2.minimum())),
                          fromShutterLog2(static_cast<float>(shutterLog2.maximum())), false);
    shutterSpeed.setSteps(100);
    const float speed = fromShutterLog2(static_cast<float>(shutterLog2.value()));
    shutterSpeed.setDefault(speed);
    // Set without notification, so that mirroring the device's value does not write it back.
    shutterSpeed.set(speed, false, true);
    shutterSpeed.setReadOnly(shutterLog2.isReadOnly());
    addParameter(&shutterLog2, true);
    addParameter(&autoShutter, true);
  }
}

void DirectShowCameraController::readRow(Row& r)
{
  KsPropertySet* set = _properties.get();
  switch (r.binder) {
  case Binder::Int:
    readDeviceParam(set, r.set, r.id, static_cast<Property::ParamInt&>(*r.value), r.automatic, r.info,
                    kAutoBit);
    break;
  case Binder::Bool:
    readDeviceBoolParam(set, r.set, r.id, static_cast<Property::ParamBool&>(*r.value), r.automatic,
                        r.info, kAutoBit);
    break;
  case Binder::Enum:
    readDeviceParam(set, r.set, r.id, static_cast<Property::ParamEnum&>(*r.value), r.automatic, r.info,
                    kAutoBit);
    break;
  }
}

void DirectShowCameraController::writeRow(const Row& r)
{
  KsPropertySet* set = _properties.get();
  switch (r.binder) {
  case Binder::Int:
    // Value and switch are passed together, so a change of either one goes through the same write.
    writeDeviceParam(set, r.set, r.id, static_cast<const Property::ParamInt&>(*r.value), r.automatic,
                     r.info, kAutoFlags, kManualFlags);
    break;
  case Binder::Bool:
    writeDeviceBoolParam(set, r.set, r.id, static_cast<const Property::ParamBool&>(*r.value),
                         r.automatic, r.info, kAutoFlags, kManualFlags);
    break;
  case Binder::Enum:
    writeDeviceParam(set, r.set, r.id, static_cast<const Property::ParamEnum&>(*r.value), r.automatic,
                     r.info, kAutoFlags, kManualFlags);
    break;
  }
}

void DirectShowCameraController::readDeviceValues()
{
  // The shutter is left to readExposure(), which LogitechDSCameraController replaces with a read
  // of its private property.
  for (Row& r : _rows)
    if (std::strcmp(r.propertyName, kShutterRow) != 0)
      readRow(r);
}

void DirectShowCameraController::readExposure()
{
  readRow(row(kShutterRow));
}

void DirectShowCameraController::handleChange(Property::ParameterBase* parameter)
{
  if (parameter == &exposureMode) {
    applyExposureMode();
    return;
  }
  if (parameter == &shutterSpeed) {
    // The notification of this set leads back into this method with shutterLog2, which does the
    // writing. A request of 20 ms gives -6, and shutterSpeed then settles at 15.625 ms, the time
    // the device can really hold.
    shutterLog2.set(static_cast<int>(toShutterLog2(shutterSpeed.value())), true, true);
    return;
  }
  if (parameter == &shutterLog2) {
    // No notification here, or the two shutter parameters would keep triggering each other.
    shutterSpeed.set(fromShutterLog2(static_cast<float>(shutterLog2.value())), false, true);
    writeRow(row(kShutterRow));
    return;
  }
  if (parameter == &autoShutter) {
    writeRow(row(kShutterRow));
    return;
  }
  // The first row that holds the parameter as value or switch is written. A parameter found in no
  // row has nothing to send.
  for (const Row& r : _rows)
    if (std::strcmp(r.propertyName, kShutterRow) != 0 &&
        (parameter == r.value || (r.automatic && parameter == r.automatic))) {
      writeRow(r);
      return;
    }
}

void DirectShowCameraController::notifyParameterChanged(Property::ParameterBase* parameter)
{
  try {
    // A device error ends in the log and does not reach whoever set the parameter. The read-only
    // states are brought up to date either way.
    handleChange(parameter);
  } catch (const Debug::ProgramError& error) {
    logWarning(error);
  }
  updateReadOnlyStates();
}

void DirectShowCameraController::updateReadOnlyStates()
{
  for (const Row& r : _rows) {
    // Rows without a switch keep the state they were bound with, and the shutter is handled after
    // the loop.
    if (!r.automatic || !r.value->isActive() || r.value == &shutterLog2)
      continue;
    bool readOnly = !r.info._set_supported || on(*r.automatic);
    // Auto shutter locks the gain as well, even with auto gain off.
    if (r.value == &sensorGain)
      readOnly = readOnly || on(autoShutter);
    r.value->setReadOnly(readOnly);
  }
  const Row& shutter = row(kShutterRow);
  if (shutterLog2.isActive())
    shutterLog2.setReadOnly(!shutter.info._set_supported || on(autoShutter));
  // With shutterLog2 inactive, the standard row says nothing about the exposure in use, so only
  // the switch decides.
  if (shutterSpeed.isActive())
    shutterSpeed.setReadOnly((shutterLog2.isActive() && !shutter.info._set_supported) || on(autoShutter));
}

void DirectShowCameraController::applyExposureMode()
{
  for (Row& r : _rows) {
    // These four are governed by the mode itself and are set after the loop; the rest go back to
    // their defaults.
    if (r.value == &sensorGain || r.value == &shutterLog2 || r.value == &dynamicFramerate ||
        r.value == &powerlineFrequency)
      continue;
    switch (r.binder) {
    case Binder::Int:
      assign(static_cast<Property::ParamInt&>(*r.value),
             static_cast<Property::ParamInt&>(*r.value).defaultValue());
      break;
    case Binder::Bool:
      assign(static_cast<Property::ParamBool&>(*r.value),
             static_cast<Property::ParamBool&>(*r.value).defaultValue());
      break;
    case Binder::Enum:
      break;
    }
    // The value is assigned first: once its switch is on, the value becomes read-only and assign()
    // would skip it. The backlight switch keeps its setting.
    if (r.automatic && r.automatic != &autoBacklightCompensation)
      assign(*r.automatic, true);
  }
  const int mode = exposureMode.value();
  if (mode == 1) {
    assign(autoShutter, true);
    assign(autoGain, true);
  } else if (mode >= 2 && mode <= 4) {
    // The switches go off before the time is assigned. Their notification lifts the read-only
    // state of shutterSpeed, without which assign() would pass over it.
    assign(autoShutter, false);
    assign(autoGain, false);
    assign(shutterSpeed, kSunlightShutterMs);
    assign(powerlineFrequency, mode == 2 ? 1 : mode == 3 ? 2 : 0);
  }
  assign(dynamicFramerate, false);
  updateReadOnlyStates();
}

float DirectShowCameraController::toShutterLog2(float shutter_ms)
{
  DEBUG_PRECONDITION(shutter_ms > 0.0f);
  // The factor is 1 / log10(2), so this is the base-2 logarithm of the time in seconds: 500 ms
  // gives -1, and 33 ms gives -4.92, rounded to -5. A time of zero would divide by zero, hence the
  // precondition.
  const float x = -(std::log10(1000.0f / shutter_ms) * 3.321928094887362f);
  return static_cast<float>(ov::math::roundHalfEven(x));
}

float DirectShowCameraController::fromShutterLog2(float x)
{
  const int e = static_cast<int>(ov::math::roundHalfEven(x));
  // Both branches compute 2^e seconds in milliseconds: -5 gives 1000 / 32 = 31.25, and 1 gives
  // 2000.
  return e < 0 ? 1000.0f / std::ldexp(1.0f, -e) : std::ldexp(1.0f, e) * 1000.0f;
}

void DirectShowCameraController::startPolling()
{
  // A second call while the thread exists does nothing.
  if (!_properties || _polling.joinable())
    return;
  {
    std::lock_guard<std::mutex> lock(_pollingMutex);
    // Must be set before the thread starts: the loop tests it first and would return at once on
    // false.
    _running = true;
  }
  _polling = std::thread([this] { pollingLoop(); });
}

void DirectShowCameraController::stopPolling()
{
  {
    // Changing the flag under the mutex means the thread cannot miss the wake-up between testing
    // it and going to sleep. A caller must not hold mutex() here: the thread may be waiting for
    // it, and the join would never return. Repeated calls are harmless, which the two destructors
    // rely on.
    std::lock_guard<std::mutex> lock(_pollingMutex);
    _running = false;
  }
  _pollingWake.notify_all();
  if (_polling.joinable())
    _polling.join();
}

void DirectShowCameraController::pollingLoop()
{
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(_pollingMutex);
      // The wait comes first, so the first read happens 500 ms after the start, and a stop cuts
      // the wait short.
      if (_pollingWake.wait_for(lock, kPollInterval, [this] { return !_running; }))
        return;
    }
    // _pollingMutex is already released here, so stopPolling() can set its flag during a slow
    // device read.
    const ov::thread::Lock lock(mutex());
    try {
      readDeviceValues();
      readExposure();
    } catch (const Debug::ProgramError& error) {
      // A failed pass is logged and the loop goes on. If readDeviceValues() throws, the exposure
      // is not read until the next pass.
      logWarning(error);
    }
  }
}

// --- LogitechDSCameraController ---

namespace {

constexpr std::uint32_t kVersionId = 0;
constexpr std::uint32_t kSetTo100Id = 3;
constexpr std::uint32_t kExposureId = 5;
constexpr std::uint32_t kSetTo1Id = 8;

bool hasBits(DirectShow::HRESULT hr, std::uint32_t support, std::uint32_t bits)
{
  // A failed query counts as no support, and all the bits asked for must be present.
  return DirectShow::SUCCEEDED(hr) && (support & bits) == bits;
}

} // namespace

bool isLogitechModel(const QString& name)
{
  return name.contains(QLatin1String("logitech"), Qt::CaseInsensitive) ||
         name.contains(QLatin1String("quickcam"), Qt::CaseInsensitive);
}

float LogitechDSCameraController::unitsToMilliseconds(std::int32_t units)
{
  // One unit is a tenth of a millisecond: 200 units are 20 ms.
  return static_cast<float>(units * 1000) * 0.0001f;
}

std::int32_t LogitechDSCameraController::millisecondsToUnits(float milliseconds)
{
  return static_cast<std::int32_t>(ov::math::roundHalfEven(milliseconds / 0.1f));
}

LogitechDSCameraController::LogitechDSCameraController(const std::string& model,
                                                       std::shared_ptr<KsPropertySet> set)
    : DirectShowCameraController(model, std::move(set), false)
{
  // Unlike the base class, this one cannot do without a property set, since its exposure methods
  // use it unchecked.
  if (!properties())
    Debug::Private::raiseContractFailure("Precondition failure: ", "camera_filter", DEBUG_CODE_LOCATION);
  KsPropertySet& ks = *properties();
  const DirectShow::GUID& privateSet = PROPSETID_LOGITECH_PRIVATE;
  std::uint32_t support = 0;
  std::int32_t value = 0;
  std::uint32_t flags = 0;
  std::uint32_t capabilities = 0;
  if (hasBits(ks.querySupported(privateSet, kVersionId, support), support, kKsSupportGet) &&
      DirectShow::SUCCEEDED(ks.get(privateSet, kVersionId, value, flags, capabilities))) {
    // The major version in the low half, the minor in the high one.
    const auto word = static_cast<std::uint32_t>(value);
    Debug::logMessage("Logitech property set version " + std::to_string(word & 0xFFFF) + "." +
                          std::to_string(word >> 16),
                      DEBUG_CODE_LOCATION);
  }
  if (hasBits(ks.querySupported(privateSet, kSetTo1Id, support), support, kKsSupportSet))
    ks.set(privateSet, kSetTo1Id, 1, 0);
  if (hasBits(ks.querySupported(privateSet, kSetTo100Id, support), support, kKsSupportSet))
    ks.set(privateSet, kSetTo100Id, 100, 0);

  // Exposure goes through the private property from here on. The inactive state also keeps the
  // base class's destructor and read-only logic off the standard shutter row.
  shutterLog2.setActive(false);
  const DirectShow::HRESULT query = ks.querySupported(privateSet, kExposureId, support);
  bool keep = false;
  if (hasBits(query, support, kKsSupportGet | kKsSupportSet)) {
    autoShutter.setActive(true);
    shutterSpeed.setActive(true);
    shutterSpeed.setHidden(false);
    autoShutter.setHidden(false);
    shutterSpeed.setRange(1.0f, 1000.0f, false);
    // 999 steps over 1 to 1000 ms make steps of 1 ms.
    shutterSpeed.setSteps(999);
    const DirectShow::HRESULT read = ks.get(privateSet, kExposureId, value, flags, capabilities);
    if (DirectShow::SUCCEEDED(read)) {
      const float ms = unitsToMilliseconds(value);
      const bool automatic = (flags & kKsFlagsAuto) != 0;
      shutterSpeed.setDefault(ms);
      // The device's present state is taken over without notification, so nothing is written back
      // during construction.
      shutterSpeed.set(ms, false, true);
      autoShutter.setDefault(automatic);
      autoShutter.set(automatic, false, true);
      shutterSpeed.setReadOnly(automatic);
    }
    // Stricter than SUCCEEDED: a success code other than S_OK still leaves both controls inactive.
    keep = read == DirectShow::S_OK;
  } else {
    // Without both read and write support, a plain S_OK from the query leaves the controls as
    // bindRows() set them.
    keep = query == DirectShow::S_OK;
  }
  if (!keep) {
    shutterSpeed.setActive(false);
    autoShutter.setActive(false);
  }
  // bindRows() has already added the switch when the standard shutter range was usable; the search
  // avoids listing it twice.
  bool listed = false;
  for (int i = 0; i < parameterCount(); ++i)
    listed = listed || parameter(i) == &autoShutter;
  if (!listed)
    addParameter(&autoShutter, true);
  startPolling();
}

LogitechDSCameraController::~LogitechDSCameraController()
{
  // Stopped here and not only in the base destructor, because the thread calls this class's
  // readExposure(). Then the exposure is handed back to the device's automatic.
  stopPolling();
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  if (autoShutter.isActive() && shutterSpeed.isActive()) {
    const ov::thread::Lock lock(mutex());
    properties()->set(PROPSETID_LOGITECH_PRIVATE, kExposureId, 0, kKsFlagsAuto);
  }
  DEBUG_DESTRUCTOR_GUARD_END
}

const std::string& LogitechDSCameraController::typeName() const
{
  static const std::string name = "LogitechDSCameraController";
  return name;
}

void LogitechDSCameraController::writeExposure()
{
  // Time and switch share one property, so a change of either sends both; 20 ms goes out as 200.
  properties()->set(PROPSETID_LOGITECH_PRIVATE, kExposureId, millisecondsToUnits(shutterSpeed.value()),
                    autoShutter.value() ? kKsFlagsAuto : kKsFlagsManual);
}

void LogitechDSCameraController::notifyParameterChanged(Property::ParameterBase* parameter)
{
  try {
    // An exposure mode change takes the other branch, but the shutter assignments inside
    // applyExposureMode() notify again and arrive here.
    if (parameter == &shutterSpeed || parameter == &autoShutter)
      writeExposure();
    else
      handleChange(parameter);
  } catch (const Debug::ProgramError& error) {
    logWarning(error);
  }
  updateReadOnlyStates();
}

void LogitechDSCameraController::readExposure()
{
  std::int32_t value = 0;
  std::uint32_t flags = 0;
  std::uint32_t capabilities = 0;
  // A failed read keeps the last known values.
  if (DirectShow::FAILED(properties()->get(PROPSETID_LOGITECH_PRIVATE, kExposureId, value, flags,
                                           capabilities)))
    return;
  const float ms = unitsToMilliseconds(value);
  // Differences up to 5 ms are ignored: with 20 ms set, a reading of 18.7 leaves the parameter
  // alone, while 31.2 replaces it.
  if (std::fabs(ms - shutterSpeed.value()) > 5.0f)
    shutterSpeed.set(ms, false, true);
  // Set with notification, unlike the time, so that the read-only states follow when the device
  // changes its mode.
  autoShutter.set((flags & kKsFlagsAuto) != 0, true, true);
}

} // namespace CameraPack
