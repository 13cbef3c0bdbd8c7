// The support probe, the runtime's users and its texts.

#include "posekit/foundation/tests/LogRecorder.h"
#include "posekit/gpu/CudaException.h"
#include "posekit/gpu/MemoryBlock.h"
#include "posekit/gpu/tests/GpuTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>

namespace runtime_probe_test {

using ov::cuda::Runtime;
using platform::gpu::fake::FakeCudaDriver;
using platform::gpu::fake::FakeDevice;
using platform::gpu::fake::MissingCudaDriver;
using posekit::test::internalExceptionMessage;
using testing::HasSubstr;

// A fake device with the given compute capability and defaults for the rest.
FakeDevice deviceOf(int major, int minor)
{
  FakeDevice scripted;
  scripted.major = major;
  scripted.minor = minor;
  return scripted;
}

// Undoes a driver library bound by path.
struct BoundByPath
{
  // Runs at the end of the scope even when a fatal assertion leaves the test early, so a bound
  // library does not reach the next test.
  ~BoundByPath() { platform::gpu::testing::removeDriverTable(); }
};

// The behaviour callers can count on without a usable driver: questions get an empty answer, init
// and release do nothing, and only work that needs a device throws.
void expectNothingSupported()
{
  EXPECT_FALSE(Runtime::isSupported());
  EXPECT_FALSE(Runtime::isInitialised());
  EXPECT_TRUE(Runtime::devices().empty());
  // init returns without an exception and without a runtime, so a caller has to ask isInitialised
  // afterwards.
  Runtime::init(true);
  EXPECT_FALSE(Runtime::isInitialised());
  Runtime::release();
  // The call throws before it returns a block; the delete is there so that nothing leaks if it
  // ever does return one.
  EXPECT_THAT(internalExceptionMessage([] { delete Runtime::allocMemory(16, nullptr); }),
              HasSubstr("Precondition failed: ov::cuda::Runtime::isInitialised()"));
  // A kernel fails with a message of its own about the machine, not with the precondition of the
  // allocation above.
  EXPECT_THAT(internalExceptionMessage([] { posekit::test::TestKernel kernel(nullptr); }),
              HasSubstr("CUDA is not supported on this machine!"));
}

// Reaches the same state in two ways, by a driver reported as missing and by a library path that
// cannot be loaded, and expects the same behaviour from both.
TEST(CudaProbe, WithoutTheDriverLibraryNothingIsSupported)
{
  {
    const MissingCudaDriver missing;
    expectNothingSupported();
  }
  {
    // Declared before the attempt to bind, so the table is removed however the block is left.
    const BoundByPath bound;
    std::string why;
    EXPECT_FALSE(platform::gpu::testing::bindDriverLibrary("libposekit-no-such-driver.so.1", &why));
    EXPECT_THAT(why, HasSubstr("libposekit-no-such-driver.so.1"));
    expectNothingSupported();
  }
}

TEST(CudaProbe, TheProcessOwnBindingFindsNoDriverHere)
{
  // Uses the real loader and no fake. On a machine with a driver the expectation would be false,
  // so the test is skipped there; the handle is closed first.
  if (void* library = ::dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL)) {
    ::dlclose(library);
    GTEST_SKIP() << "this machine has a CUDA driver";
  }
  EXPECT_EQ(platform::gpu::cudaDriver(), nullptr);
  EXPECT_FALSE(Runtime::isSupported());
}

