/*
 * Connects parameters to numbered device properties in three stages. An init function queries the
 * property, fills the caller's info record and sets up the parameter from it; the read functions
 * then copy device values into the parameters, and the write functions send parameter values back.
 * Reading and writing depend on the support bits and bounds in that record and on the parameter
 * being active, so the init call has to come first. The typed functions are thin fronts over
 * shared helpers for binding, reading and writing.
 */
#include "posekit/videopipe/capture/KsPropertyUtils.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ProgramError.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace DirectShow::Private {

namespace {

void warn(const std::string& message)
{
  Debug::logMessage("WARNING: " + message, DEBUG_CODE_LOCATION);
}

/// Steps 1 and 2 of every binder: the property is there and readable; the parameter is
/// switched on, read-only unless writable.
bool bindable(KsPropertySet* properties, Property::ParameterBase& parameter,
              const std::string& setLabel, const GUID& set, const std::string& propertyName,
              std::uint32_t id, KsCameraPropertyInfo& info)
{
  if (!queryCameraPropertyInfo(properties, setLabel, set, propertyName, id, info) ||
      !info._get_supported)
    return false;
  parameter.setActive(true);
  parameter.setHidden(false);
  parameter.setReadOnly(!info._set_supported);
  return true;
}

/// The automatic parameter's binding and the value's read-only rule.
void bindAutomatic(Property::ParameterBase& value, Property::ParamBool* automatic,
                   const KsCameraPropertyInfo& info)
{
  // Without an automatic mode the value keeps the read-only state that bindable gave it.
  if (!automatic || !info._auto_supported)
    return;
  automatic->setActive(true);
  automatic->setHidden(false);
  automatic->setDefault(info._auto);
  automatic->set(info._auto, false, true);
  // This line has to follow the set above, because it reads the automatic parameter back: while
  // the automatic mode is on, the value cannot be edited.
  value.setReadOnly(!info._set_supported || automatic->value());
}

// Picks the flags sent along with a value. With no automatic parameter the result is 0, which sets
// the value only; with one that is inactive or off, the manual flags are sent, which also end the
// device's automatic mode.
std::uint32_t flagsFor(const Property::ParamBool* automatic, std::uint32_t autoFlags,
                       std::uint32_t manualFlags)
{
  if (!automatic)
    return 0;
  return automatic->isActive() && automatic->value() ? autoFlags : manualFlags;
}

/// Reads the property; the value word and whether the automatic bit is set.
bool readProperty(KsPropertySet* properties, const GUID& set, std::uint32_t id,
                  const Property::ParameterBase& value, const KsCameraPropertyInfo& info,
                  std::uint32_t autoBit, std::int32_t& word, bool& automaticOn)
{
  // An inactive parameter is not read, so an enum that initParamEnum disabled stays untouched. On
  // false the callers leave both of their parameters as they were.
  if (!properties || !value.isActive() || !info._get_supported)
    return false;
  std::uint32_t flags = 0;
  std::uint32_t capabilities = 0;
  if (properties->get(set, id, word, flags, capabilities) != S_OK)
    return false;
  // The mask comes from the caller, so the automatic flag need not be the kKsFlagsAuto bit.
  automaticOn = (flags & autoBit) != 0;
  return true;
}

void readAutomatic(Property::ParamBool* automatic, bool on)
{
  if (automatic && automatic->isActive())
    automatic->set(on, true, true);
}

void writeProperty(KsPropertySet* properties, const GUID& set, std::uint32_t id,
                   const Property::ParameterBase& value, double v, const Property::ParamBool* automatic,
                   const KsCameraPropertyInfo& info, std::uint32_t autoFlags, std::uint32_t manualFlags)
{
  // The first range supplies the grid for the value, so nothing can be written without bounds.
  if (!properties || !value.isActive() || !info._set_supported || info._bounds.empty())
    return;
  const KsBounds& bounds = info._bounds.front();
  const std::int64_t step = bounds._step_delta > 0 ? bounds._step_delta : 1;
  const auto rounded = static_cast<std::int64_t>(std::nearbyint(v));
  // Moves the value onto the device's grid, counted from the minimum and cut towards it: with
  // minimum 10 and step 5, 18 gives 10 + 5 * (8 / 5) = 15. The 64-bit arithmetic keeps the
  // subtraction from overflowing when the minimum is far below zero.
  const std::int64_t word = bounds._min + step * ((rounded - bounds._min) / step);
  properties->set(set, id, static_cast<std::int32_t>(word), flagsFor(automatic, autoFlags, manualFlags));
}

} // namespace

