#pragma once
// Host emulation of the GPU modules' entries for the fake CUDA driver: each
// entry runs the device code's shared element functions over every thread of
// its launch grid (the statistics over every thread of their block), so tests
// of the kernel classes and of their users see the device's results on
// machines without a GPU. Every launch is recorded with a copy of its
// parameter block.

#include "platform/gpu/fake/FakeCudaDriver.h"

#include <cstring>
#include <string>
#include <vector>

namespace posekit::test {

struct RecordedLaunch
{
  std::string module;
  std::string entry;
  unsigned grid[2] = {0, 0};
  unsigned block[2] = {0, 0};
  unsigned shared_memory_bytes = 0;
  std::vector<unsigned char> params;

  /// The parameter block as the entry's struct.
  template <class P> P as() const
  {
    P p{};
    std::memcpy(&p, params.data(), std::min(sizeof p, params.size()));
    return p;
  }
};

/// Registers the emulated entries of every kernel module with the fake, and the
/// fake's texture objects as the emulation's texel source, for its lifetime (the
/// fake must outlive it).
class KernelEmulation
{
public:
  explicit KernelEmulation(platform::gpu::fake::FakeCudaDriver& fake);
  ~KernelEmulation();
  KernelEmulation(const KernelEmulation&) = delete;
  KernelEmulation& operator=(const KernelEmulation&) = delete;

  const std::vector<RecordedLaunch>& launches() const noexcept { return *_launches; }
  /// The launches of that entry, in order.
  std::vector<RecordedLaunch> launchesOf(const std::string& entry) const;
  void clearLaunches() { _launches->clear(); }

private:
  std::shared_ptr<std::vector<RecordedLaunch>> _launches;
};

} // namespace posekit::test
