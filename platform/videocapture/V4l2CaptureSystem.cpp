/*
 * Drives Linux video capture nodes with V4L2 ioctls, poll and mmap, and translates the kernel's
 * structs to and from the plain types of CaptureSystem. Calls return 0 or an errno value and hand
 * results back through references. A capture runs open, setFormat, requestBuffers, mapBuffer,
 * queueBuffer and streamOn, then a cycle of dequeueBuffer and queueBuffer until streamOff,
 * unmapBuffer and close. The V4L2 class has no fields: what persists between calls lives in the
 * kernel behind the handle. captureSystem() prefers a system installed by ScopedCaptureSystem over
 * the V4L2 one.
 */
#include "platform/videocapture/CaptureSystem.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace platform::videocapture {

// Pixel codes, capability bits, control ids and flags pass between callers and the driver as plain
// numbers, without a translation table. They must therefore equal the kernel's, and a mismatch
// stops the build here.
static_assert(kPixelYUYV == V4L2_PIX_FMT_YUYV && kPixelUYVY == V4L2_PIX_FMT_UYVY);
static_assert(kPixelGREY == V4L2_PIX_FMT_GREY && kPixelY16 == V4L2_PIX_FMT_Y16);
static_assert(kPixelYU12 == V4L2_PIX_FMT_YUV420 && kPixelNV12 == V4L2_PIX_FMT_NV12);
static_assert(kPixelBGR24 == V4L2_PIX_FMT_BGR24 && kPixelRGB24 == V4L2_PIX_FMT_RGB24);
static_assert(kPixelBGR32 == V4L2_PIX_FMT_BGR32 && kPixelXBGR32 == V4L2_PIX_FMT_XBGR32);
static_assert(kPixelABGR32 == V4L2_PIX_FMT_ABGR32 && kPixelMJPG == V4L2_PIX_FMT_MJPEG);
static_assert(kPixelH264 == V4L2_PIX_FMT_H264);
static_assert(kCapVideoCapture == V4L2_CAP_VIDEO_CAPTURE && kCapStreaming == V4L2_CAP_STREAMING);
static_assert(kCapMetaCapture == V4L2_CAP_META_CAPTURE);
static_assert(kControlClassUser == V4L2_CTRL_CLASS_USER &&
              kControlClassCamera == V4L2_CTRL_CLASS_CAMERA);
static_assert(kCidBrightness == V4L2_CID_BRIGHTNESS && kCidContrast == V4L2_CID_CONTRAST);
static_assert(kCidSaturation == V4L2_CID_SATURATION && kCidHue == V4L2_CID_HUE);
static_assert(kCidAutoWhiteBalance == V4L2_CID_AUTO_WHITE_BALANCE && kCidGamma == V4L2_CID_GAMMA);
static_assert(kCidAutoGain == V4L2_CID_AUTOGAIN && kCidGain == V4L2_CID_GAIN);
static_assert(kCidPowerLineFrequency == V4L2_CID_POWER_LINE_FREQUENCY &&
              kCidHueAuto == V4L2_CID_HUE_AUTO);
static_assert(kCidWhiteBalanceTemperature == V4L2_CID_WHITE_BALANCE_TEMPERATURE &&
              kCidSharpness == V4L2_CID_SHARPNESS);
static_assert(kCidBacklightCompensation == V4L2_CID_BACKLIGHT_COMPENSATION &&
              kCidAutoBrightness == V4L2_CID_AUTOBRIGHTNESS);
static_assert(kCidExposureAuto == V4L2_CID_EXPOSURE_AUTO &&
              kCidExposureAbsolute == V4L2_CID_EXPOSURE_ABSOLUTE);
static_assert(kCidExposureAutoPriority == V4L2_CID_EXPOSURE_AUTO_PRIORITY &&
              kCidFocusAbsolute == V4L2_CID_FOCUS_ABSOLUTE && kCidFocusAuto == V4L2_CID_FOCUS_AUTO);
