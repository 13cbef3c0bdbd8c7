// The head tracker's state factory with the head tracking processor: the
// states it makes, the GPU settings without a driver and over the GPU layer's
// fake driver, and the rule for usable CUDA devices.

#include "posekit/engines/HeadTrackerStateFactory.h"

#include "platform/gpu/fake/FakeCudaDriver.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/headtracker/AutoInitState.h"
#include "posekit/headtracker/HeadTrackerV4.h"
#include "posekit/headtracker/RdHeadTrackerStateV3.h"
#include "posekit/headtracker/SearchStateV2.h"
#include "posekit/headtracker/tests/HeadTrackerTesting.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using HeadTrackerPack::HeadTrackerV4;
using ov::engine::HeadTrackerStateFactory;
using platform::gpu::fake::FakeCudaDriver;
using platform::gpu::fake::FakeDevice;

bool logged(const testing_support::LogCapture& log, const std::string& text)
{
  const auto messages = log.messages();
  return std::find(messages.begin(), messages.end(), text) != messages.end();
}

// The factory with the processor it made the states of, as the engine holds them.
struct Rig
{
  Rig()
  {
    factory = std::make_unique<HeadTrackerStateFactory>([this] { return processor; });
    processor = std::make_shared<HeadTrackerV4>(pipe, *factory, headtracker_testing::kUninstalledSet);
  }
  ~Rig()
  {
    processor.reset();
    factory.reset();
  }

  testing_support::FakeVideoPipe pipe;
  std::unique_ptr<HeadTrackerStateFactory> factory;
  std::shared_ptr<HeadTrackerV4> processor;
};

TEST(HeadTrackerStateFactoryTest, WithoutADriverTheSettingsAreOffAndRefuseValues)
{
  if (ov::cuda::Runtime::isSupported())
    GTEST_SKIP() << "this machine has a usable CUDA device";
  HeadTrackerStateFactory factory({});
  testing_support::LogCapture log;
  Property::ParamBool& gpu = factory.gpuAcceleration();
  Property::ParamEnum& affinity = factory.gpuAffinity();
  EXPECT_EQ(gpu.name(), "GPU Accelerated Head Tracking");
  EXPECT_EQ(affinity.name(), "GPU Device Affinity");
  for (const Property::ParameterBase* parameter : {static_cast<Property::ParameterBase*>(&gpu),
                                                   static_cast<Property::ParameterBase*>(&affinity)}) {
    EXPECT_FALSE(parameter->isActive()) << parameter->name();
    EXPECT_TRUE(parameter->isReadOnly()) << parameter->name();
  }
  EXPECT_TRUE(affinity.entries().empty());
  EXPECT_TRUE(factory.supportedDevices().empty());

  gpu.set(true);
  EXPECT_FALSE(gpu.value());
  // The parameter names the first flag that stops the value: here its inactivity.
  EXPECT_TRUE(logged(log, "WARNING: Cannot set value: GPU Accelerated Head Tracking - INACTIVE"));
  gpu.setActive(true);
  gpu.set(true);
  EXPECT_FALSE(gpu.value());
  EXPECT_TRUE(logged(log, "WARNING: Cannot set value: GPU Accelerated Head Tracking - READONLY"));
}

