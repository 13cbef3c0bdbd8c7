#pragma once
// DirectShow::Private::V4l2KsPropertySet: the property sets over the controls
// of an open capture node.
//
// Picture controls (PROPSETID_VIDCAP_VIDEOPROCAMP) are the node's user-class
// controls, camera controls (PROPSETID_VIDCAP_CAMERACONTROL) and the private
// set (PROPSETID_LOGITECH_PRIVATE) its camera-class ones; a control's partner
// is its automatic mode:
//   picture 0 brightness (auto brightness), 1 contrast, 2 hue (auto hue),
//   3 saturation, 4 sharpness, 5 gamma, 7 white balance temperature (auto
//   white balance), 8 backlight compensation, 9 gain (auto gain), 13 power
//   line frequency (a menu);
//   camera 4 absolute exposure in log2 seconds (auto exposure), 6 absolute
//   focus (auto focus), 19 exposure auto priority;
//   private 5 absolute exposure in its 100 us units (auto exposure).
// The other ids have no control. A set whose class has no control at all
// answers HRESULT_SET_NOT_FOUND; a missing or disabled control
// HRESULT_NOT_FOUND.
//
// The control list is read at construction. Not synchronised: the controller
// that owns it serialises its calls.

#include "posekit/videopipe/capture/KsPropertySet.h"

#include "platform/videocapture/CaptureSystem.h"

#include <memory>

namespace DirectShow::Private {

class DeviceControlAccess;

class V4l2KsPropertySet : public KsPropertySet
{
public:
  /// Keeps the device open while it lives.
  explicit V4l2KsPropertySet(std::shared_ptr<DeviceControlAccess> device);

  HRESULT querySupported(const GUID& set, std::uint32_t id, std::uint32_t& support) override;
  HRESULT get(const GUID& set, std::uint32_t id, std::int32_t& value, std::uint32_t& flags,
              std::uint32_t& capabilities) override;
  HRESULT set(const GUID& set, std::uint32_t id, std::int32_t value, std::uint32_t flags) override;
  HRESULT describe(const GUID& set, std::uint32_t id, std::vector<KsBounds>& bounds,
                   std::vector<std::int32_t>& values) override;

  /// Exposure in log2 seconds from 100 us units and back (rounded half to even; a write is
  /// at least the minimum and at most the maximum).
  static std::int32_t log2SecondsFromUnits(std::int32_t units);
  static std::int32_t unitsFromLog2Seconds(std::int32_t exponent, std::int32_t minimum,
                                           std::int32_t maximum);

  /// A property's control, its partner and units (one row of the table above).
  struct Mapping;

private:
  /// The control and partner of a property; the result when there is none.
  HRESULT find(const GUID& set, std::uint32_t id, const Mapping*& mapping,
               const ::platform::videocapture::ControlInfo*& control,
               const ::platform::videocapture::ControlInfo*& partner) const;
  const ::platform::videocapture::ControlInfo* control(std::uint32_t cid) const;
  HRESULT switchPartner(const ::platform::videocapture::ControlInfo& partner, bool automatic);

  std::shared_ptr<DeviceControlAccess> _device;
  std::vector<::platform::videocapture::ControlInfo> _controls;
};

} // namespace DirectShow::Private
