#pragma once
// The toolkit through which the capture cameras' controllers bind device
// properties (KsPropertySet) to their parameters: find out whether a
// property exists, its range, step, value and automatic mode; bind it to a
// value parameter and an optional automatic-mode parameter; later read and
// write it.
//
//   KsCameraPropertyInfo info;
//   initParamInt(set, hue, &autoHue, "VideoProcAmp", PROPSETID_VIDCAP_VIDEOPROCAMP, "Hue", 2,
//                info);
//   ...
//   writeDeviceParam(set, PROPSETID_VIDCAP_VIDEOPROCAMP, 2, hue, &autoHue, info, 1, 2);
//
// Driver refusals become warnings ("WARNING: " + the message) and leave the
// parameters inactive; later reads and writes that fail are silent. The
// functions take no lock: the controller's lock serialises them.

#include "posekit/videopipe/capture/KsPropertySet.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Property {
class ParamBool;
class ParamEnum;
class ParamInt;
} // namespace Property

namespace DirectShow::Private {

/// What is known about one property, filled by queryCameraPropertyInfo.
struct KsCameraPropertyInfo
{
  bool _get_supported = false;
  bool _set_supported = false;
  /// The property has an automatic mode.
  bool _auto_supported = false;
  std::int32_t _value = 0;
  /// The automatic mode is on.
  bool _auto = false;
  std::vector<KsBounds> _bounds;
  std::vector<std::int32_t> _values;
};

/// Resets info and fills it; true only when the property can be read and written and its
/// description was read. Warns "The property set " + label + " is not supported", "The
/// property " + name + " in property set " + label + " is not supported", "IKsControl::
/// KsProperty() call failed for " + label + "." + name, and "Bad values of min/max,
/// assuming 0 -> 255" for a maximum below the minimum (then 0 to 255, the step kept; a
/// step of 0 counts as 1). A null set gives false.
bool queryCameraPropertyInfo(KsPropertySet* properties, const std::string& setLabel,
                             const GUID& set, const std::string& propertyName, std::uint32_t id,
                             KsCameraPropertyInfo& info);

/// Queries the property and binds it: active, shown, read-only unless writable, range,
/// slider steps, default and value from the device; the automatic parameter (may be null)
/// from the device's automatic flag, when the property has an automatic mode.
void initParamInt(KsPropertySet* properties, Property::ParamInt& value, Property::ParamBool* automatic,
                  const std::string& setLabel, const GUID& set, const std::string& propertyName,
                  std::uint32_t id, KsCameraPropertyInfo& info);
void initParamBool(KsPropertySet* properties, Property::ParamBool& value,
                   Property::ParamBool* automatic, const std::string& setLabel, const GUID& set,
                   const std::string& propertyName, std::uint32_t id, KsCameraPropertyInfo& info);
/// Disabled, with the warning "Expected " + entries + " vales for ParamEnum " + name + ",
/// but got " + device values + ". Disabling this parameter.", when the counts differ.
void initParamEnum(KsPropertySet* properties, Property::ParamEnum& value,
                   Property::ParamBool* automatic, const std::string& setLabel, const GUID& set,
                   const std::string& propertyName, std::uint32_t id, KsCameraPropertyInfo& info);

/// Refreshes an active value parameter (and the active automatic one) from the device, with
/// notification, overriding read-only.
void readDeviceParam(KsPropertySet* properties, const GUID& set, std::uint32_t id,
                     Property::ParamInt& value, Property::ParamBool* automatic,
                     const KsCameraPropertyInfo& info, std::uint32_t autoBit);
void readDeviceParam(KsPropertySet* properties, const GUID& set, std::uint32_t id,
                     Property::ParamEnum& value, Property::ParamBool* automatic,
                     const KsCameraPropertyInfo& info, std::uint32_t autoBit);
void readDeviceBoolParam(KsPropertySet* properties, const GUID& set, std::uint32_t id,
                         Property::ParamBool& value, Property::ParamBool* automatic,
                         const KsCameraPropertyInfo& info, std::uint32_t autoBit);

/// Sends an active, writable value (snapped to the first bounds' steps) with the flags 0
/// without an automatic parameter, autoFlags while it is active and on, else manualFlags.
void writeDeviceParam(KsPropertySet* properties, const GUID& set, std::uint32_t id,
                      const Property::ParamInt& value, const Property::ParamBool* automatic,
                      const KsCameraPropertyInfo& info, std::uint32_t autoFlags,
                      std::uint32_t manualFlags);
void writeDeviceParam(KsPropertySet* properties, const GUID& set, std::uint32_t id,
                      const Property::ParamEnum& value, const Property::ParamBool* automatic,
                      const KsCameraPropertyInfo& info, std::uint32_t autoFlags,
                      std::uint32_t manualFlags);
void writeDeviceBoolParam(KsPropertySet* properties, const GUID& set, std::uint32_t id,
                          const Property::ParamBool& value, const Property::ParamBool* automatic,
                          const KsCameraPropertyInfo& info, std::uint32_t autoFlags,
                          std::uint32_t manualFlags);

} // namespace DirectShow::Private
