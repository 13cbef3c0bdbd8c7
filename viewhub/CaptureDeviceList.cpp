/*
 * Builds the list of capture devices and the descriptions the tracking library takes. enumerate
 * empties the list, has readDevice collect the usable media types of each node, and then fills
 * each cameraInfo in a second pass. Each cameraInfo points into its own device's formats vector
 * and owns a string handle. The list must therefore stay unchanged while a description is in use,
 * and the handles must be destroyed or forgotten before the devices go.
 */
#include "viewhub/CaptureDeviceList.h"

#include "platform/videocapture/CaptureSystem.h"

namespace viewhub {

namespace vc = platform::videocapture;

namespace {

constexpr float kMinimumFps = 10;
constexpr std::uint32_t kMinimumWidth = 320;  // a kept width is above it
constexpr std::uint32_t kMinimumHeight = 240; // and so is its height

// The sizes of a format: the list, or the largest of a range.
std::vector<vc::FrameSize> sizesOf(const vc::FrameSizes& sizes)
{
  if (sizes.kind == vc::RangeKind::Discrete)
    return sizes.discrete;
  return {sizes.max};
}

// The intervals of a size: the list, or the shortest of a range.
std::vector<vc::Fraction> intervalsOf(const vc::FrameIntervals& intervals)
{
  if (intervals.kind == vc::RangeKind::Discrete)
    return intervals.discrete;
  // The shortest interval is the highest rate: of a range from 1/30 s to 1/5 s, 1/30 is kept.
  return {intervals.min};
}

std::u16string utf16OfLatin1OrAscii(const std::string& text)
{
  // Cards are ASCII in practice; bytes above 127 pass as Latin-1.
  std::u16string out;
  out.reserve(text.size());
  // Read as unsigned char because a signed one would be sign-extended: byte 0xE9 would become
  // 0xFFE9 instead of 0x00E9.
  for (unsigned char c : text)
    out.push_back(char16_t(c));
  return out;
}

// Walks pixel formats, sizes and intervals; a query that fails drops only its own branch. position
// counts the enumerated nodes, so it differs from the index in out once an earlier node has been
// left out.
void readDevice(vc::CaptureSystem& system, const vc::CaptureNode& node, int position,
                std::vector<CaptureDevice>& out)
{
  vc::Handle handle = vc::kNoHandle;
  if (system.open(node.path, handle) != 0)
    return;
  CaptureDevice device;
  device.friendlyName = node.card;
  device.symbolicLink = node.path;
  device.position = position;
  std::vector<std::uint32_t> formats;
  if (system.pixelFormats(handle, formats) == 0) {
    for (std::uint32_t pixel : formats) {
      const std::int32_t code = imageCodeOfPixelFormat(pixel);
      // MJPG has no image code of its own and gets in through this flag.
      const bool convert = pixel == vc::kPixelMJPG;
      if (code == 0 && !convert)
        continue;
      vc::FrameSizes sizes;
      if (system.frameSizes(handle, pixel, sizes) != 0)
        continue;
      for (const vc::FrameSize& size : sizesOf(sizes)) {
        vc::FrameIntervals intervals;
        if (system.frameIntervals(handle, pixel, size, intervals) != 0)
          continue;
        for (const vc::Fraction& interval : intervalsOf(intervals)) {
          // A zero numerator would make the rate below a division by zero.
          if (interval.numerator == 0)
            continue;
          const float fps = float(interval.denominator) / float(interval.numerator);
          // An interval of 1/10 gives exactly 10 and is kept, while 640x240 is dropped because the
          // height must exceed 240.
          if (!(fps >= kMinimumFps) || size.width <= kMinimumWidth || size.height <= kMinimumHeight)
            continue;
          CaptureMediaType type;
          type.pixelFormat = pixel;
          type.convert = convert;
          type.width = size.width;
          type.height = size.height;
          type.intervalNumerator = interval.numerator;
          type.intervalDenominator = interval.denominator;
          type.format.res.w = std::int32_t(size.width);
          type.format.res.h = std::int32_t(size.height);
          type.format.format = convert ? OV_API_IMAGECODE_BGRA_32U : code;
          type.format.frame_rate = fps;
          type.format.bottom_up = 0;
          device.mediaTypes.push_back(type);
        }
      }
    }
  }
  system.close(handle);
  if (!device.mediaTypes.empty())
    out.push_back(std::move(device));
}

} // namespace

std::int32_t imageCodeOfPixelFormat(std::uint32_t pixelFormat) noexcept
{
  switch (pixelFormat) {
  case vc::kPixelBGR32:
  case vc::kPixelXBGR32:
  case vc::kPixelABGR32:
    return OV_API_IMAGECODE_BGRA_32U;
  case vc::kPixelBGR24:
    return OV_API_IMAGECODE_BGR_24U;
  case vc::kPixelYUYV:
    return OV_API_IMAGECODE_YUY2;
  case vc::kPixelYU12:
    return OV_API_IMAGECODE_I420;
  case vc::kPixelGREY:
    return OV_API_IMAGECODE_GRAY_8U;
  // MJPG ends here too; readDevice tells it apart by its convert flag.
  default:
    return 0;
  }
}

CaptureDeviceList::~CaptureDeviceList()
{
  releaseStrings();
}

void CaptureDeviceList::enumerate()
{
  // Comes first so that the old handles are destroyed; it also means that a failed node query
  // leaves an empty list.
  clear();
  vc::CaptureSystem& system = vc::captureSystem();
  std::vector<vc::CaptureNode> nodes;
  if (system.captureNodes(nodes) != 0)
    return;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    readDevice(system, nodes[i], int(i), _devices);
  // A separate pass, because formats.data() may only be taken once the vector has its last
  // element: growth would move the array and leave info.formats dangling.
  for (CaptureDevice& device : _devices) {
    for (const CaptureMediaType& type : device.mediaTypes)
      device.formats.push_back(type.format);
    ovCameraInfo& info = device.cameraInfo;
    info.type = OV_API_CAMERA_TYPE_IMAGE_PUSH;
    info.instance_index = device.position;
    info.num_formats = std::int32_t(device.formats.size());
    info.preferred_format_index = 0;
    info.formats = device.formats.data();
    ovStringHandle name = nullptr;
    // If no string can be made, model stays null and the device is still listed; releaseStrings
    // skips null handles.
    if (ovStringCreate(&name) == OV_API_RC_OK) {
      const std::u16string text = utf16OfLatin1OrAscii(device.friendlyName);
      ovStringReadBufferW(name, text.data(), std::int32_t(text.size()));
      info.model = name;
    }
  }
}

int CaptureDeviceList::findCaptureDevice(const std::string& path) const noexcept
{
  for (std::size_t i = 0; i < _devices.size(); ++i)
    if (_devices[i].symbolicLink == path)
      return int(i);
  // No match looks the same as a match on the first device, and an empty list gives 0 as well, so
  // callers must check the index against devices().
  return 0;
}

void CaptureDeviceList::clear() noexcept
{
  // The handles live inside the devices, so they must be destroyed before the vector is emptied.
  releaseStrings();
  _devices.clear();
}

void CaptureDeviceList::forgetStrings() noexcept
{
  // With the handles null, a later clear or the destructor makes no library call for them.
  for (CaptureDevice& device : _devices)
    device.cameraInfo.model = nullptr;
}

void CaptureDeviceList::releaseStrings() noexcept
{
  for (CaptureDevice& device : _devices)
    if (device.cameraInfo.model)
      ovStringDestroy(&device.cameraInfo.model);
}

} // namespace viewhub
