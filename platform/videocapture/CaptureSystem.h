#pragma once
// Video capture devices, the stand-in for the capture devices of the media
// layer: the capture nodes with their names, opening one, its pixel formats,
// frame sizes and frame intervals, getting and setting its format and frame
// interval, and streaming through memory-mapped driver buffers.
//
// Every call answers 0 or the system's error number (errno, read right after
// the failed call). The records are ours; a driver's answers in them are
// outside data and the caller checks them.
//
// The controls of a node (picture and camera controls) are listed with their
// class, type, range and flags, their menu items read one at a time, and each
// read and written by id.
//
// On Linux: V4L2 ioctls on /dev/video* (no libv4l). Thread-safe; one handle is
// used by one thread at a time, except that dequeueBuffer on the streaming
// thread and the other calls on the owner's thread may overlap.
//
// Tests install a FakeCaptureSystem (videocapture/fake) with ScopedCaptureSystem.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::videocapture {

constexpr std::uint32_t fourcc(char a, char b, char c, char d) noexcept
{
  return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24);
}
/// The four characters of a pixel format code.
std::string fourccText(std::uint32_t code);

// Pixel formats the library names (the driver's codes).
inline constexpr std::uint32_t kPixelYUYV = fourcc('Y', 'U', 'Y', 'V');
inline constexpr std::uint32_t kPixelUYVY = fourcc('U', 'Y', 'V', 'Y');
inline constexpr std::uint32_t kPixelGREY = fourcc('G', 'R', 'E', 'Y');
inline constexpr std::uint32_t kPixelY16 = fourcc('Y', '1', '6', ' ');
inline constexpr std::uint32_t kPixelYU12 = fourcc('Y', 'U', '1', '2');
inline constexpr std::uint32_t kPixelNV12 = fourcc('N', 'V', '1', '2');
inline constexpr std::uint32_t kPixelBGR24 = fourcc('B', 'G', 'R', '3');
inline constexpr std::uint32_t kPixelRGB24 = fourcc('R', 'G', 'B', '3');
inline constexpr std::uint32_t kPixelBGR32 = fourcc('B', 'G', 'R', '4');
inline constexpr std::uint32_t kPixelXBGR32 = fourcc('X', 'R', '2', '4');
inline constexpr std::uint32_t kPixelABGR32 = fourcc('A', 'R', '2', '4');
inline constexpr std::uint32_t kPixelMJPG = fourcc('M', 'J', 'P', 'G');
inline constexpr std::uint32_t kPixelH264 = fourcc('H', '2', '6', '4');

// Node capabilities (the driver's bits).
inline constexpr std::uint32_t kCapVideoCapture = 0x00000001;
inline constexpr std::uint32_t kCapStreaming = 0x04000000;
inline constexpr std::uint32_t kCapMetaCapture = 0x00800000;

/// Whether a node with these capabilities captures video and streams it.
constexpr bool isStreamingCaptureNode(std::uint32_t capabilities) noexcept
{
  return (capabilities & kCapVideoCapture) != 0 && (capabilities & kCapStreaming) != 0;
}

// Control classes (the high word of a control id) and the controls the library names.
inline constexpr std::uint32_t kControlClassUser = 0x00980000;
inline constexpr std::uint32_t kControlClassCamera = 0x009a0000;
constexpr std::uint32_t controlClass(std::uint32_t id) noexcept { return id & 0x0fff0000u; }

inline constexpr std::uint32_t kCidBrightness = 0x00980900;
inline constexpr std::uint32_t kCidContrast = 0x00980901;
inline constexpr std::uint32_t kCidSaturation = 0x00980902;
inline constexpr std::uint32_t kCidHue = 0x00980903;
inline constexpr std::uint32_t kCidAutoWhiteBalance = 0x0098090c;
inline constexpr std::uint32_t kCidGamma = 0x00980910;
inline constexpr std::uint32_t kCidAutoGain = 0x00980912;
inline constexpr std::uint32_t kCidGain = 0x00980913;
inline constexpr std::uint32_t kCidPowerLineFrequency = 0x00980918;
inline constexpr std::uint32_t kCidHueAuto = 0x00980919;
inline constexpr std::uint32_t kCidWhiteBalanceTemperature = 0x0098091a;
inline constexpr std::uint32_t kCidSharpness = 0x0098091b;
inline constexpr std::uint32_t kCidBacklightCompensation = 0x0098091c;
inline constexpr std::uint32_t kCidAutoBrightness = 0x00980920;
inline constexpr std::uint32_t kCidExposureAuto = 0x009a0901;
inline constexpr std::uint32_t kCidExposureAbsolute = 0x009a0902;
inline constexpr std::uint32_t kCidExposureAutoPriority = 0x009a0903;
inline constexpr std::uint32_t kCidFocusAbsolute = 0x009a090a;
inline constexpr std::uint32_t kCidFocusAuto = 0x009a090c;

/// The modes of kCidExposureAuto's menu.
inline constexpr std::int32_t kExposureAuto = 0;
inline constexpr std::int32_t kExposureManual = 1;
inline constexpr std::int32_t kExposureShutterPriority = 2;
inline constexpr std::int32_t kExposureAperturePriority = 3;

enum class ControlType : std::uint32_t {
  Integer = 1,
  Boolean = 2,
  Menu = 3,
  Button = 4,
  Integer64 = 5,
  ControlClass = 6,
  String = 7,
  Bitmask = 8,
  IntegerMenu = 9
};

// Control flags (the driver's bits).
inline constexpr std::uint32_t kControlDisabled = 0x0001;
inline constexpr std::uint32_t kControlReadOnly = 0x0004;
inline constexpr std::uint32_t kControlInactive = 0x0010;
inline constexpr std::uint32_t kControlWriteOnly = 0x0040;

