#pragma once
// Scripted capture devices for tests: each device has a card, bus information,
// capabilities and pixel formats with their sizes and intervals; it takes a
// format and an interval by rules the test sets, and makes a frame whenever
// the test releases one (or as fast as it is asked, free running). Every byte
// of frame n is n mod 256, and its first four bytes hold n (little-endian).
// Failures are injected per device: busy at stream on, a refused interval, a
// size or rate read back other than asked, short or overlong buffers, and a
// device that disappears (ENODEV). Every call is counted, every node opened is
// recorded in order.
//
// Controls are scripted per device with their range, step, flags and menu
// items; every accepted write is logged, and writes can be refused (EIO).
//
//   FakeCaptureSystem fake;
//   auto& cam = fake.addDevice("/dev/video0", "Fake Cam");
//   fake.addFormat(cam, kPixelYUYV, {{640, 480}}, {{1, 30}});
//   ScopedCaptureSystem use(fake);
//
// Thread-safe: one lock; dequeueBuffer waits outside the test's calls.

#include "platform/videocapture/CaptureSystem.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace platform::videocapture {

class FakeCaptureSystem : public CaptureSystem
{
public:
  enum class Operation {
    CaptureNodes,
    Open,
    Close,
    QueryNode,
    PixelFormats,
    FrameSizes,
    FrameIntervals,
    GetFormat,
    SetFormat,
    GetInterval,
    SetInterval,
    RequestBuffers,
    MapBuffer,
    QueueBuffer,
    StreamOn,
    StreamOff,
    Dequeue,
    Controls,
    MenuItem,
    GetControl,
    SetControl
  };

  struct Control
  {
    ControlInfo info;
    std::int32_t value = 0;
    /// The menu items by index; indexes without an item answer EINVAL.
    std::map<std::uint32_t, std::string> menu;
  };

  struct Format
  {
    std::uint32_t pixelFormat = 0;
    FrameSizes sizes;
    /// The intervals of every size of the format.
    FrameIntervals intervals;
  };

  struct Device
  {
    std::string path;
    std::string card;
    std::string busInfo;
    std::uint32_t capabilities = kCapVideoCapture | kCapStreaming;
    std::vector<Format> formats;
    /// Intervals the device takes although it does not list them.
    std::vector<Fraction> extraIntervals;
    /// Whether the driver sets intervals at all, and reports the one in force.
    bool intervalSettable = true;
    bool reportsInterval = true;
    /// Set: every format reads back this size.
    std::optional<FrameSize> readBackSize;
    /// Set: every interval reads back as this one.
    std::optional<Fraction> readBackInterval;
    /// The error of open (0: it opens).
    int openError = 0;
    bool busyAtStreamOn = false;
    /// Filled buffers report half the image size, or more than the buffer holds.
    bool shortBuffers = false;
    bool overlongBuffers = false;
    /// The device disappears after making this many frames (-1: never).
    int disappearAfterFrames = -1;
    /// Set: every frame is these bytes (a compressed picture, say) instead of the pattern.
    std::vector<std::uint8_t> frameData;
    /// Frame n is stamped firstFrameTimeNs + n * frameTimeStepNs; with a step of
    /// 0, the time it is taken on CLOCK_MONOTONIC.
    std::int64_t firstFrameTimeNs = 0;
    std::int64_t frameTimeStepNs = 0;
    /// The least number of buffers the driver grants.
    std::uint32_t minimumBuffers = 2;
    std::vector<Control> controls;
    /// Every control write refused with EIO.
    bool refuseControlWrites = false;

    // What the device does, read by the tests.
    PixelFormat format;
    Fraction interval{1, 30};
    bool streaming = false;
    bool gone = false;
    int framesMade = 0;
    int pendingFrames = 0;
    bool freeRunning = false;
    std::uint32_t buffersGranted = 0;
    /// The accepted control writes, in order: id and value.
    std::vector<std::pair<std::uint32_t, std::int32_t>> controlWrites;
  };

  FakeCaptureSystem() = default;
  ~FakeCaptureSystem() override;

  /// A new device; its format is its first format's first size once formats are added.
  Device& addDevice(const std::string& path, const std::string& card,
                    const std::string& busInfo = {});
  /// A format with a list of sizes, each with the list of intervals.
  void addFormat(Device& device, std::uint32_t pixelFormat, const std::vector<FrameSize>& sizes,
                 const std::vector<Fraction>& intervals);
  /// A format with scripted ranges.
  void addFormat(Device& device, const Format& format);

