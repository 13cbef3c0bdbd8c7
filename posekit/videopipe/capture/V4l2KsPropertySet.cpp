/*
 * Translates property-set requests into reads and writes of the capture node's controls. Each
 * public call first goes through find(), which looks the set and id up in a fixed table and then
 * in the control list cached at construction, giving the control and its automatic-mode partner,
 * if present. Values then pass unchanged or are converted between 100 us units and log2 seconds,
 * while switchPartner() turns the automatic mode on or off. The cached list holds descriptions
 * only; current values and menu items are asked of the device each time.
 */
#include "posekit/videopipe/capture/V4l2KsPropertySet.h"

#include "posekit/numerics/RoundHalfEven.h"
#include "posekit/videopipe/capture/StreamConfig.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace DirectShow::Private {

namespace vc = ::platform::videocapture;

// Named rather than anonymous: V4l2KsPropertySet::Mapping, of external linkage, holds Units.
namespace v4l2_ks_property_set {

/// How a property's value relates to its control's.
enum class Units { Same, Log2Seconds };

/// The most menu items read of one control.
constexpr std::int32_t kMaxMenuItems = 256;

} // namespace v4l2_ks_property_set

using v4l2_ks_property_set::kMaxMenuItems;
using v4l2_ks_property_set::Units;

// The key is the pair of set and id. One control may serve several rows with different units, as
// absolute exposure does: log2 seconds in the camera set, plain units in the private one.
struct V4l2KsPropertySet::Mapping
{
  GUID set;
  std::uint32_t id;
  std::uint32_t cid;
  std::uint32_t partner; // 0: none
  Units units;
};

namespace {

using Mapping = V4l2KsPropertySet::Mapping;

// Stands for "no partner" in the table; control() answers null for it without searching.
constexpr std::uint32_t kNone = 0;

const std::vector<V4l2KsPropertySet::Mapping>& mappings()
{
  // Built on the first call and never changed afterwards, so the row pointers that find() hands
  // out stay valid.
  static const std::vector<V4l2KsPropertySet::Mapping> table = {
      {PROPSETID_VIDCAP_VIDEOPROCAMP, 0, vc::kCidBrightness, vc::kCidAutoBrightness, Units::Same},
      {PROPSETID_VIDCAP_VIDEOPROCAMP, 1, vc::kCidContrast, kNone, Units::Same},
      {PROPSETID_VIDCAP_VIDEOPROCAMP, 2, vc::kCidHue, vc::kCidHueAuto, Units::Same},
      {PROPSETID_VIDCAP_VIDEOPROCAMP, 3, vc::kCidSaturation, kNone, Units::Same},
      {PROPSETID_VIDCAP_VIDEOPROCAMP, 4, vc::kCidSharpness, kNone, Units::Same},
      {PROPSETID_VIDCAP_VIDEOPROCAMP, 5, vc::kCidGamma, kNone, Units::Same},
      {PROPSETID_VIDCAP_VIDEOPROCAMP, 7, vc::kCidWhiteBalanceTemperature, vc::kCidAutoWhiteBalance,
       Units::Same},
      {PROPSETID_VIDCAP_VIDEOPROCAMP, 8, vc::kCidBacklightCompensation, kNone, Units::Same},
      {PROPSETID_VIDCAP_VIDEOPROCAMP, 9, vc::kCidGain, vc::kCidAutoGain, Units::Same},
      {PROPSETID_VIDCAP_VIDEOPROCAMP, 13, vc::kCidPowerLineFrequency, kNone, Units::Same},
      {PROPSETID_VIDCAP_CAMERACONTROL, 4, vc::kCidExposureAbsolute, vc::kCidExposureAuto,
       Units::Log2Seconds},
      {PROPSETID_VIDCAP_CAMERACONTROL, 6, vc::kCidFocusAbsolute, vc::kCidFocusAuto, Units::Same},
      {PROPSETID_VIDCAP_CAMERACONTROL, 19, vc::kCidExposureAutoPriority, kNone, Units::Same},
      {PROPSETID_LOGITECH_PRIVATE, 5, vc::kCidExposureAbsolute, vc::kCidExposureAuto, Units::Same},
  };
  return table;
}

/// The control class of a set; 0 for a set the library does not know.
std::uint32_t setClass(const GUID& set)
{
  if (set == PROPSETID_VIDCAP_VIDEOPROCAMP)
    return vc::kControlClassUser;
  if (set == PROPSETID_VIDCAP_CAMERACONTROL || set == PROPSETID_LOGITECH_PRIVATE)
    return vc::kControlClassCamera;
  return 0;
}

// Exposure's partner is a menu that can hold several automatic modes, so any mode but manual
// counts as on; the other partners are switches where nonzero means on.
bool partnerOn(const vc::ControlInfo& partner, std::int32_t value)
{
  return partner.id == vc::kCidExposureAuto ? value != vc::kExposureManual : value != 0;
}

} // namespace