// Resets the record and then fills it stage by stage, so after a false result it still holds
// whatever was learned up to that point. True means that the property can be read and set and that
// the device described it.
bool queryCameraPropertyInfo(KsPropertySet* properties, const std::string& setLabel,
                             const GUID& set, const std::string& propertyName, std::uint32_t id,
                             KsCameraPropertyInfo& info)
{
  info = KsCameraPropertyInfo();
  if (!properties)
    return false;
  std::uint32_t support = 0;
  const HRESULT hr = properties->querySupported(set, id, support);
  // These two codes mean that the whole set is absent, whereas HRESULT_NOT_FOUND below concerns a
  // single property. Other failures are not reported here; support starts at 0, so unless the call
  // filled it in, the property counts as unreadable.
  if (hr == E_NOTIMPL || hr == HRESULT_SET_NOT_FOUND) {
    warn("The property set " + setLabel + " is not supported");
    return false;
  }
  if (hr == HRESULT_NOT_FOUND) {
    warn("The property " + propertyName + " in property set " + setLabel + " is not supported");
    return false;
  }
  info._get_supported = (support & kKsSupportGet) != 0;
  info._set_supported = (support & kKsSupportSet) != 0;
  if (!info._get_supported)
    return false;
  std::int32_t value = 0;
  std::uint32_t flags = 0;
  std::uint32_t capabilities = 0;
  // A failed read does not end the query; the value and the automatic fields then keep their
  // defaults.
  if (properties->get(set, id, value, flags, capabilities) == S_OK) {
    info._value = value;
    info._auto_supported = (capabilities & kKsFlagsAuto) != 0;
    info._auto = (flags & kKsFlagsAuto) != 0;
  }
  if (!info._set_supported)
    return false;
  std::vector<KsBounds> bounds;
  std::vector<std::int32_t> values;
  if (properties->describe(set, id, bounds, values) != S_OK) {
    warn("IKsControl::KsProperty() call failed for " + setLabel + "." + propertyName);
    return false;
  }
  // Each range is corrected in a copy before it is stored. A step of at least 1 is what allows
  // initParamInt to divide by it, and a reversed range such as 10 to 5 becomes 0 to 255 with its
  // step kept.
  for (KsBounds entry : bounds) {
    if (entry._step_delta <= 0)
      entry._step_delta = 1;
    if (entry._max < entry._min) {
      warn("Bad values of min/max, assuming 0 -> 255");
      entry._min = 0;
      entry._max = 255;
    }
    info._bounds.push_back(entry);
  }
  info._values = values;
  return true;
}

void initParamInt(KsPropertySet* properties, Property::ParamInt& value, Property::ParamBool* automatic,
                  const std::string& setLabel, const GUID& set, const std::string& propertyName,
                  std::uint32_t id, KsCameraPropertyInfo& info)
{
  if (!bindable(properties, value, setLabel, set, propertyName, id, info) || info._bounds.empty())
    return;
  const KsBounds& bounds = info._bounds.front();
  value.setRange(bounds._min, bounds._max, false);
  // Counts whole steps in the range: 10 to 100 by 20 gives 90 / 20 = 4. The difference is taken in
  // 64 bits because a full 32-bit range would overflow, and the clamp gives a range with equal
  // ends one step.
  const std::int64_t steps = (std::int64_t{bounds._max} - bounds._min) / bounds._step_delta;
  value.setSteps(static_cast<int>(std::clamp<std::int64_t>(steps, 1, 1 << 30)));
  // The default is the value the device held when it was bound, not a factory setting asked from
  // it.
  value.setDefault(info._value);
  value.set(info._value, false, true);
  bindAutomatic(value, automatic, info);
}

void initParamBool(KsPropertySet* properties, Property::ParamBool& value,
                   Property::ParamBool* automatic, const std::string& setLabel, const GUID& set,
                   const std::string& propertyName, std::uint32_t id, KsCameraPropertyInfo& info)
{
  if (!bindable(properties, value, setLabel, set, propertyName, id, info))
    return;
  // Any non-zero word counts as on, so 2 reads as true, while a later write sends 1.
  value.setDefault(info._value != 0);
  value.set(info._value != 0, false, true);
  bindAutomatic(value, automatic, info);
}