static_assert(kExposureAuto == V4L2_EXPOSURE_AUTO && kExposureManual == V4L2_EXPOSURE_MANUAL);
static_assert(kControlDisabled == V4L2_CTRL_FLAG_DISABLED &&
              kControlReadOnly == V4L2_CTRL_FLAG_READ_ONLY &&
              kControlInactive == V4L2_CTRL_FLAG_INACTIVE &&
              kControlWriteOnly == V4L2_CTRL_FLAG_WRITE_ONLY);
static_assert(static_cast<std::uint32_t>(ControlType::Menu) == V4L2_CTRL_TYPE_MENU &&
              static_cast<std::uint32_t>(ControlType::ControlClass) == V4L2_CTRL_TYPE_CTRL_CLASS);

// Takes the lowest byte first, the order in which V4L2 packs its codes: 0x56595559 yields 0x59,
// 0x55, 0x59, 0x56, which reads YUYV.
std::string fourccText(std::uint32_t code)
{
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<char>((code >> (8 * i)) & 0xFF);
    text[static_cast<std::size_t>(i)] = (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

namespace {

// Call straight after a failed system call, before anything else can overwrite errno. A failure
// that left errno at 0 becomes EIO, because callers read 0 as success.
int takeErrno()
{
  const int code = errno;
  errno = 0;
  return code != 0 ? code : EIO;
}

/// ioctl, repeated when a signal interrupts it.
int xioctl(Handle handle, unsigned long request, void* argument)
{
  int rc;
  do {
    rc = ::ioctl(handle, request, argument);
  } while (rc == -1 && errno == EINTR);
  return rc == -1 ? takeErrno() : 0;
}

/// A driver's fixed-size text, up to its first zero.
template <std::size_t N> std::string driverText(const __u8 (&text)[N])
{
  const auto* begin = reinterpret_cast<const char*>(text);
  return std::string(begin, strnlen(begin, N));
}

/// The number of a node name "videoN", -1 for another name.
long nodeNumber(const std::string& name)
{
  constexpr std::string_view prefix = "video";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
    return -1;
  long number = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    // The bound is tested before the multiplication, so number stays at or below 1000009 and
    // cannot overflow even a 32-bit long. For "video12" it goes 0, 1, 12.
    if (name[i] < '0' || name[i] > '9' || number > 100000)
      return -1;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

class V4l2CaptureSystem final : public CaptureSystem
{
public:
  // Opens and queries the candidates in turn, closing one before trying the next. A node that
  // cannot be opened or queried is left out without an error, and an unreadable /dev yields an
  // empty list and 0.
  int captureNodes(std::vector<CaptureNode>& nodes) override
  {
    nodes.clear();
    std::vector<std::pair<long, std::string>> found;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/dev", error), end; !error && entry != end;
         entry.increment(error)) {
      const std::string name = entry->path().filename().string();
      const long number = nodeNumber(name);
      if (number >= 0)
        found.emplace_back(number, entry->path().string());
    }
    // Directory order is arbitrary. Sorting on the number first puts video2 before video10, which
    // sorting on the path text would reverse.
    std::sort(found.begin(), found.end());
    for (const auto& [number, path] : found) {
      Handle handle = kNoHandle;
      if (open(path, handle) != 0)
        continue;
      CaptureNode node;
      if (queryNode(handle, node) == 0 && isStreamingCaptureNode(node.capabilities)) {
        node.path = path;
        nodes.push_back(std::move(node));
      }
      close(handle);
    }
    return 0;
  }

  int open(const std::string& path, Handle& handle) override
  {
    // Read-write access is needed for the writable shared mapping in mapBuffer. O_NONBLOCK makes a
    // dequeue without a ready frame return EAGAIN instead of blocking past the caller's timeout,
    // and O_CLOEXEC keeps the device from staying open in a program started by exec.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      return takeErrno();
    handle = fd;
    return 0;
  }

  int close(Handle handle) override { return ::close(handle) == 0 ? 0 : takeErrno(); }

  int queryNode(Handle handle, CaptureNode& node) override
  {
    v4l2_capability cap{};
    if (const int rc = xioctl(handle, VIDIOC_QUERYCAP, &cap))
      return rc;
    node.card = driverText(cap.card);
    node.busInfo = driverText(cap.bus_info);
    // capabilities describes the whole device, which may own several nodes, while device_caps
    // describes the opened one. Without this choice a camera's metadata node could pass for a
    // video node.
    node.capabilities =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", handle);
    std::error_code error;
    const auto target = std::filesystem::read_symlink(link, error);
    if (!error)
      node.path = target.string();
    return 0;
  }

  int pixelFormats(Handle handle, std::vector<std::uint32_t>& formats) override
  {
    formats.clear();
    // EINVAL is how V4L2 marks the end of an enumeration, so it ends the loop as success; other
    // errors are returned. The bound stops the loop for a driver that reports no end.
    for (std::uint32_t index = 0; index < 1024; ++index) {
      v4l2_fmtdesc desc{};
      desc.index = index;
      desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      const int rc = xioctl(handle, VIDIOC_ENUM_FMT, &desc);
      if (rc == EINVAL)
        break;
      if (rc)
        return rc;
      formats.push_back(desc.pixelformat);
    }
    return 0;
  }

  // Discrete sizes come one per index and are collected. A stepwise or continuous answer describes
  // the whole range in a single entry, so the loop ends after it. EINVAL at index 0 gives no sizes
  // but still returns 0.
  int frameSizes(Handle handle, std::uint32_t pixelFormat, FrameSizes& sizes) override
  {
    sizes = FrameSizes{};
    for (std::uint32_t index = 0; index < 1024; ++index) {
      v4l2_frmsizeenum e{};
      e.index = index;
      e.pixel_format = pixelFormat;
      const int rc = xioctl(handle, VIDIOC_ENUM_FRAMESIZES, &e);
      if (rc == EINVAL)
        break;
      if (rc)
        return rc;
      if (e.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.discrete.push_back({e.discrete.width, e.discrete.height});
        continue;
      }
      sizes.kind =
          e.type == V4L2_FRMSIZE_TYPE_STEPWISE ? RangeKind::Stepwise : RangeKind::Continuous;
      sizes.min = {e.stepwise.min_width, e.stepwise.min_height};
      sizes.max = {e.stepwise.max_width, e.stepwise.max_height};
      sizes.step = {e.stepwise.step_width, e.stepwise.step_height};
      break;
    }
    return 0;
  }

  // Works like frameSizes, but the answer also depends on the frame size. Intervals are seconds
  // per frame, so min is the fastest rate: 1/60 is 60 frames a second.
  int frameIntervals(Handle handle, std::uint32_t pixelFormat, const FrameSize& size,
                     FrameIntervals& intervals) override
  {
    intervals = FrameIntervals{};
    for (std::uint32_t index = 0; index < 1024; ++index) {
      v4l2_frmivalenum e{};
      e.index = index;
      e.pixel_format = pixelFormat;
      e.width = size.width;
      e.height = size.height;
      const int rc = xioctl(handle, VIDIOC_ENUM_FRAMEINTERVALS, &e);
      if (rc == EINVAL)
        break;
      if (rc)
        return rc;
      if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
        intervals.discrete.push_back({e.discrete.numerator, e.discrete.denominator});
        continue;
      }
      intervals.kind =
          e.type == V4L2_FRMIVAL_TYPE_STEPWISE ? RangeKind::Stepwise : RangeKind::Continuous;
      intervals.min = {e.stepwise.min.numerator, e.stepwise.min.denominator};
      intervals.max = {e.stepwise.max.numerator, e.stepwise.max.denominator};
      intervals.step = {e.stepwise.step.numerator, e.stepwise.step.denominator};
      break;
    }
    return 0;
  }

  int getFormat(Handle handle, PixelFormat& format) override
  {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (const int rc = xioctl(handle, VIDIOC_G_FMT, &f))
      return rc;
    format = fromDriver(f.fmt.pix);
    return 0;
  }

  // format is both request and answer. A driver may succeed with another size or pixel format than
  // asked, so callers must compare what comes back. On an error format is unchanged.
  int setFormat(Handle handle, PixelFormat& format) override
  {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = format.width;
    f.fmt.pix.height = format.height;
    f.fmt.pix.pixelformat = format.pixelFormat;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    if (const int rc = xioctl(handle, VIDIOC_S_FMT, &f))
      return rc;
    format = fromDriver(f.fmt.pix);
    return 0;
  }

  int getFrameInterval(Handle handle, Fraction& interval, bool& settable) override
  {
    v4l2_streamparm p{};
    p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (const int rc = xioctl(handle, VIDIOC_G_PARM, &p))
      return rc;
    settable = (p.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) != 0;
    interval = {p.parm.capture.timeperframe.numerator, p.parm.capture.timeperframe.denominator};
    return 0;
  }

  int setFrameInterval(Handle handle, Fraction& interval) override
  {
    v4l2_streamparm p{};
    p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    p.parm.capture.timeperframe.numerator = interval.numerator;
    p.parm.capture.timeperframe.denominator = interval.denominator;
    if (const int rc = xioctl(handle, VIDIOC_S_PARM, &p))
      return rc;
    interval = {p.parm.capture.timeperframe.numerator, p.parm.capture.timeperframe.denominator};
    return 0;
  }

  // The driver may grant more or fewer buffers than asked, so the returned count gives the valid
  // indexes, 0 to count - 1. Asking for 0 releases the buffers.
  int requestBuffers(Handle handle, std::uint32_t& count) override
  {
    v4l2_requestbuffers r{};
    r.count = count;
    r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    r.memory = V4L2_MEMORY_MMAP;
    if (const int rc = xioctl(handle, VIDIOC_REQBUFS, &r))
      return rc;
    count = r.count;
    return 0;
  }

  int mapBuffer(Handle handle, std::uint32_t index, MappedBuffer& buffer) override
  {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = index;
    if (const int rc = xioctl(handle, VIDIOC_QUERYBUF, &b))
      return rc;
    // The offset is a token from VIDIOC_QUERYBUF that tells mmap which buffer is meant. The caller
    // owns the mapping and must give the same pointer and length to unmapBuffer.
    void* data = ::mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, handle, b.m.offset);
    if (data == MAP_FAILED)
      return takeErrno();
    buffer = {index, data, b.length};
    return 0;
  }

  int unmapBuffer(const MappedBuffer& buffer) override
  {
    return ::munmap(buffer.data, buffer.length) == 0 ? 0 : takeErrno();
  }

  // Hands the buffer to the driver, which may write to it until dequeueBuffer returns the same
  // index, so its contents should not be read in between.
  int queueBuffer(Handle handle, std::uint32_t index) override
  {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = index;
    return xioctl(handle, VIDIOC_QBUF, &b);
  }

  int streamOn(Handle handle) override
  {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return xioctl(handle, VIDIOC_STREAMON, &type);
  }

  // Stopping also takes back the buffers the driver holds, filled or not, so they have to be
  // queued again before more frames can arrive.
  int streamOff(Handle handle) override
  {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return xioctl(handle, VIDIOC_STREAMOFF, &type);
  }

  int dequeueBuffer(Handle handle, int timeoutMs, DequeuedBuffer& buffer) override
  {
    pollfd waiting{handle, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&waiting, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
      return takeErrno();
    if (ready == 0)
      return ETIMEDOUT;
    // Checked before the dequeue, so an error or hang-up wins over a frame that is ready at the
    // same moment. POLLNVAL means the handle is not open, hence EBADF; the others are reported as
    // a lost device.
    if (waiting.revents & (POLLERR | POLLHUP | POLLNVAL))
      return (waiting.revents & POLLNVAL) ? EBADF : ENODEV;
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    const int rc = xioctl(handle, VIDIOC_DQBUF, &b);
    // Poll can announce a frame that another caller takes first. That counts as no frame yet, the
    // same answer as a wait that ran out.
    if (rc == EAGAIN)
      return ETIMEDOUT;
    if (rc)
      return rc;
    // UVC and most drivers stamp buffers on CLOCK_MONOTONIC.
    const std::int64_t stamp = std::int64_t(b.timestamp.tv_sec) * 1'000'000'000 +
                               std::int64_t(b.timestamp.tv_usec) * 1'000;
    buffer = {b.index, b.bytesused, b.sequence, stamp};
    return 0;
  }

  int controls(Handle handle, std::vector<ControlInfo>& controls) override
  {
    controls.clear();
    v4l2_queryctrl query{};
    // With this flag the driver returns the first control whose id is above the given one, so the
    // walk needs no knowledge of which ids exist.
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    // A driver that loops its list would never end: no node has this many controls.
    for (int guard = 0; guard < 4096; ++guard) {
      const int rc = xioctl(handle, VIDIOC_QUERYCTRL, &query);
      if (rc == EINVAL)
        return 0;
      if (rc)
        return rc;
      if (query.type != V4L2_CTRL_TYPE_CTRL_CLASS)
        controls.push_back({query.id, static_cast<ControlType>(query.type),
                            driverText(query.name), query.minimum, query.maximum, query.step,
                            query.default_value, query.flags});
      // The driver has overwritten id with the control it found, without the flag; setting it
      // again asks for the one after that.
      query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return 0;
  }

  // Menus may have gaps, so EINVAL for one index does not mean the end of the menu. name is
  // written only on success.
  int menuItem(Handle handle, std::uint32_t id, std::uint32_t index, std::string& name) override
  {
    v4l2_querymenu query{};
    query.id = id;
    query.index = index;
    const int rc = xioctl(handle, VIDIOC_QUERYMENU, &query);
    if (rc == 0)
      name = driverText(query.name);
    return rc;
  }

  int getControl(Handle handle, std::uint32_t id, std::int32_t& value) override
  {
    v4l2_control control{id, 0};
    const int rc = xioctl(handle, VIDIOC_G_CTRL, &control);
    if (rc == 0)
      value = control.value;
    return rc;
  }

  int setControl(Handle handle, std::uint32_t id, std::int32_t value) override
  {
    v4l2_control control{id, value};
    return xioctl(handle, VIDIOC_S_CTRL, &control);
  }

private:
  static PixelFormat fromDriver(const v4l2_pix_format& pix)
  {
    return {pix.width, pix.height, pix.pixelformat, pix.bytesperline, pix.sizeimage};
  }
};

std::atomic<CaptureSystem*> g_installed{nullptr};

} // namespace

CaptureSystem& v4l2CaptureSystem()
{
  static V4l2CaptureSystem system;
  return system;
}

CaptureSystem& captureSystem()
{
  CaptureSystem* installed = g_installed.load();
  return installed ? *installed : v4l2CaptureSystem();
}

// exchange installs the new system and remembers the old one in a single step, which lets scopes
// nest. They must end in reverse order, or a destructor would put back a system whose scope is
// over. Only the address is kept, so system has to outlive this object.
ScopedCaptureSystem::ScopedCaptureSystem(CaptureSystem& system)
    : _previous(g_installed.exchange(&system))
{
}

ScopedCaptureSystem::~ScopedCaptureSystem()
{
  g_installed.store(_previous);
}

} // namespace platform::videocapture