V4l2KsPropertySet::V4l2KsPropertySet(std::shared_ptr<DeviceControlAccess> device)
    : _device(std::move(device))
{
  // With a null device or a failed listing the list stays empty. find() then answers
  // HRESULT_SET_NOT_FOUND for every property, which keeps the other methods from reaching a null
  // _device.
  if (_device && _device->controlSystem().controls(_device->controlHandle(), _controls) != 0)
    _controls.clear();
}

// The pointer refers into _controls, which is not altered after construction, so it lives as long
// as this object. A disabled control is treated as absent.
const vc::ControlInfo* V4l2KsPropertySet::control(std::uint32_t cid) const
{
  if (cid == kNone)
    return nullptr;
  const auto found = std::find_if(_controls.begin(), _controls.end(), [cid](const vc::ControlInfo& c) {
    return c.id == cid && (c.flags & vc::kControlDisabled) == 0;
  });
  return found == _controls.end() ? nullptr : &*found;
}

HRESULT V4l2KsPropertySet::find(const GUID& set, std::uint32_t id, const Mapping*& mapping,
                                const vc::ControlInfo*& found, const vc::ControlInfo*& partner) const
{
  // The class test comes first so that a set without any control is told apart from a single
  // missing property. Disabled controls still count here: a set with nothing but disabled ones
  // gives HRESULT_NOT_FOUND further down.
  const std::uint32_t cls = setClass(set);
  if (cls == 0 || std::none_of(_controls.begin(), _controls.end(), [cls](const vc::ControlInfo& c) {
        return vc::controlClass(c.id) == cls;
      }))
    return HRESULT_SET_NOT_FOUND;
  const auto& table = mappings();
  const auto row = std::find_if(table.begin(), table.end(),
                                [&](const Mapping& m) { return m.set == set && m.id == id; });
  if (row == table.end())
    return HRESULT_NOT_FOUND;
  found = control(row->cid);
  if (!found)
    return HRESULT_NOT_FOUND;
  mapping = &*row;
  // May be null although the row names a partner, when the device lacks it or has it disabled; the
  // property then simply has no automatic mode.
  partner = control(row->partner);
  return S_OK;
}

// For example 333 units are 0.0333 s, whose log2 is about -4.91, giving -5. Zero and negative
// units count as 1, since they have no logarithm, and give -13.
std::int32_t V4l2KsPropertySet::log2SecondsFromUnits(std::int32_t units)
{
  return static_cast<std::int32_t>(
      ov::math::roundHalfEven(std::log2(std::max<std::int32_t>(units, 1) * 1e-4)));
}

// For example -5 gives 10000 / 32 = 312.5, rounded to the even 312, and 0 gives 10000, both before
// limiting to the control's range.
std::int32_t V4l2KsPropertySet::unitsFromLog2Seconds(std::int32_t exponent, std::int32_t minimum,
                                                     std::int32_t maximum)
{
  const double units = ov::math::roundHalfEven(std::ldexp(1e4, std::clamp(exponent, -64, 31)));
  // The limits are applied while the value is still a double, because a large exponent exceeds 32
  // bits: 31 gives about 2.1e13. The inner max keeps the upper limit from falling below the lower
  // one, which std::clamp requires.
  return static_cast<std::int32_t>(
      std::clamp(units, static_cast<double>(minimum), static_cast<double>(std::max(minimum, maximum))));
}

HRESULT V4l2KsPropertySet::querySupported(const GUID& set, std::uint32_t id, std::uint32_t& support)
{
  const Mapping* mapping = nullptr;
  const vc::ControlInfo* found = nullptr;
  const vc::ControlInfo* partner = nullptr;
  const HRESULT hr = find(set, id, mapping, found, partner);
  if (FAILED(hr))
    return hr;
  // A control flagged neither write-only nor read-only gets both bits. The partner's own flags
  // play no part.
  support = ((found->flags & vc::kControlWriteOnly) ? 0 : kKsSupportGet) |
            ((found->flags & vc::kControlReadOnly) ? 0 : kKsSupportSet);
  return S_OK;
}

HRESULT V4l2KsPropertySet::get(const GUID& set, std::uint32_t id, std::int32_t& value,
                               std::uint32_t& flags, std::uint32_t& capabilities)
{
  const Mapping* mapping = nullptr;
  const vc::ControlInfo* found = nullptr;
  const vc::ControlInfo* partner = nullptr;
  HRESULT hr = find(set, id, mapping, found, partner);
  if (FAILED(hr))
    return hr;
  vc::CaptureSystem& system = _device->controlSystem();
  std::int32_t raw = 0;
  if (const int rc = system.getControl(_device->controlHandle(), found->id, raw))
    return hresultFromErrno(rc);
  value = mapping->units == Units::Log2Seconds ? log2SecondsFromUnits(raw) : raw;
  flags = 0;
  capabilities = 0;
  // The capability depends on the partner's presence alone. If its mode cannot be read, flags
  // stays 0 and the call still succeeds with the value.
  if (partner) {
    capabilities = kKsFlagsAuto;
    std::int32_t mode = 0;
    if (system.getControl(_device->controlHandle(), partner->id, mode) == 0)
      flags = partnerOn(*partner, mode) ? kKsFlagsAuto : kKsFlagsManual;
  }
  return S_OK;
}