  /// A control with its current value; a menu control takes its items afterwards.
  Control& addControl(Device& device, const ControlInfo& info, std::int32_t value,
                      const std::map<std::uint32_t, std::string>& menu = {});
  /// The device changes a control by itself (nothing logged).
  void setControlValue(const std::string& path, std::uint32_t id, std::int32_t value);
  /// The control's value; 0 for a control the device lacks.
  std::int32_t controlValue(const std::string& path, std::uint32_t id) const;
  /// The accepted writes of the device's controls so far.
  std::vector<std::pair<std::uint32_t, std::int32_t>> controlWrites(const std::string& path) const;
  /// The paths opened so far, in order.
  std::vector<std::string> openedPaths() const;

  /// Lets the device make n more frames.
  void releaseFrames(const std::string& path, int n);
  /// Makes frames whenever a buffer is queued.
  void setFreeRunning(const std::string& path, bool on);
  /// The device disappears: every call on it answers ENODEV.
  void removeDevice(const std::string& path);
  /// Runs f on the device under the lock.
  template <class F> auto withDevice(const std::string& path, F f)
  {
    std::lock_guard<std::mutex> lock(_mutex);
    return f(*findDevice(path));
  }

  /// How often the operation was called, over every device.
  int calls(Operation operation) const;
  void resetCalls();

  int captureNodes(std::vector<CaptureNode>& nodes) override;
  int open(const std::string& path, Handle& handle) override;
  int close(Handle handle) override;
  int queryNode(Handle handle, CaptureNode& node) override;
  int pixelFormats(Handle handle, std::vector<std::uint32_t>& formats) override;
  int frameSizes(Handle handle, std::uint32_t pixelFormat, FrameSizes& sizes) override;
  int frameIntervals(Handle handle, std::uint32_t pixelFormat, const FrameSize& size,
                     FrameIntervals& intervals) override;
  int getFormat(Handle handle, PixelFormat& format) override;
  int setFormat(Handle handle, PixelFormat& format) override;
  int getFrameInterval(Handle handle, Fraction& interval, bool& settable) override;
  int setFrameInterval(Handle handle, Fraction& interval) override;
  int requestBuffers(Handle handle, std::uint32_t& count) override;
  int mapBuffer(Handle handle, std::uint32_t index, MappedBuffer& buffer) override;
  int unmapBuffer(const MappedBuffer& buffer) override;
  int queueBuffer(Handle handle, std::uint32_t index) override;
  int streamOn(Handle handle) override;
  int streamOff(Handle handle) override;
  int dequeueBuffer(Handle handle, int timeoutMs, DequeuedBuffer& buffer) override;
  int controls(Handle handle, std::vector<ControlInfo>& controls) override;
  int menuItem(Handle handle, std::uint32_t id, std::uint32_t index, std::string& name) override;
  int getControl(Handle handle, std::uint32_t id, std::int32_t& value) override;
  int setControl(Handle handle, std::uint32_t id, std::int32_t value) override;

  /// The driver's image size of a format.
  static PixelFormat imageLayout(std::uint32_t pixelFormat, std::uint32_t width,
                                 std::uint32_t height);

private:
  // Driver buffers are mapped pages: their memory starts on a page here too,
  // as code that shares frames without a copy depends on it.
  template <class T>
  struct PageAligned
  {
    using value_type = T;
    PageAligned() = default;
    template <class U> PageAligned(const PageAligned<U>&) noexcept {}
    T* allocate(std::size_t n)
    {
      return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(4096)));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t(4096)); }
    friend bool operator==(const PageAligned&, const PageAligned&) { return true; }
  };
  using BufferMemory = std::vector<std::uint8_t, PageAligned<std::uint8_t>>;

  struct Buffers
  {
    std::vector<BufferMemory> memory;
    std::deque<std::uint32_t> queued;
  };

  Device* findDevice(const std::string& path);
  const Device* findDevice(const std::string& path) const;
  static Control* findControl(Device& device, std::uint32_t id);
  /// The device of the handle; null and the error when it has none or is gone.
  Device* deviceOf(Handle handle, int& error);
  void count(Operation operation) { ++_calls[operation]; }
  /// Counts the call and runs f on the handle's device under the lock; the handle's error
  /// when it has none.
  template <class F> int onDevice(Operation operation, Handle handle, F f)
  {
    std::lock_guard<std::mutex> lock(_mutex);
    count(operation);
    int error = 0;
    Device* device = deviceOf(handle, error);
    return device ? f(*device) : error;
  }
  bool takes(const Device& device, std::uint32_t pixelFormat, const FrameSize& size) const;
  bool takes(const Device& device, const Fraction& interval) const;

  mutable std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<std::unique_ptr<Device>> _devices;
  std::map<Handle, std::string> _handles;
  std::map<std::string, Buffers> _buffers;
  std::map<Operation, int> _calls;
  Handle _nextHandle = 100;
  std::vector<std::string> _opened;
};

} // namespace platform::videocapture
