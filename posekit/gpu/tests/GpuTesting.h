#pragma once
// Shared helpers of the GPU layer's tests: a runtime for a scope, the test
// module's kernel, and the message of a thrown exception.

#include "platform/gpu/fake/FakeCudaDriver.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/gpu/Kernel.h"
#include "posekit/gpu/Runtime.h"

#include <gtest/gtest.h>

#include <string>

namespace posekit::test {

/// Runs `call` and returns the message of the InternalException it throws
/// ("no exception" when it throws none).
template <class Call> std::string internalExceptionMessage(Call&& call)
{
  try {
    call();
  } catch (const ov::exception::InternalException& e) {
    return e.message().toStdString();
  }
  return "no exception";
}

/// One runtime user for the scope.
class ScopedRuntime
{
public:
  explicit ScopedRuntime(bool with_opengl = false) { ov::cuda::Runtime::init(with_opengl); }
  ~ScopedRuntime() { ov::cuda::Runtime::release(); }
  ScopedRuntime(const ScopedRuntime&) = delete;
  ScopedRuntime& operator=(const ScopedRuntime&) = delete;
};

/// The module and entry the test module holds.
inline constexpr char kTestModule[] = "PosekitTestModule";
inline constexpr char kFillWords[] = "fill_words";

/// The kernel of the test module; fill_words(out, n, value) writes n words.
class TestKernel : public ov::cuda::Kernel
{
public:
  explicit TestKernel(const ov::cuda::DevicePtr& device)
      : Kernel(moduleFileName(ov::string::String("PosekitTestModule.cubin"), device), device, true)
  {
  }
  using Kernel::setDeterminismSupport;
};

/// Registers fill_words with the fake: it writes `value` into n words at `out`.
void registerFillWords(platform::gpu::fake::FakeCudaDriver& fake);

} // namespace posekit::test