// Ordinary partners take 1 or 0. Exposure takes a menu index, and if its menu offers no automatic
// entry the answer is E_FAIL with nothing written.
HRESULT V4l2KsPropertySet::switchPartner(const vc::ControlInfo& partner, bool automatic)
{
  std::int32_t mode = automatic ? 1 : 0;
  if (partner.id == vc::kCidExposureAuto) {
    mode = vc::kExposureManual;
    if (automatic) {
      // The first automatic mode its menu offers.
      mode = -1;
      std::string name;
      const std::int32_t last = std::min(partner.maximum, partner.minimum + kMaxMenuItems - 1);
      // Menus may have gaps, so each index is probed by asking for its item; -1 marks "none found
      // yet" and ends the loop once replaced. Negative indices are skipped because menuItem()
      // takes an unsigned one.
      for (std::int32_t i = partner.minimum; i <= last && mode < 0; ++i)
        if (i != vc::kExposureManual && i >= 0 &&
            _device->controlSystem().menuItem(_device->controlHandle(), partner.id,
                                              static_cast<std::uint32_t>(i), name) == 0)
          mode = i;
      if (mode < 0)
        return E_FAIL;
    }
  }
  if (const int rc = _device->controlSystem().setControl(_device->controlHandle(), partner.id, mode))
    return hresultFromErrno(rc);
  return S_OK;
}

HRESULT V4l2KsPropertySet::set(const GUID& set, std::uint32_t id, std::int32_t value,
                               std::uint32_t flags)
{
  const Mapping* mapping = nullptr;
  const vc::ControlInfo* found = nullptr;
  const vc::ControlInfo* partner = nullptr;
  HRESULT hr = find(set, id, mapping, found, partner);
  if (FAILED(hr))
    return hr;
  // Switching to automatic ends the call: value is ignored, since the device now chooses it.
  if (partner && (flags & kKsFlagsAuto))
    return switchPartner(*partner, true);
  // Manual mode is set before the value, as a device may refuse or override a manual value while
  // its automatic mode is on. If the value's write then fails, the mode remains manual. With
  // neither flag the mode is left alone.
  if (partner && (flags & kKsFlagsManual))
    if (FAILED(hr = switchPartner(*partner, false)))
      return hr;
  const std::int32_t raw = mapping->units == Units::Log2Seconds
                               ? unitsFromLog2Seconds(value, found->minimum, found->maximum)
                               : value;
  if (const int rc = _device->controlSystem().setControl(_device->controlHandle(), found->id, raw))
    return hresultFromErrno(rc);
  return S_OK;
}

HRESULT V4l2KsPropertySet::describe(const GUID& set, std::uint32_t id, std::vector<KsBounds>& bounds,
                                    std::vector<std::int32_t>& values)
{
  // Cleared before the lookup, so a failed call leaves both lists empty rather than stale.
  bounds.clear();
  values.clear();
  const Mapping* mapping = nullptr;
  const vc::ControlInfo* found = nullptr;
  const vc::ControlInfo* partner = nullptr;
  HRESULT hr = find(set, id, mapping, found, partner);
  if (FAILED(hr))
    return hr;
  const std::int32_t step = found->step > 0 ? found->step : 1;
  if (mapping->units == Units::Log2Seconds) {
    // The ends are rounded inwards so that whole exponents stay within the control's range. A
    // range of 3 to 2047 units spans about -11.7 to -2.3, which becomes -11 to -3, in steps of 1
    // whatever the control's own step.
    const double low = std::log2(std::max<std::int32_t>(found->minimum, 1) * 1e-4);
    const double high = std::log2(std::max<std::int32_t>(found->maximum, 1) * 1e-4);
    bounds.push_back({static_cast<std::int32_t>(std::ceil(low)),
                      static_cast<std::int32_t>(std::floor(high)), 1});
  } else {
    bounds.push_back({found->minimum, found->maximum, step});
  }
  if (found->type == vc::ControlType::Menu) {
    std::string name;
    // Summed in 64 bits so that a minimum near the top of the range cannot overflow. A menu of 0
    // to 1000 is probed up to 255.
    const std::int32_t last =
        std::min<std::int64_t>(found->maximum, std::int64_t{found->minimum} + kMaxMenuItems - 1);
    // Only indices the device has an item for are listed, so values can have gaps within the
    // bounds.
    for (std::int32_t i = std::max(found->minimum, 0); i <= last; ++i)
      if (_device->controlSystem().menuItem(_device->controlHandle(), found->id,
                                            static_cast<std::uint32_t>(i), name) == 0)
        values.push_back(i);
  }
  return S_OK;
}

} // namespace DirectShow::Private
