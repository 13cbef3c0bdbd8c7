#pragma once
// DirectShow::Private::KsPropertySet: the picture and camera controls of a
// capture device as numbered properties in property sets: whether a property
// can be read and written, its value with its automatic flag and
// capabilities, and its bounds and discrete values. The controllers of the
// capture cameras bind them to their parameters through the functions of
// KsPropertyUtils.h.
//
// V4l2KsPropertySet (V4l2KsPropertySet.h) maps the sets onto a capture node's
// controls; tests script a set in the same units.
//
// Results are HRESULTs: S_OK, HRESULT_SET_NOT_FOUND for a set the device does
// not have, HRESULT_NOT_FOUND for a property it lacks, or the device's error.

#include "posekit/videopipe/media/Guid.h"
#include "posekit/videopipe/media/HResult.h"

#include <cstdint>
#include <vector>

namespace DirectShow::Private {

/// The picture controls (the video processing amplifier).
inline constexpr GUID PROPSETID_VIDCAP_VIDEOPROCAMP{
    0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
/// The camera controls.
inline constexpr GUID PROPSETID_VIDCAP_CAMERACONTROL{
    0xC6E13370, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
/// The private set of webcams that keep their exposure apart (LogitechDSCameraController).
inline constexpr GUID PROPSETID_LOGITECH_PRIVATE{
    0xCAAE4966, 0x272C, 0x44A9, {0xB7, 0x92, 0x71, 0x95, 0x3F, 0x89, 0xDB, 0x2B}};

/// The support bits of querySupported.
inline constexpr std::uint32_t kKsSupportGet = 1;
inline constexpr std::uint32_t kKsSupportSet = 2;
/// The flag and capability bits of a value.
inline constexpr std::uint32_t kKsFlagsAuto = 1;
inline constexpr std::uint32_t kKsFlagsManual = 2;

/// One range of a property: minimum, maximum and step (1 for a plain range).
struct KsBounds
{
  std::int32_t _min = 0;
  std::int32_t _max = 0;
  std::int32_t _step_delta = 1;
  friend bool operator==(const KsBounds&, const KsBounds&) = default;
};

class KsPropertySet
{
public:
  virtual ~KsPropertySet() = default;
  /// The support bits of the property.
  virtual HRESULT querySupported(const GUID& set, std::uint32_t id, std::uint32_t& support) = 0;
  /// The value, its flags (kKsFlagsAuto while the automatic mode is on) and capabilities
  /// (kKsFlagsAuto when it has one).
  virtual HRESULT get(const GUID& set, std::uint32_t id, std::int32_t& value, std::uint32_t& flags,
                      std::uint32_t& capabilities) = 0;
  /// Flags kKsFlagsAuto switch the automatic mode on; kKsFlagsManual switch it off and set
  /// the value; 0 sets the value only.
  virtual HRESULT set(const GUID& set, std::uint32_t id, std::int32_t value, std::uint32_t flags) = 0;
  /// The published ranges and discrete values.
  virtual HRESULT describe(const GUID& set, std::uint32_t id, std::vector<KsBounds>& bounds,
                           std::vector<std::int32_t>& values) = 0;
};

} // namespace DirectShow::Private
