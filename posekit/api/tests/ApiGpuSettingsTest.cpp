// The GPU settings of a head tracking engine made through the interface while
// the fake CUDA driver offers two devices. In a child process: the library
// probes its GPU runtime once per process.
#include "ApiCameraTesting.h"

#include "platform/gpu/fake/FakeCudaDriver.h"
#include "posekit/diagnostics/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace api_gpu_settings_test {

// Runs one whole session, from ovAPIInit to ovAPIQuit, against a fake driver and reports through
// its exit code. Failed checks are gathered in a string, not asserted, so one run names each that
// failed. The test below runs the function through EXPECT_EXIT and passes on exit code 0.
void gpuSettingsWithTwoDevices()
{
  platform::gpu::fake::FakeDevice first, second;
  first.name = "Fake GPU One";
  second.name = "Fake GPU Two";
  // Built before ovAPIInit, so a probe of the GPU runtime from then on finds both devices.
  platform::gpu::fake::FakeCudaDriver driver({first, second});
  std::string failures;
  const auto check = [&failures](bool ok, const std::string& what) {
    if (!ok)
      failures += what + "; ";
  };
  check(ovAPIInit() == OV_API_RC_OK, "init");
  ovCameraHandle camera = api_testing::makePushCamera();
  ovEngineHandle engine = nullptr;
  check(ovEngineCreateWithCamera(OV_API_ENGINE_TYPE_HEAD_TRACKER, camera, &engine) == OV_API_RC_OK, "engine");
  int32_t count = 0, index = -1, accel = -1;
  check(ovHTV2GetNumGPUs(engine, &count) == OV_API_RC_OK && count == 2, "two GPUs, got " + std::to_string(count));
  check(ovHTV2GetGPUAccel(engine, &accel) == OV_API_RC_OK && accel == 0, "acceleration off");
  {
    testing_support::LogCapture log;
    // With two devices the valid indices are 0 and 1, so -1 and 2 are the nearest wrong ones, each
    // with its own warning.
    check(ovHTV2SetGPUAffinity(engine, -1) == OV_API_RC_INVALID_ARGUMENT, "index -1");
    check(log.contains("WARNING: Precondition failure: gpu_index >= 0"), "index -1 text");
    check(ovHTV2SetGPUAffinity(engine, 2) == OV_API_RC_INVALID_ARGUMENT, "index 2");
    check(log.contains("WARNING: Precondition failure: gpu_index < num_gpus"), "index 2 text");
  }
  check(ovHTV2SetGPUAffinity(engine, 1) == OV_API_RC_OK, "select the second");
  check(ovHTV2GetGPUAffinity(engine, &index) == OV_API_RC_OK && index == 1, "second selected");
  const ovStringHandle name = api_testing::makeString(QString());
  check(ovHTV2GetGPUName(engine, 1, name) == OV_API_RC_OK, "name");
  char text[64] = {};
  ovStringWriteBuffer(name, text, sizeof text);
  check(std::string(text) == "Fake GPU Two", std::string("name is ") + text);
  check(ovEngineDestroy(&engine) == OV_API_RC_OK, "engine destroyed");
  check(ovCameraDestroy(&camera) == OV_API_RC_OK, "camera destroyed");
  ovAPIQuit();
  std::fprintf(stderr, "%s\n", failures.c_str());
  // std::exit does not unwind the stack, so locals such as the driver are not destroyed; the
  // engine and camera are therefore released explicitly above.
  std::exit(failures.empty() ? 0 : 1);
}

TEST(GpuSettingsDeathTest, TwoDevicesCanBeCountedChosenAndNamed)
{
  EXPECT_EXIT(gpuSettingsWithTwoDevices(), ::testing::ExitedWithCode(0), "");
}

} // namespace api_gpu_settings_test