TEST(CudaProbe, TheToolkitStubDriverIsNotSupported)
{
  // The path is set by the build, and the file need not exist where the test runs.
  const char* stub = PK_CUDA_STUB_DRIVER;
  if (!std::filesystem::exists(stub))
    GTEST_SKIP() << "no CUDA toolkit here (" << stub << ")";
  // The stub's cuInit fails.
  void* library = ::dlopen(stub, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  using Init = int (*)(unsigned);
  const auto init = reinterpret_cast<Init>(::dlsym(library, "cuInit"));
  ASSERT_NE(init, nullptr);
  // Confirms the premise on the library itself before the runtime is asked: if the stub's cuInit
  // succeeded, the answer below would prove nothing.
  EXPECT_NE(init(0), 0);
  ::dlclose(library);

  const BoundByPath bound;
  std::string why;
  // It also lacks the OpenGL interop entry points: either way the answer is
  // "not supported".
  const bool bound_all = platform::gpu::testing::bindDriverLibrary(stub, &why);
  // A failed binding is an accepted outcome here, so the reason is printed and not treated as an
  // error.
  if (!bound_all)
    std::cout << "stub not bound: " << why << "\n";
  EXPECT_FALSE(Runtime::isSupported());
  EXPECT_FALSE(Runtime::isInitialised());
}

TEST(CudaProbe, OneUsableDeviceIsSupportedAndItsInformationIsLoggedOnce)
{
  const posekit::test::LogRecorder log(2);
  FakeCudaDriver fake;
  EXPECT_TRUE(Runtime::isSupported());
  // The first answer made one runtime with one context, and destroyed it again.
  EXPECT_EQ(fake.calls("cuInit"), 1);
  // The probe creates a context on the device and does not rely on cuInit alone. No context may
  // survive it, since the caller has only asked a question.
  EXPECT_EQ(fake.calls("cuCtxCreate_v2"), 1);
  EXPECT_EQ(fake.liveContexts(), 0);
  EXPECT_FALSE(Runtime::isInitialised());
  EXPECT_TRUE(Runtime::isSupported());
  // The second question is answered from memory: the count of cuInit calls has not moved.
  EXPECT_EQ(fake.calls("cuInit"), 1);

  // Starts and ends the runtime twice, so that the check for a single log entry below means
  // something.
  for (int i = 0; i < 2; ++i) {
    const posekit::test::ScopedRuntime runtime;
    EXPECT_TRUE(Runtime::isInitialised());
    EXPECT_EQ(Runtime::devices().size(), 1u);
  }
  const auto logged = log.containing("CUDA Runtime Information:");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, 2);
  EXPECT_EQ(logged[0].function, "ov::cuda::Runtime::init");
  // The whole text is compared, blank lines included, so any change to its layout has to be
  // repeated here.
  EXPECT_EQ(logged[0].text, "CUDA Runtime Information:\n"
                            " * CUDA driver version: 13.0\n"
                            " * Devices: 1\n"
                            "\n"
                            "[0] Fake GPU\n"
                            " * Compute 7.5\n"
                            " * Stream Processors: 240 @ 1.5 Ghz\n"
                            "\n");
}

// Both parts of the version count: 7.0 is refused although 7.5 is accepted. The devices left out
// cause no error as long as a usable one remains.
TEST(CudaProbe, DevicesBelowCompute75AreLeftOut)
{
  struct Case
  {
    const char* what;
    std::vector<FakeDevice> devices;
    // Ordinals expected from Runtime::devices(). They keep their gaps: with 6.1 in the middle the
    // list is 0 and 2, not 0 and 1.
    std::vector<int> listed;
  };
  const Case cases[] = {
      {"a 1.0 device alone", {deviceOf(1, 0)}, {}},
      {"a 7.0 device alone", {deviceOf(7, 0)}, {}},
      {"no device", {}, {}},
      {"usable ones in ordinal order", {deviceOf(7, 5), deviceOf(6, 1), deviceOf(8, 6)}, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own driver, and the remembered support answer must not outlive it, as the
    // cases expect different answers in one process.
    FakeCudaDriver fake(c.devices);
    EXPECT_EQ(Runtime::isSupported(), !c.listed.empty());
    // Every device got its context, and none is left.
    EXPECT_EQ(fake.calls("cuCtxCreate_v2"), static_cast<int>(c.devices.size()));
    EXPECT_EQ(fake.liveContexts(), 0);
    if (c.listed.empty())
      continue;
    const posekit::test::ScopedRuntime runtime;
    std::vector<int> listed;
    for (const ov::cuda::DevicePtr& device : Runtime::devices())
      listed.push_back(device->handle());
    EXPECT_EQ(listed, c.listed);
  }
}

// The same driver error has two outcomes: during the probe it is logged and the answer is no,
// whereas during init on a supported machine it is thrown.
TEST(CudaProbe, AFailingDriverInitialisationIsNotSupported)
{
  const posekit::test::LogRecorder log(2);
  {
    FakeCudaDriver fake;
    fake.failNext("cuInit", platform::gpu::CUDA_ERROR_NO_DEVICE, -1);
    EXPECT_FALSE(Runtime::isSupported());
    EXPECT_FALSE(Runtime::isInitialised());
  }
  const auto logged = log.containing("Failed to initialise CUDA!");
  // One entry, although the runtime was asked twice.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].text, "ov::cuda::Runtime::Runtime(): Failed to initialise CUDA!");
  EXPECT_EQ(logged[0].function, "ov::cuda::Runtime::Runtime");
  EXPECT_EQ(logged[0].level, 2);

  // Once support is known, a failing initialisation reaches the caller of init.
  FakeCudaDriver fake;
  // This question must come before the failure is set up. Otherwise the probe itself would meet
  // the error, and init would quietly do nothing.
  ASSERT_TRUE(Runtime::isSupported());
  fake.failNext("cuInit", platform::gpu::CUDA_ERROR_NO_DEVICE);
  try {
    Runtime::init(false);
    // Without this line the test would pass when init threw nothing.
    ADD_FAILURE() << "no exception";
  } catch (const ov::cuda::Exception& e) {
    EXPECT_EQ(e.message().toStdString(), "Failed to initialise CUDA Driver API (most likely "
                                         "caused by missing or old drivers).");
    // The exception carries its own code, not the driver's value for a missing device.
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.trace().at(0).function.toStdString(), "ov::cuda::Runtime::Runtime");
  }
  EXPECT_FALSE(Runtime::isInitialised());
}