TEST(HeadTrackerStateFactoryTest, TheProcessorGetsTheFiveStatesInIdOrder)
{
  if (ov::cuda::Runtime::isSupported())
    GTEST_SKIP() << "this machine has a usable CUDA device";
  Rig rig;
  const std::vector<const std::type_info*> kinds = {
      &typeid(HeadTrackerPack::IdleState), &typeid(HeadTrackerPack::BrightnessControlState),
      &typeid(HeadTrackerPack::AutoInitState), &typeid(HeadTrackerPack::SearchStateV2),
      &typeid(HeadTrackerPack::RdHeadTrackerStateCPU)};
  for (int id = 0; id < 5; ++id) {
    const auto state = rig.processor->state(id);
    ASSERT_TRUE(state) << id;
    EXPECT_EQ(typeid(*state), *kinds[static_cast<std::size_t>(id)]) << id;
    EXPECT_EQ(state->id(), id);
  }
  const auto made = rig.factory->createStates(rig.processor.get());
  ASSERT_EQ(made.size(), 5u);
  for (int id = 0; id < 5; ++id)
    EXPECT_EQ(typeid(*made[static_cast<std::size_t>(id)]), *kinds[static_cast<std::size_t>(id)]) << id;
  for (const int id : {5, -1})
    EXPECT_FALSE(rig.factory->createState(rig.processor.get(), id)) << id;
}

TEST(HeadTrackerStateFactoryTest, TheUsableDeviceRule)
{
  struct Case
  {
    int major;
    int minor;
    bool usable;
  };
  for (const Case& c : {Case{1, 0, false}, Case{1, 1, true}, Case{2, 0, true}, Case{7, 5, true}, Case{0, 9, false}}) {
    testing_support::LogCapture log;
    EXPECT_EQ(ov::engine::isUsableCudaDevice(0, "Old GPU", c.major, c.minor), c.usable) << c.major << "." << c.minor;
    const std::string warning = "WARNING: CUDA Device instance 0 (Old GPU) has unsupported compute version: " +
                                std::to_string(c.major) + "." + std::to_string(c.minor);
    EXPECT_EQ(logged(log, warning), !c.usable) << c.major << "." << c.minor;
  }
}

TEST(HeadTrackerStateFactoryTest, TheFakeDriversDevicesAreListedByNameAndIndex)
{
  FakeDevice first;
  first.name = "Fake GPU A";
  FakeDevice second;
  second.name = "Fake GPU B";
  second.major = 8;
  second.minor = 6;
  FakeCudaDriver fake({first, second});
  ASSERT_TRUE(ov::cuda::Runtime::isSupported());

  std::vector<ov::engine::SupportedCudaDevice> devices{{9, "stale"}};
  ASSERT_TRUE(ov::engine::isCUDASupported(devices));
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].index, 0);
  EXPECT_EQ(devices[0].name, "Fake GPU A");
  EXPECT_EQ(devices[1].index, 1);
  EXPECT_EQ(devices[1].name, "Fake GPU B");
  EXPECT_FALSE(ov::cuda::Runtime::isInitialised()) << "the look released the runtime it made";

  HeadTrackerStateFactory factory({});
  Property::ParamEnum& affinity = factory.gpuAffinity();
  ASSERT_EQ(affinity.entries().size(), 2u);
  EXPECT_EQ(affinity.entryName(0), "Fake GPU A");
  EXPECT_EQ(affinity.entryValue(0), 0);
  EXPECT_EQ(affinity.entryName(1), "Fake GPU B");
  EXPECT_EQ(affinity.entryValue(1), 1);
  EXPECT_EQ(affinity.selectedIndex(), 0u);
  EXPECT_FALSE(factory.gpuAcceleration().value());
}

TEST(HeadTrackerStateFactoryTest, ACudaErrorWhileListingIsAWarningAndNoSupport)
{
  FakeCudaDriver fake;
  ASSERT_TRUE(ov::cuda::Runtime::isSupported());
  ASSERT_FALSE(ov::cuda::Runtime::isInitialised());
  fake.failNext("cuInit", platform::gpu::CUDA_ERROR_NO_DEVICE);
  testing_support::LogCapture log;
  std::vector<ov::engine::SupportedCudaDevice> devices;
  EXPECT_FALSE(ov::engine::isCUDASupported(devices));
  EXPECT_TRUE(devices.empty());
  EXPECT_TRUE(logged(log, "WARNING: Failed to initialise CUDA Driver API (most likely caused by missing or old "
                          "drivers)."));
}

} // namespace
