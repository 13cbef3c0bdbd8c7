// The 3D camera control library's readers of outside bytes: the USB
// descriptors walked for the camera's unit, the parameter block read from a
// simulated camera's flash, and the items and parameter file texts.

#include "irlink/ParameterBlock.h"
#include "irlink/irlink.h"
#include "platform/extensionunit/ExtensionUnitDevice.h"
#include "platform/extensionunit/fake/FakeExtensionUnitDevice.h"
#include "platform/videocapture/fake/FakeCaptureSystem.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace xu = platform::extensionunit;
namespace vc = platform::videocapture;

// Member order matters: capture and device come before the scoped objects built on them, so they
// are constructed first and destroyed last.
struct Camera
{
  vc::FakeCaptureSystem capture;
  xu::FakeExtensionUnitDevice device{0x85, '='};
  vc::ScopedCaptureSystem useCapture{capture};
  xu::ScopedExtensionUnitDevice useDevice{"/dev/video0", device};
  Camera() { capture.addDevice("/dev/video0", "Corvid 3D", "usb-fuzz"); }
};

void readBlock(const std::uint8_t* data, std::size_t size)
{
  // The one camera serves every run, so whatever an earlier input left in it has to be reset
  // below.
  static Camera camera;
  camera.device.operations.clear();
  // Without this fill, a short input would be followed by the tail of a longer earlier one.
  std::fill(camera.device.flash.begin(), camera.device.flash.end(), 0xFF);
  // Bytes past kBlockSize are dropped; flash must reach at least 0xF000 + kBlockSize.
  std::copy_n(data, std::min(size, irlink::kBlockSize), camera.device.flash.begin() + 0xF000);
  // The length's parity picks the transfer size without using up an input byte: 3 bytes give 64, 4
  // give 4096.
  camera.device.transferLength = (size & 1) ? 64 : 4096;
  std::vector<std::string> values(irlink::kMaxReadSlots);
  CameraR(values.data(), irlink::kMaxReadSlots);
  std::vector<double> numbers(irlink::kMaxReadSlots);
  CameraR_double(numbers.data(), irlink::kMaxReadSlots);
  std::vector<std::string> appended(irlink::kAppendSlots);
  CameraR_append_ALL_new(appended.data(), irlink::kAppendSlots);
  Camera_data_has();
}

void parseTexts(const std::uint8_t* data, std::size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> values(irlink::kKeyCount);
  // Both readers write to the same values, so makeBlock packs what the two leave together.
  irlink::applyFileText(text, values);
  irlink::applyItem(text, values);
  irlink::Block block;
  irlink::makeBlock(values.data(), irlink::kKeyCount, block);
  for (int i = 0; i < irlink::kMaxReadSlots; ++i)
    irlink::numberOf(irlink::slotText(block, i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // An empty input has no selector byte, so data[0] must not be read.
  if (size == 0)
    return 0;
  const std::uint8_t* rest = data + 1;
  const std::size_t restSize = size - 1;
  // An exact copy, so that a read past the bytes shows.
  const std::vector<std::uint8_t> bytes(rest, rest + restSize);
  // The remainder picks the reader: a first byte of 7 gives 1, the flash block.
  switch (data[0] % 3) {
  case 0:
    xu::findExtensionUnit(bytes.data(), bytes.size(), xu::kCameraPropertySet);
    xu::findExtensionUnit(bytes.data(), bytes.size(), xu::kCameraPropertySetOld);
    break;
  case 1: readBlock(bytes.data(), bytes.size()); break;
  default: parseTexts(bytes.data(), bytes.size()); break;
  }
  return 0;
}
