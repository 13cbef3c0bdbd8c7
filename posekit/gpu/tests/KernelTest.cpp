// The kernel base: module variants, loading from the embedded modules, launches,
// determinism, module globals; and the pixel sizes of the image codes.

#include "posekit/foundation/tests/LogRecorder.h"
#include "posekit/gpu/BitsPerPixel.h"
#include "posekit/gpu/CudaException.h"
#include "posekit/gpu/tests/GpuTesting.h"

#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace kernel_test {

using ov::cuda::DevicePtr;
using ov::cuda::Kernel;
using ov::cuda::MemoryBlock;
using ov::cuda::Runtime;
using platform::gpu::fake::FakeCudaDriver;
using platform::gpu::fake::FakeDevice;
using posekit::test::internalExceptionMessage;
using posekit::test::ScopedRuntime;
using posekit::test::TestKernel;
using testing::HasSubstr;

// Compares addresses only and never dereferences the pointer, so LoadsLaunchesAndUnloads may still
// ask about a kernel that has been destroyed.
bool listed(const Kernel* kernel)
{
  const std::list<Kernel*>& kernels = Runtime::GetKernels();
  return std::find(kernels.begin(), kernels.end(), kernel) != kernels.end();
}

// The module name must not depend on the device: one device keeps the fake's default compute
// capability, the others report 8.6 and 12.0, and the name ends in _75 for all three.
TEST(CudaKernelModules, EveryUsableDeviceLoadsVariant75)
{
  std::vector<FakeDevice> devices(3);
  devices[1].major = 8;
  devices[1].minor = 6;
  devices[2].major = 12;
  devices[2].minor = 0;
  // The fake driver has to exist before the runtime, which takes its devices from it.
  FakeCudaDriver fake(devices);
  const ScopedRuntime runtime;
  ASSERT_EQ(Runtime::devices().size(), 3u);
  for (const DevicePtr& device : Runtime::devices()) {
    EXPECT_EQ(Kernel::moduleFileName(ov::string::String("ImageKernel.cubin"), device).toStdString(),
              "ImageKernel_75.cubin");
    // The suffix goes before the last dot, so a name with an earlier dot becomes a.b_75.cubin and
    // not a_75.b.cubin.
    EXPECT_EQ(Kernel::moduleFileName(ov::string::String("a.b.cubin"), device).toStdString(),
              "a.b_75.cubin");
  }
}

TEST(CudaKernelModules, TheTestModuleIsEmbeddedAndOpensOnlyWhileARuntimeExists)
{
  FakeCudaDriver fake;
  const QString path = QStringLiteral(":/kernels/PosekitTestModule_75.cubin");
  // The path lies in Qt's resource system. It is looked up before, during and after the runtime's
  // life, so both the registration and its removal are covered.
  EXPECT_FALSE(QFile::exists(path));
  {
    const ScopedRuntime runtime;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
#if PK_GPU_DEVICE_CODE
    // nvcc's fatbinary: its magic number first.
    ASSERT_GE(bytes.size(), 4);
    std::uint32_t magic = 0;
    // Copying the four bytes avoids reading an integer through a pointer that may be misaligned;
    // the size check above guarantees that they are there.
    std::memcpy(&magic, bytes.constData(), sizeof magic);
    EXPECT_EQ(magic, 0xBA55ED50u);
#else
    EXPECT_EQ(bytes.toStdString(),
              std::string(platform::gpu::fake::kPlaceholderModulePrefix) + "PosekitTestModule\n");
#endif
  }
  EXPECT_FALSE(QFile::exists(path));
}

// The member order matters: the runtime is built on the fake driver and the device comes from the
// runtime. Destruction runs in reverse, so the runtime is released while the driver still exists.
class CudaKernel : public testing::Test
{
protected:
  FakeCudaDriver fake;
  ScopedRuntime runtime;
  DevicePtr device = Runtime::devices().at(0);
};