// The runtime is shared and counted: two calls of init need two of release, and only the last one
// destroys the contexts.
TEST(CudaRuntime, CountsItsUsers)
{
  FakeCudaDriver fake;
  Runtime::init(false);
  Runtime::init(false);
  Runtime::release();
  EXPECT_TRUE(Runtime::isInitialised());
  Runtime::release();
  EXPECT_FALSE(Runtime::isInitialised());
  EXPECT_EQ(fake.liveContexts(), 0);
  Runtime::release(); // without a runtime: nothing
  EXPECT_FALSE(Runtime::isInitialised());
}

TEST(CudaRuntime, ARuntimeWithoutOpenGLTakesNoOpenGLUserUntilAGLBufferCall)
{
  FakeCudaDriver fake;
  {
    const posekit::test::ScopedRuntime without_gl;
    // The refused call must not count as a user. If it did, the runtime would still be alive after
    // this scope ends.
    EXPECT_THAT(internalExceptionMessage([] { Runtime::init(true); }),
                HasSubstr("Checkcondition failed: ogl_initialised"));
    // A GL-buffer call initialises the interop (this one has nothing to unregister).
    Runtime::unregisterGLBuffer(7);
    Runtime::init(true);
    // Balances the init(true) above; the scoped runtime is still a user, so the runtime stays.
    Runtime::release();
    EXPECT_TRUE(Runtime::isInitialised());
  }
  EXPECT_FALSE(Runtime::isInitialised());
  {
    // The flag went with the runtime.
    const posekit::test::ScopedRuntime without_gl;
    EXPECT_THAT(internalExceptionMessage([] { Runtime::init(true); }),
                HasSubstr("ogl_initialised"));
  }
  // A runtime started with OpenGL takes both kinds of user, and either kind keeps it alive.
  Runtime::init(true);
  Runtime::init(false);
  Runtime::release();
  EXPECT_TRUE(Runtime::isInitialised());
  Runtime::release();
  EXPECT_FALSE(Runtime::isInitialised());
}

TEST(CudaRuntime, Information)
{
  {
    FakeCudaDriver fake;
    // With a driver present but no runtime, the text says so and does not throw.
    EXPECT_EQ(Runtime::information().toStdString(), "CUDA Runtime Information: UNINITIALIZED!");
  }
  // Two devices and a chosen version: 3020 appears as 3.20 in the text, while getDriverVersion
  // gives back the plain number.
  FakeCudaDriver fake({FakeDevice{}, FakeDevice{}}, 3020);
  const posekit::test::ScopedRuntime runtime;
  EXPECT_EQ(Runtime::information().toStdString(), "CUDA Runtime Information:\n"
                                                   " * CUDA driver version: 3.20\n"
                                                   " * Devices: 2\n");
  EXPECT_EQ(ov::cuda::getDriverVersion(), 3020);
}

// The codes have gaps, so 5 and 214, right next to the known 4 and 213, must get the fallback text
// and not a neighbour's name.
TEST(CudaErrors, NamesAndTheUnexpectedError)
{
  const std::pair<int, const char*> names[] = {
      {0, "CUDA_SUCCESS"},
      {2, "CUDA_ERROR_OUT_OF_MEMORY"},
      {4, "CUDA_ERROR_DEINITIALIZED"},
      {101, "CUDA_ERROR_INVALID_DEVICE"},
      {213, "CUDA_ERROR_NOT_MAPPED_AS_POINTER"},
      {301, "CUDA_ERROR_FILE_NOT_FOUND"},
      {600, "CUDA_ERROR_NOT_READY"},
      {703, "CUDA_ERROR_LAUNCH_INCOMPATIBLE_TEXTURING"},
      {999, "CUDA_ERROR_UNKNOWN"},
      {5, "Unexpected/Invalid error code!"},
      {-1, "Unexpected/Invalid error code!"},
      {214, "Unexpected/Invalid error code!"},
  };
  for (const auto& [code, name] : names)
    EXPECT_STREQ(ov::cuda::errorName(code), name) << code;

  try {
    // The arguments are the line, the file and the driver's error code. Code 200 turns up in the
    // message by name, while the exception's own code is 1.
    ov::cuda::throwUnexpectedError(42, "KernelSource.cpp", 200);
    ADD_FAILURE() << "no exception";
  } catch (const ov::cuda::Exception& e) {
    EXPECT_EQ(e.message().toStdString(), "Unexpected CUDA error: CUDA_ERROR_INVALID_IMAGE");
    EXPECT_EQ(e.code(), 1);
    ASSERT_EQ(e.trace().size(), 1u);
    EXPECT_EQ(e.trace()[0].line, 42);
    EXPECT_EQ(e.trace()[0].file.toStdString(), "KernelSource.cpp");
    // The call passes no function name, so that part of the single trace entry stays empty.
    EXPECT_TRUE(e.trace()[0].function.isEmpty());
  }
}

} // namespace runtime_probe_test
