#pragma once
// The capture devices the server can read, with their usable formats.

#include "posekit/ov_api.h"

#include <cstdint>
#include <string>
#include <vector>

namespace viewhub {

/// One usable format of a device.
struct CaptureMediaType
{
  std::uint32_t pixelFormat = 0; ///< the driver's code
  /// The frames are decoded into BGRA (MJPG) rather than passed on as they come.
  bool convert = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  /// The driver's frame interval; fps = denominator / numerator.
  std::uint32_t intervalNumerator = 0;
  std::uint32_t intervalDenominator = 0;
  /// The format for the image-push camera: size, image code, frame rate, and
  /// bottom-up (always 0: the driver's strides are never negative).
  ovCameraVideoFormat format{};
};

/// One capture node with at least one usable format.
struct CaptureDevice
{
  std::string friendlyName; ///< the node's card
  std::string symbolicLink; ///< the node's path, "/dev/videoN"
  int position = 0;         ///< index among the nodes as enumerated
  std::vector<CaptureMediaType> mediaTypes;
  std::vector<ovCameraVideoFormat> formats; ///< one per media type, for cameraInfo
  /// For the tracking library: type 2, the card as a string handle (null
  /// when no string could be made), the formats and the position.
  ovCameraInfo cameraInfo{};
};

/// The image code of a driver pixel format (BGR32, XBGR32, ABGR32: 11; BGR24:
/// 20; YUYV: YUY2; YU12: I420; GREY: Y800); 0 when it has none.
std::int32_t imageCodeOfPixelFormat(std::uint32_t pixelFormat) noexcept;

/// The usable capture devices in node order. A format is kept with at least
/// 10 frames per second, a width above 320 and a height above 240, and when
/// it has an image code or is MJPG (listed as BGRA with the conversion flag).
/// A node that cannot be read is left out; a device without a usable format
/// is not listed.
///
/// Bound to one thread. Owns the string handles of the descriptions, made
/// with ovStringCreate (the library must be initialised for them) and
/// destroyed with the list — unless ovAPIQuit came first, which has freed
/// them already (call forgetStrings then).
class CaptureDeviceList
{
public:
  CaptureDeviceList() = default;
  ~CaptureDeviceList();
  CaptureDeviceList(const CaptureDeviceList&) = delete;
  CaptureDeviceList& operator=(const CaptureDeviceList&) = delete;

  /// Fills the list from the capture system in use; never fails as a whole.
  void enumerate();

  const std::vector<CaptureDevice>& devices() const noexcept { return _devices; }

  /// The index of the device whose symbolic link equals path exactly (case
  /// matters), else 0.
  int findCaptureDevice(const std::string& path) const noexcept;

  /// Empties the list, destroying its string handles.
  void clear() noexcept;

  /// Drops the string handles without destroying them (after ovAPIQuit).
  void forgetStrings() noexcept;

private:
  void releaseStrings() noexcept;
  std::vector<CaptureDevice> _devices;
};

} // namespace viewhub
