#pragma once
// USB video extension units, the stand-in for the kernel-streaming topology
// node properties through which a host talks to a camera's vendor unit: set a
// control, get it, and ask its length.
//
// Every call answers 0 or the system's error number (errno, read right after
// the failed call). ENOENT means the node has no unit of that property set or
// the unit has no such control.
//
// On Linux: the UVC driver's UVCIOC_CTRL_QUERY on a fresh descriptor of the
// node for each query, so that it works while another descriptor streams. The
// unit id is that of the extension unit whose GUID is the property set, found
// in the USB device's descriptors in sysfs. Thread-safe.
//
// Tests install a device per node (FakeExtensionUnitDevice, in
// extensionunit/fake) with ScopedExtensionUnitDevice.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::extensionunit {

/// An extension unit's GUID in the byte order of its USB descriptor.
using Guid = std::array<std::uint8_t, 16>;

/// The property sets of the 3D camera's vendor unit: the one it answers, and
/// the one that some firmware answers instead.
inline constexpr Guid kCameraPropertySet = {0x82, 0x06, 0x61, 0x63, 0x70, 0x50, 0xAB, 0x49,
                                            0xB8, 0xCC, 0xB3, 0x85, 0x5E, 0x8D, 0x22, 0x1D};
inline constexpr Guid kCameraPropertySetOld = {0x99, 0x1D, 0x5A, 0x7D, 0x32, 0x5B, 0x8B, 0x42,
                                               0x8C, 0xAD, 0x67, 0x1B, 0x8A, 0x65, 0xF3, 0x7A};

/// The driver's request codes.
enum class Request : std::uint8_t {
  SetCurrent = 0x01,
  GetCurrent = 0x81,
  /// Answers the control's length in 2 bytes, little-endian.
  GetLength = 0x85
};

/// One node's extension units.
class ExtensionUnitDevice
{
public:
  virtual ~ExtensionUnitDevice() = default;
  /// Opens the node as a query does, and closes it again.
  virtual int open() = 0;
  /// Runs the request on the control `selector` of the unit `unit`, with
  /// `size` bytes at `data` (sent for a set, received for a get).
  virtual int query(const Guid& unit, std::uint8_t selector, Request request,
                    std::uint8_t* data, std::uint16_t size) = 0;
};

/// Opens the node at `nodePath` as a query does, and closes it again.
int openNode(const std::string& nodePath);

/// The query on the node at `nodePath` ("/dev/videoN"): through the device
/// installed for it, else through the node's driver.
int query(const std::string& nodePath, const Guid& unit, std::uint8_t selector, Request request,
          std::uint8_t* data, std::uint16_t size);

/// The id of the first extension unit with the GUID `code` among USB
/// descriptors (as the device's sysfs "descriptors" file holds them), or -1.
/// The descriptors are walked by their own lengths: a length below 2 or past
/// the end stops the walk; nothing past `size` is read.
int findExtensionUnit(const std::uint8_t* descriptors, std::size_t size, const Guid& code);

/// Installs a device for one node, process-wide, for its lifetime, and
/// restores the one installed before.
class ScopedExtensionUnitDevice
{
public:
  ScopedExtensionUnitDevice(std::string nodePath, ExtensionUnitDevice& device);
  ~ScopedExtensionUnitDevice();
  ScopedExtensionUnitDevice(const ScopedExtensionUnitDevice&) = delete;
  ScopedExtensionUnitDevice& operator=(const ScopedExtensionUnitDevice&) = delete;

private:
  std::string _nodePath;
  ExtensionUnitDevice* _previous;
};

} // namespace platform::extensionunit