void initParamEnum(KsPropertySet* properties, Property::ParamEnum& value,
                   Property::ParamBool* automatic, const std::string& setLabel, const GUID& set,
                   const std::string& propertyName, std::uint32_t id, KsCameraPropertyInfo& info)
{
  if (!bindable(properties, value, setLabel, set, propertyName, id, info))
    return;
  // Menus step by one: the steps of a device range do not count here.
  const std::int64_t deviceValues =
      info._bounds.empty() ? static_cast<std::int64_t>(info._values.size())
                           : std::int64_t{info._bounds.front()._max} - info._bounds.front()._min + 1;
  std::size_t entries = 0;
  {
    // The parameter's own mutex is held just for the count and is released before the parameter is
    // changed below.
    const ov::thread::Lock lock(&value.mutex());
    entries = value.entries().size();
  }
  // Only the number of values is compared, not the values themselves. On a mismatch the parameter
  // goes inactive, which makes later reads and writes skip it, and the automatic parameter is left
  // unbound.
  if (deviceValues != static_cast<std::int64_t>(entries)) {
    warn("Expected " + std::to_string(entries) + " vales for ParamEnum " + value.name() +
         ", but got " + std::to_string(deviceValues) + ". Disabling this parameter.");
    value.setActive(false);
    return;
  }
  // A device value with no matching entry leaves the selection and default alone, yet the
  // automatic parameter is still bound.
  if (value.hasValue(info._value)) {
    value.setDefault(info._value);
    value.set(info._value, false, true);
  }
  bindAutomatic(value, automatic, info);
}

void readDeviceParam(KsPropertySet* properties, const GUID& set, std::uint32_t id,
                     Property::ParamInt& value, Property::ParamBool* automatic,
                     const KsCameraPropertyInfo& info, std::uint32_t autoBit)
{
  std::int32_t word = 0;
  bool on = false;
  if (!readProperty(properties, set, id, value, info, autoBit, word, on))
    return;
  value.set(word, true, true);
  readAutomatic(automatic, on);
}

void readDeviceParam(KsPropertySet* properties, const GUID& set, std::uint32_t id,
                     Property::ParamEnum& value, Property::ParamBool* automatic,
                     const KsCameraPropertyInfo& info, std::uint32_t autoBit)
{
  std::int32_t word = 0;
  bool on = false;
  if (!readProperty(properties, set, id, value, info, autoBit, word, on))
    return;
  // An unknown menu value is ignored, but the automatic state read in the same call is still
  // passed on.
  if (value.hasValue(word))
    value.set(word, true, true);
  readAutomatic(automatic, on);
}

void readDeviceBoolParam(KsPropertySet* properties, const GUID& set, std::uint32_t id,
                         Property::ParamBool& value, Property::ParamBool* automatic,
                         const KsCameraPropertyInfo& info, std::uint32_t autoBit)
{
  std::int32_t word = 0;
  bool on = false;
  if (!readProperty(properties, set, id, value, info, autoBit, word, on))
    return;
  value.set(word != 0, true, true);
  readAutomatic(automatic, on);
}

void writeDeviceParam(KsPropertySet* properties, const GUID& set, std::uint32_t id,
                      const Property::ParamInt& value, const Property::ParamBool* automatic,
                      const KsCameraPropertyInfo& info, std::uint32_t autoFlags,
                      std::uint32_t manualFlags)
{
  // The integer travels as a double, which holds every 32-bit integer exactly, so all three
  // writers can share one helper.
  writeProperty(properties, set, id, value, value.value(), automatic, info, autoFlags, manualFlags);
}

void writeDeviceParam(KsPropertySet* properties, const GUID& set, std::uint32_t id,
                      const Property::ParamEnum& value, const Property::ParamBool* automatic,
                      const KsCameraPropertyInfo& info, std::uint32_t autoFlags,
                      std::uint32_t manualFlags)
{
  writeProperty(properties, set, id, value, value.value(), automatic, info, autoFlags, manualFlags);
}

void writeDeviceBoolParam(KsPropertySet* properties, const GUID& set, std::uint32_t id,
                          const Property::ParamBool& value, const Property::ParamBool* automatic,
                          const KsCameraPropertyInfo& info, std::uint32_t autoFlags,
                          std::uint32_t manualFlags)
{
  // The 1 or 0 goes through the same grid: with bounds 0 to 1 and step 1, true gives 0 + 1 * (1 /
  // 1) = 1.
  writeProperty(properties, set, id, value, value.value() ? 1 : 0, automatic, info, autoFlags,
                manualFlags);
}

} // namespace DirectShow::Private