/// One control as QUERYCTRL reports it; its class is controlClass(id).
struct ControlInfo
{
  std::uint32_t id = 0;
  ControlType type = ControlType::Integer;
  std::string name;
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  std::int32_t step = 1;
  std::int32_t defaultValue = 0;
  std::uint32_t flags = 0;
};

using Handle = int;
inline constexpr Handle kNoHandle = -1;

/// One node as QUERYCAP reports it; capabilities are the node's own.
struct CaptureNode
{
  std::string path;
  std::string card;
  std::string busInfo;
  std::uint32_t capabilities = 0;
};

struct Fraction
{
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 0;
  friend bool operator==(const Fraction&, const Fraction&) = default;
};

struct FrameSize
{
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

enum class RangeKind { Discrete, Stepwise, Continuous };

/// The frame sizes of a pixel format: a list, or a range from min to max.
struct FrameSizes
{
  RangeKind kind = RangeKind::Discrete;
  std::vector<FrameSize> discrete;
  FrameSize min;
  FrameSize max;
  FrameSize step;
};

/// The frame intervals (seconds per frame) of a format and size: a list, or a range.
struct FrameIntervals
{
  RangeKind kind = RangeKind::Discrete;
  std::vector<Fraction> discrete;
  Fraction min;
  Fraction max;
  Fraction step;
};

/// The single-plane format of a node.
struct PixelFormat
{
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t pixelFormat = 0;
  std::uint32_t bytesPerLine = 0;
  std::uint32_t sizeImage = 0;
};

/// A driver buffer mapped into the process.
struct MappedBuffer
{
  std::uint32_t index = 0;
  void* data = nullptr;
  std::size_t length = 0;
};

/// A filled buffer taken from the driver.
struct DequeuedBuffer
{
  std::uint32_t index = 0;
  std::uint32_t bytesUsed = 0;
  std::uint32_t sequence = 0;
  /// When the driver filled it, on CLOCK_MONOTONIC (nanoseconds).
  std::int64_t timestampNs = 0;
};

class CaptureSystem
{
public:
  virtual ~CaptureSystem() = default;

  /// The nodes that capture and stream video, in number order (/dev/video0, 1, ...);
  /// nodes that do not open or answer are left out.
  virtual int captureNodes(std::vector<CaptureNode>& nodes) = 0;

  virtual int open(const std::string& path, Handle& handle) = 0;
  virtual int close(Handle handle) = 0;
  /// QUERYCAP of an open node.
  virtual int queryNode(Handle handle, CaptureNode& node) = 0;

  /// The pixel formats of the node's capture queue, in the driver's order.
  virtual int pixelFormats(Handle handle, std::vector<std::uint32_t>& formats) = 0;
  virtual int frameSizes(Handle handle, std::uint32_t pixelFormat, FrameSizes& sizes) = 0;
  virtual int frameIntervals(Handle handle, std::uint32_t pixelFormat, const FrameSize& size,
                             FrameIntervals& intervals) = 0;

  virtual int getFormat(Handle handle, PixelFormat& format) = 0;
  /// Asks for the format; `format` receives what the driver chose.
  virtual int setFormat(Handle handle, PixelFormat& format) = 0;
  /// The frame interval in force; `settable` tells whether the driver can set one. A
  /// driver that reports none leaves the interval 0/0.
  virtual int getFrameInterval(Handle handle, Fraction& interval, bool& settable) = 0;
  /// Asks for the interval; `interval` receives what the driver chose.
  virtual int setFrameInterval(Handle handle, Fraction& interval) = 0;

  /// Asks for count memory-mapped buffers (0 frees them; unmap them first); `count`
  /// receives what the driver granted.
  virtual int requestBuffers(Handle handle, std::uint32_t& count) = 0;
  virtual int mapBuffer(Handle handle, std::uint32_t index, MappedBuffer& buffer) = 0;
  virtual int unmapBuffer(const MappedBuffer& buffer) = 0;
  /// Hands the buffer (back) to the driver.
  virtual int queueBuffer(Handle handle, std::uint32_t index) = 0;
  virtual int streamOn(Handle handle) = 0;
  virtual int streamOff(Handle handle) = 0;
  /// Waits up to timeoutMs for a filled buffer; ETIMEDOUT when none came.
  virtual int dequeueBuffer(Handle handle, int timeoutMs, DequeuedBuffer& buffer) = 0;

  /// Every control of the node, in the driver's order (QUERYCTRL with NEXT_CTRL); class
  /// entries are left out.
  virtual int controls(Handle handle, std::vector<ControlInfo>& controls) = 0;
  /// The name of a menu control's item (QUERYMENU); EINVAL for an index without item.
  virtual int menuItem(Handle handle, std::uint32_t id, std::uint32_t index, std::string& name) = 0;
  virtual int getControl(Handle handle, std::uint32_t id, std::int32_t& value) = 0;
  virtual int setControl(Handle handle, std::uint32_t id, std::int32_t value) = 0;
};

/// The system's devices; lives as long as the process.
CaptureSystem& v4l2CaptureSystem();

/// The system in use: the installed one, else the system's devices.
CaptureSystem& captureSystem();

/// Installs a system process-wide for its lifetime and restores the one before.
class ScopedCaptureSystem
{
public:
  explicit ScopedCaptureSystem(CaptureSystem& system);
  ~ScopedCaptureSystem();
  ScopedCaptureSystem(const ScopedCaptureSystem&) = delete;
  ScopedCaptureSystem& operator=(const ScopedCaptureSystem&) = delete;

private:
  CaptureSystem* _previous;
};

} // namespace platform::videocapture
