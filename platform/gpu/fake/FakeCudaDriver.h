#pragma once
// A CUDA driver in host memory, for tests of the GPU layer on machines without a GPU.
//
// A FakeCudaDriver installs itself as the process's driver for its lifetime
// (platform::gpu::testing::installDriverTable) and removes itself when destroyed;
// both reset whatever the layers above derived from the driver. Only one may
// live at a time. It offers:
// - scripted devices (FakeDevice) and driver version;
// - scripted failures of any entry point by its exported name (failNext);
// - host memory standing for device memory: a device address is the host
//   pointer; allocations come filled with 0xCD, so a layer that promises zeroed
//   memory has to zero it; pitched allocations take the chosen pitch;
// - per-thread context stacks with push and pop counted; memory, module, stream
//   and launch calls need a current context, as the driver's do;
// - streams that complete at once, or when the test says (completeStreams);
//   synchronising a stream completes it;
// - modules: a placeholder module (kPlaceholderModulePrefix + its name) or a
//   fatbinary; entries are host functions that tests register by module and
//   entry name (a fatbinary offers the registered entries whose names it holds);
//   a launch calls the entry with its grid, block, shared memory size and
//   parameter block;
// - page-locked host memory, mapped at its host address;
// - OpenGL interop through the OpenGL context current on the calling thread: a
//   mapped buffer is read into host memory with glGetBufferSubData and written
//   back at unmap unless mapped read-only; a mapped image's array is read with
//   glGetTexImage as RGBA bytes;
// - arrays of their own (cuArrayCreate) in host memory, rows packed, filled with
//   0xCD; texture objects over arrays, read as integers with point sampling and
//   clamped addressing (the only kind the GPU layer makes), whose texels the
//   host emulation of the kernels reads through readTexel.
//
// Thread-safe: the driver's entry points may be called from any thread. The
// scripting and inspection functions are for the test's thread.

#include "platform/gpu/CudaDriver.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::gpu::fake {

/// The first bytes of a placeholder module; its name follows, up to a line feed.
inline constexpr char kPlaceholderModulePrefix[] = "posekit placeholder GPU module: ";

struct FakeDevice
{
  int major = 7;
  int minor = 5;
  std::string name = "Fake GPU";
  /// kHz.
  int clock_rate = 1500000;
  int multiprocessor_count = 30;
  bool can_map_host_memory = false;
  bool integrated = false;
  bool concurrent_kernels = false;
  /// Any other attribute by its number; unlisted ones have plausible values.
  std::map<int, int> attributes;
};

/// What a launch hands its entry.
struct LaunchInfo
{
  unsigned grid[3];
  unsigned block[3];
  unsigned shared_memory_bytes;
  CUstream stream;
  void** parameters;
};

using HostEntry = std::function<void(const LaunchInfo&)>;

class FakeCudaDriver
{
public:
  explicit FakeCudaDriver(std::vector<FakeDevice> devices = {FakeDevice{}},
                          int driver_version = 13000);
  ~FakeCudaDriver();
  FakeCudaDriver(const FakeCudaDriver&) = delete;
  FakeCudaDriver& operator=(const FakeCudaDriver&) = delete;

  // ---- scripting
  /// The next `count` calls of the entry point (its exported name, e.g.
  /// "cuMemAlloc_v2") return `result` and do nothing; count -1: every call.
  void failNext(const std::string& entry_point, CUresult result, int count = 1);
  /// The pitch of later pitched allocations (0, the default: the width rounded up to 256).
  void setPitch(std::size_t pitch);
  /// Whether launched work is complete at once (the default) or only after
  /// completeStreams() or a synchronisation.
  void setStreamsCompleteAtOnce(bool at_once);
  void completeStreams();
  void registerEntry(const std::string& module, const std::string& entry, HostEntry function);
  /// A module global of `size` zeroed bytes, made for each load of the module.
  void registerGlobal(const std::string& module, const std::string& name, std::size_t size);

  // ---- inspection
  /// Calls of the entry point so far, failed ones included.
  int calls(const std::string& entry_point) const;
  int contextPushes() const;
  int contextPops() const;
  int liveContexts() const;
  /// The flags of the last context created on the ordinal.
  unsigned contextFlags(int ordinal) const;
  /// The calling thread's current context (null when none).
  CUcontext currentContext() const;
  /// Device allocations not freed yet.
  std::size_t liveAllocations() const;
  std::size_t livePinnedAllocations() const;
  int liveModules() const;
  int liveStreams() const;
  int liveGraphicsResources() const;
  int liveArrays() const;
  int liveTextureObjects() const;
  /// The texel of a texture object at (x, y), clamped into its array, copied into
  /// `texel`; false for an unknown object or an element of another size than `bytes`.
  bool readTexel(CUtexObject texture, int x, int y, void* texel, std::size_t bytes) const;
  /// The bytes of a mapped image's or a created array (rows packed) and its size.
  std::vector<unsigned char> arrayContents(CUarray array, int* width = nullptr,
                                           int* height = nullptr) const;

  struct State;

private:
  std::unique_ptr<State> _state;
  CudaDriverApi _table;
};

/// "No driver library" for its lifetime.
class MissingCudaDriver
{
public:
  MissingCudaDriver() noexcept { testing::installDriverTable(nullptr); }
  ~MissingCudaDriver() { testing::removeDriverTable(); }
  MissingCudaDriver(const MissingCudaDriver&) = delete;
  MissingCudaDriver& operator=(const MissingCudaDriver&) = delete;
};

} // namespace platform::gpu::fake
