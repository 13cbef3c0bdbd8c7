#pragma once
// Simulated 3D cameras on fake capture nodes, installed for one test.

#include "platform/extensionunit/fake/FakeExtensionUnitDevice.h"
#include "platform/videocapture/fake/FakeCaptureSystem.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace irlink::testing {

using platform::extensionunit::FakeExtensionUnitDevice;
using Operation = FakeExtensionUnitDevice::Operation;
using platform::extensionunit::Request;

class CameraRig
{
public:
  CameraRig() : _use(capture) {}

  /// A capture node with a simulated camera behind it.
  FakeExtensionUnitDevice& addCamera(const std::string& path, std::uint8_t chipId = 0x85,
                                     char state = '=', const std::string& busInfo = "usb-0000:00:14.0-1")
  {
    capture.addDevice(path, "Corvid 3D", busInfo);
    FakeExtensionUnitDevice& camera = cameras.emplace_back(chipId, state);
    _guards.push_back(
        std::make_unique<platform::extensionunit::ScopedExtensionUnitDevice>(path, camera));
    return camera;
  }

  platform::videocapture::FakeCaptureSystem capture;
  std::deque<FakeExtensionUnitDevice> cameras;

private:
  platform::videocapture::ScopedCaptureSystem _use;
  std::vector<std::unique_ptr<platform::extensionunit::ScopedExtensionUnitDevice>> _guards;
};

/// The operations of a camera from `from` on.
inline std::vector<Operation> operationsFrom(const FakeExtensionUnitDevice& camera,
                                             std::size_t from)
{
  return {camera.operations.begin() + static_cast<std::ptrdiff_t>(from), camera.operations.end()};
}

} // namespace irlink::testing
