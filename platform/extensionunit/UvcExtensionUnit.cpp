/*
 * Carries extension unit queries either to a device installed for the node or to the UVC driver.
 * The public calls look the path up in a mutex-guarded registry first. Without an entry, a query
 * reads the USB descriptors from sysfs, turns the GUID into a unit id and issues the ioctl on a
 * descriptor opened for that query alone.
 */
#include "platform/extensionunit/ExtensionUnitDevice.h"

#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::extensionunit {

// The request values are cast straight into the driver's query field, so they must equal its
// codes.
static_assert(static_cast<std::uint8_t>(Request::SetCurrent) == UVC_SET_CUR);
static_assert(static_cast<std::uint8_t>(Request::GetCurrent) == UVC_GET_CUR);
static_assert(static_cast<std::uint8_t>(Request::GetLength) == UVC_GET_LEN);

namespace {

int takeErrno()
{
  // Falls back to EIO because callers take 0 for success; a failed call must not come out as 0.
  const int code = errno;
  errno = 0;
  return code != 0 ? code : EIO;
}

// USB descriptors are at most a few kilobytes; the sysfs file is capped.
constexpr std::size_t kMaxDescriptorBytes = 64 * 1024;

// The "descriptors" file of the USB device behind the node: the node's
// "device" link names the video interface, whose parent is the device.
int readDescriptors(const std::string& nodePath, std::vector<std::uint8_t>& bytes)
{
  std::error_code error;
  const std::filesystem::path node = std::filesystem::canonical(nodePath, error);
  if (error)
    return error.value();
  // sysfs names its entries after the real node, so the path is made canonical first; a symbolic
  // link's own name would not be found there.
  const std::filesystem::path interface = std::filesystem::canonical(
      std::filesystem::path("/sys/class/video4linux") / node.filename() / "device", error);
  if (error)
    return error.value();
  std::ifstream in(interface.parent_path() / "descriptors", std::ios::binary);
  if (!in)
    return ENOENT;
  bytes.clear();
  char buffer[4096];
  // A short last read sets the stream's fail state but still has a count above 0, so its bytes are
  // kept; the next read counts 0 and ends the loop.
  while (bytes.size() < kMaxDescriptorBytes && in.read(buffer, sizeof buffer).gcount() > 0)
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
  if (bytes.size() > kMaxDescriptorBytes)
    bytes.resize(kMaxDescriptorBytes);
  return 0;
}

int uvcQuery(const std::string& nodePath, const Guid& unit, std::uint8_t selector,
             Request request, std::uint8_t* data, std::uint16_t size)
{
  std::vector<std::uint8_t> descriptors;
  if (const int rc = readDescriptors(nodePath, descriptors))
    return rc;
  const int unitId = findExtensionUnit(descriptors.data(), descriptors.size(), unit);
  if (unitId < 0)
    return ENOENT;
  const int fd = ::open(nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return takeErrno();
  uvc_xu_control_query q{};
  q.unit = static_cast<__u8>(unitId);
  q.selector = selector;
  q.query = static_cast<__u8>(request);
  q.size = size;
  q.data = data;
  int rc = 0;
  // A signal can interrupt the ioctl, which is then repeated. Other errors are taken before close,
  // which could change errno.
  while (::ioctl(fd, UVCIOC_CTRL_QUERY, &q) == -1) {
    if (errno != EINTR) {
      rc = takeErrno();
      break;
    }
  }
  ::close(fd);
  return rc;
}

std::mutex& registryMutex()
{
  static std::mutex m;
  return m;
}

std::map<std::string, ExtensionUnitDevice*>& installed()
{
  static std::map<std::string, ExtensionUnitDevice*> devices;
  return devices;
}

// The lock covers only the lookup. The caller uses the bare pointer afterwards, so a device must
// outlive the queries running on it.
ExtensionUnitDevice* installedDevice(const std::string& nodePath)
{
  std::lock_guard lock(registryMutex());
  const auto found = installed().find(nodePath);
  return found == installed().end() ? nullptr : found->second;
}

} // namespace

int openNode(const std::string& nodePath)
{
  if (ExtensionUnitDevice* device = installedDevice(nodePath))
    return device->open();
  const int fd = ::open(nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return takeErrno();
  ::close(fd);
  return 0;
}

int query(const std::string& nodePath, const Guid& unit, std::uint8_t selector, Request request,
          std::uint8_t* data, std::uint16_t size)
{
  if (ExtensionUnitDevice* device = installedDevice(nodePath))
    return device->query(unit, selector, request, data, size);
  return uvcQuery(nodePath, unit, selector, request, data, size);
}

ScopedExtensionUnitDevice::ScopedExtensionUnitDevice(std::string nodePath,
                                                     ExtensionUnitDevice& device)
    : _nodePath(std::move(nodePath)), _previous(nullptr)
{
  std::lock_guard lock(registryMutex());
  // Indexing creates a null slot for a node without a device, so a null _previous tells the
  // destructor to erase the entry. Nested scopes on one node must end in reverse order to restore
  // the right device.
  ExtensionUnitDevice*& slot = installed()[_nodePath];
  _previous = slot;
  slot = &device;
}

ScopedExtensionUnitDevice::~ScopedExtensionUnitDevice()
{
  std::lock_guard lock(registryMutex());
  if (_previous)
    installed()[_nodePath] = _previous;
  else
    installed().erase(_nodePath);
}

} // namespace platform::extensionunit