TEST_F(CudaKernel, LoadsLaunchesAndUnloads)
{
  posekit::test::registerFillWords(fake);
  auto kernel = std::make_unique<TestKernel>(device);
  EXPECT_TRUE(listed(kernel.get()));
  EXPECT_EQ(fake.liveModules(), 1);
  EXPECT_EQ(kernel->device(), device);

  const std::unique_ptr<MemoryBlock> out(Runtime::allocMemory(8 * sizeof(unsigned), device));
  platform::gpu::CUdeviceptr address = out->ptr();
  unsigned n = 8;
  unsigned value = 77;
  // The launch takes the addresses of the arguments, not their values, so the three locals must
  // stay alive until it has been made.
  void* parameters[] = {&address, &n, &value};
  kernel->launch(kernel->getFunction(posekit::test::kFillWords), 8, 1, 1, 1, parameters);
  std::vector<unsigned> words(8);
  Runtime::copy(words.data(), *out, words.size() * sizeof(unsigned));
  EXPECT_EQ(words, std::vector<unsigned>(8, 77));
  EXPECT_EQ(internalExceptionMessage([&] { kernel->getFunction("no_such_entry"); }),
            "Unexpected CUDA error: CUDA_ERROR_NOT_FOUND");

  // Kept only as a value to search for; the object behind it is gone after the reset.
  const Kernel* gone = kernel.get();
  kernel.reset();
  EXPECT_FALSE(listed(gone));
  EXPECT_EQ(fake.liveModules(), 0);
  EXPECT_EQ(fake.liveStreams(), 0);
}

TEST_F(CudaKernel, ModulesOpenOnlyWhileARuntimeExists)
{
  const posekit::test::LogRecorder log(2);
  // The fixture still holds its device pointer after the release, so the constructor gets a device
  // and fails on its own check instead of a driver call.
  Runtime::release();
  EXPECT_THAT(internalExceptionMessage([&] { TestKernel kernel(device); }),
              HasSubstr("Checkcondition failed: false"));
  const auto logged = log.containing("Kernel::Kernel() encountered an error!");
  ASSERT_EQ(logged.size(), 1u);
  // The constructor logs the error once under its own name and still lets the exception reach the
  // caller.
  EXPECT_EQ(logged[0].function, "ov::cuda::Kernel::Kernel");
  // The fixture's ScopedRuntime expects a runtime to release at the end, so one is started again.
  Runtime::init(false);
}

TEST_F(CudaKernel, ALoadFailureNamesTheDriverError)
{
  const posekit::test::LogRecorder log(2);
  // A constructor that throws gets no destructor call, so Kernel's constructor must itself take
  // the kernel off the list and give back its stream. The unchanged count and the zero live
  // streams below check this.
  const std::size_t kernels = Runtime::GetKernels().size();
  fake.failNext("cuModuleLoadData", platform::gpu::CUDA_ERROR_INVALID_IMAGE);
  EXPECT_EQ(internalExceptionMessage([&] { TestKernel kernel(device); }),
            "Unexpected CUDA error: CUDA_ERROR_INVALID_IMAGE");
  EXPECT_EQ(log.containing("Kernel::Kernel() encountered an error!").size(), 1u);
  EXPECT_EQ(Runtime::GetKernels().size(), kernels);
  EXPECT_EQ(fake.liveStreams(), 0);
}

TEST_F(CudaKernel, AKernelDestroyedAfterTheRuntimeNeitherUnloadsNorThrows)
{
  auto kernel = std::make_unique<TestKernel>(device);
  Runtime::release();
  EXPECT_FALSE(Runtime::isInitialised());
  EXPECT_EQ(kernel->module(), nullptr); // the runtime unloaded it
  EXPECT_EQ(fake.liveModules(), 0);
  // Counted after the release, so the runtime's own unload is already included and any further
  // call would come from the kernel's destructor.
  const int unloads = fake.calls("cuModuleUnload");
  const posekit::test::LogRecorder log(1);
  EXPECT_NO_THROW(kernel.reset());
  EXPECT_EQ(fake.calls("cuModuleUnload"), unloads);
  EXPECT_TRUE(log.containing("WARNING").empty());
  Runtime::init(false);
}

