/*
 * Adds the test module's tree to the kernel modules during static initialisation, and gives the
 * fake driver a host function that carries out fill_words.
 */
#include "posekit/gpu/tests/GpuTesting.h"

#include "posekit/gpu/detail/KernelModules.h"

#include <cstdint>

namespace ov::cuda::detail {
const unsigned char* kernelModuleTree_test() noexcept;
}

namespace posekit::test {

namespace {

// Every runtime of this program registers the test module beside the library's.
[[maybe_unused]] const bool g_test_modules_added = [] {
  ov::cuda::detail::addKernelModuleTree(ov::cuda::detail::kernelModuleTree_test());
  return true;
}();

} // namespace

void registerFillWords(platform::gpu::fake::FakeCudaDriver& fake)
{
  fake.registerEntry(kTestModule, kFillWords, [](const platform::gpu::fake::LaunchInfo& info) {
    // Each parameter slot holds the address of an argument, so it is cast and read; the device
    // address then serves directly as a host pointer.
    const auto out = *static_cast<platform::gpu::CUdeviceptr*>(info.parameters[0]);
    const unsigned n = *static_cast<unsigned*>(info.parameters[1]);
    const unsigned value = *static_cast<unsigned*>(info.parameters[2]);
    auto* words = reinterpret_cast<unsigned*>(static_cast<std::uintptr_t>(out));
    for (unsigned i = 0; i < n; ++i)
      words[i] = value;
  });
}

} // namespace posekit::test