TEST_F(CudaKernel, DeterminismModes)
{
  TestKernel fixed(device);
  // Asking for the mode the kernel already has is accepted even when the other one is not
  // supported.
  EXPECT_NO_THROW(fixed.setDeterministic(false));
  try {
    fixed.setDeterministic(true);
    // Reached only if nothing was thrown; without it a missing exception would pass unnoticed. The
    // catch is written out because the trace is checked too.
    ADD_FAILURE() << "no exception";
  } catch (const ov::cuda::Exception& e) {
    EXPECT_EQ(e.message().toStdString(), "This kernel does not support that determinism mode!");
    EXPECT_EQ(e.trace().at(0).function.toStdString(), "ov::cuda::Kernel::setDeterministic");
  }
  // The refused request must leave the mode as it was.
  EXPECT_FALSE(fixed.isDeterministic());

  TestKernel both(device);
  // With both arguments false, both modes are accepted below, so passing false here does not
  // switch support off.
  both.setDeterminismSupport(false, false);
  both.setDeterministic(true);
  EXPECT_TRUE(both.isDeterministic());
  both.setDeterministic(false);
  EXPECT_FALSE(both.isDeterministic());
}

TEST_F(CudaKernel, StreamsCanBeShared)
{
  TestKernel first(device);
  TestKernel second(device);
  EXPECT_NE(first.stream(), second.stream());
  // Each kernel starts with a stream of its own; afterwards both hold the same one. A null stream
  // is refused by a check.
  second.setStream(first.stream());
  EXPECT_EQ(first.stream(), second.stream());
  EXPECT_THAT(internalExceptionMessage([&] { second.setStream(nullptr); }),
              HasSubstr("stream.get() != 0"));
}

TEST_F(CudaKernel, ModuleGlobals)
{
  fake.registerGlobal(posekit::test::kTestModule, "test_table", 64);
  {
    TestKernel kernel(device);
    // The block only refers to memory that belongs to the module. It is marked external so that
    // its destructor does not free it.
    const MemoryBlock table = kernel.getGlobalMemoryBlock("test_table");
    EXPECT_EQ(table.size(), 64u);
    EXPECT_TRUE(table.isExternal());
    // An unknown global fails a check on the pointer, whereas an unknown function, as in
    // LoadsLaunchesAndUnloads, surfaces as the driver's own error.
    EXPECT_THAT(internalExceptionMessage([&] { kernel.getGlobalMemoryBlock("no_such_table"); }),
                HasSubstr("Checkcondition failed: ptr != 0"));
  }
  // A global that exists but has no bytes is refused by a separate check on its size.
  fake.registerGlobal(posekit::test::kTestModule, "test_table", 0);
  TestKernel kernel(device);
  EXPECT_THAT(internalExceptionMessage([&] { kernel.getGlobalMemoryBlock("test_table"); }),
              HasSubstr("Checkcondition failed: size != 0"));
}

TEST(CudaBitsPerPixel, OfEveryListedCode)
{
  using namespace ov::image;
  // The sizes are averages over the picture where colour is subsampled: I420 has 8 bits of luma
  // plus two quarter-size chroma planes, 8 + 2 + 2 = 12, and in YUY2 two pixels share four bytes,
  // giving 16.
  const std::pair<ImageCode, int> table[] = {
      {BIT, 1},       {GRAY_8U, 8},   {GRAY_8S, 8},   {I420, 12},     {GRAY_16U, 16},
      {GRAY_16S, 16}, {YUY2, 16},     {BGR_24U, 24},  {RGB_24U, 24},  {BGRA_32U, 32},
      {ARGB_32U, 32}, {GRAY_32U, 32}, {GRAY_32S, 32}, {GRAY_32F, 32}, {GRAY_64U, 64},
      {GRAY_64F, 64},
  };
  for (const auto& [code, bits] : table)
    EXPECT_EQ(ov::cuda::bitsPerPixel(code), bits) << imageCodeName(code).toStdString();
  try {
    // 77 is not in the table above. Such a code throws a std::runtime_error instead of returning a
    // size such as 0.
    ov::cuda::bitsPerPixel(static_cast<ImageCode>(77));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unsupported pixel format!");
  }
}

} // namespace kernel_test
