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
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headtracker/tests/HeadTrackerTesting.h"
#include "posekit/headtracker/tests/support/ScriptedStates.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace head_tracker_state_factory_test {

using HeadTrackerPack::HeadTrackerV4;
using ov::engine::HeadTrackerStateFactory;
using platform::gpu::fake::FakeCudaDriver;
using platform::gpu::fake::FakeDevice;

// Checks the states a factory makes for the head tracking processor and the way its two GPU
// settings follow the CUDA devices it finds. Tests without a driver skip themselves on a machine
// with a usable device, while the others put a fake driver in place before they build the factory.
// Rig ties factory and processor together, and GpuSwitchTest adds two fake devices and scripted
// hooks that record which device a GPU state is made on or handed. Switching is then judged by the
// state in slot 4 and by those records. Warnings are compared with the captured log as whole
// messages.
bool logged(const testing_support::LogCapture& log, const std::string& text)
{
  const auto messages = log.messages();
  return std::find(messages.begin(), messages.end(), text) != messages.end();
}

// A GPU tracking state that notes the devices it is given.
struct ScriptedGpuState
{
  // One device index per state made, in order, so the size also tells how often a GPU state was
  // created.
  std::vector<int> made_on;
  std::vector<int> handed;
  // Shares ownership of the newest state, so the address compared in the second hook stays that of
  // a living object.
  std::shared_ptr<HeadTrackerPack::HeadTrackerState> last;

  // Both hooks capture this object by pointer, so it must outlive the factory they are given to.
  ov::engine::GpuTrackingState hooks()
  {
    return {[this](HeadTrackerV4* processor, int device) {
              made_on.push_back(device);
              // The state carries id 4, the slot in which the tests look for the tracking state.
              last = std::make_shared<headtracker_testing::ScriptedState>(processor, 4);
              return last;
            },
            [this](HeadTrackerPack::HeadTrackerState& state, int device) {
              // The device must go to the very state the first hook made, hence the comparison of
              // addresses and not of types.
              EXPECT_EQ(&state, last.get()) << "not the GPU state";
              handed.push_back(device);
            }};
  }
};

// The factory with the processor it made the states of, as the engine holds them.
struct Rig
{
  explicit Rig(ov::engine::GpuTrackingState gpu = ov::engine::GpuTrackingState::built())
  {
    // Factory and processor need each other, so the factory gets a getter instead of a pointer.
    // The getter reads the member at each call and yields null until the next line has finished,
    // even while the processor's constructor runs.
    factory = std::make_unique<HeadTrackerStateFactory>([this] { return processor; }, std::move(gpu));
    processor = std::make_shared<HeadTrackerV4>(pipe, *factory, headtracker_testing::kUninstalledSet);
  }
  ~Rig()
  {
    // The processor was built on a reference to the factory, so it is let go while the factory
    // still exists.
    processor.reset();
    factory.reset();
  }

  // Declared first and so destroyed last, because the processor is built on it.
  testing_support::FakeVideoPipe pipe;
  std::unique_ptr<HeadTrackerStateFactory> factory;
  std::shared_ptr<HeadTrackerV4> processor;
};

TEST(HeadTrackerStateFactoryTest, WithoutADriverTheSettingsAreOffAndRefuseValues)
{
  if (ov::cuda::Runtime::isSupported())
    GTEST_SKIP() << "this machine has a usable CUDA device";
  // The empty getter means there is no processor behind this factory; the settings are examined on
  // their own.
  HeadTrackerStateFactory factory({});
  // Log captures live on the heap: ThreadSanitizer takes a later stack object at the
  // same address for the capture's mutex.
  const auto log_owner = std::make_unique<testing_support::LogCapture>();
  const testing_support::LogCapture& log = *log_owner;
  Property::ParamBool& gpu = factory.gpuAcceleration();
  Property::ParamEnum& affinity = factory.gpuAffinity();
  EXPECT_EQ(gpu.name(), "GPU Accelerated Head Tracking");
  EXPECT_EQ(affinity.name(), "GPU Device Affinity");
  // The casts give both elements one pointer type, without which the braced list would have no
  // common element type to loop over.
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
  // With the inactivity lifted, the read-only flag alone still refuses the value, and the warning
  // names that flag instead.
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
  // The position in this list is the state id, so entry 4 expects the CPU tracking state. Pointers
  // are held because type_info objects cannot be copied.
  const std::vector<const std::type_info*> kinds = {
      &typeid(HeadTrackerPack::IdleState), &typeid(HeadTrackerPack::BrightnessControlState),
      &typeid(HeadTrackerPack::AutoInitState), &typeid(HeadTrackerPack::SearchStateV2),
      &typeid(HeadTrackerPack::RdHeadTrackerStateCPU)};
  for (int id = 0; id < 5; ++id) {
    const auto state = rig.processor->state(id);
    ASSERT_TRUE(state) << id;
    // typeid on the dereferenced pointer gives the dynamic type, so a class derived from the
    // expected one would fail here as well.
    EXPECT_EQ(typeid(*state), *kinds[static_cast<std::size_t>(id)]) << id;
    EXPECT_EQ(state->id(), id);
  }
  // Asks the factory directly this time: the returned vector must have the same order, since a
  // state's position stands for its id.
  const auto made = rig.factory->createStates(rig.processor.get());
  ASSERT_EQ(made.size(), 5u);
  for (int id = 0; id < 5; ++id)
    EXPECT_EQ(typeid(*made[static_cast<std::size_t>(id)]), *kinds[static_cast<std::size_t>(id)]) << id;
  // The nearest ids outside 0 to 4 on either side give an empty result.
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
  // The lowest usable version is 1.1, and the major number decides first: 2.0 passes although its
  // minor is below 1, and 0.9 fails although its minor is above it.
  for (const Case& c : {Case{1, 0, false}, Case{1, 1, true}, Case{2, 0, true}, Case{7, 5, true}, Case{0, 9, false}}) {
    // A fresh capture for each case, so a warning from an earlier version cannot satisfy a later
    // check.
    const auto log_owner = std::make_unique<testing_support::LogCapture>();
    const testing_support::LogCapture& log = *log_owner;
    EXPECT_EQ(ov::engine::isUsableCudaDevice(0, "Old GPU", c.major, c.minor), c.usable) << c.major << "." << c.minor;
    const std::string warning = "WARNING: CUDA Device instance 0 (Old GPU) has unsupported compute version: " +
                                std::to_string(c.major) + "." + std::to_string(c.minor);
    // Tests both directions: a refused device must be warned about, and a usable one must not be.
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

  // The stale entry shows that the list is replaced: with appending, the size below would be 3 and
  // not 2.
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
  // The first device is selected from the start, yet GPU tracking itself stays off until someone
  // switches it on.
  EXPECT_EQ(affinity.selectedIndex(), 0u);
  EXPECT_FALSE(factory.gpuAcceleration().value());
}

TEST(HeadTrackerStateFactoryTest, WithoutAGpuStateInTheBuildTheDevicesAreOnlyListed)
{
  FakeCudaDriver fake({FakeDevice{}, FakeDevice{}});
  // The capture has to stand before the factory is built to catch a warning logged during
  // construction.
  const auto log_owner = std::make_unique<testing_support::LogCapture>();
  const testing_support::LogCapture& log = *log_owner;
  // The second empty argument is a GPU tracking state without hooks: devices are found, but
  // nothing could make a state for them. The entries are therefore filled while both settings stay
  // inactive.
  HeadTrackerStateFactory factory({}, {});
  EXPECT_EQ(factory.gpuAffinity().entries().size(), 2u);
  EXPECT_FALSE(factory.gpuAcceleration().isActive());
  EXPECT_TRUE(factory.gpuAcceleration().isReadOnly());
  EXPECT_FALSE(factory.gpuAffinity().isActive());
  EXPECT_TRUE(logged(log, "WARNING: GPU head tracking is not part of this build; tracking runs on the CPU"));
}

// Factory and processor over two fake devices. The fake driver comes first, so the factory finds
// its devices when built, and goes last, so the factory is released while the driver still stands.
class GpuSwitchTest : public ::testing::Test
{
protected:
  GpuSwitchTest()
  {
    FakeDevice second;
    second.name = "Fake GPU B";
    // Device 0 keeps the default name, which the tests expect to be "Fake GPU", and device 1 is
    // "Fake GPU B".
    fake = std::make_unique<FakeCudaDriver>(std::vector<FakeDevice>{FakeDevice{}, second});
    rig = std::make_unique<Rig>(gpu.hooks());
  }
  ~GpuSwitchTest() override
  {
    rig.reset();
    fake.reset();
  }
  Property::ParamBool& adaptiveRansac()
  {
    return rig->processor->settings()->rdHeadTrackerSettings()->adaptiveRansac();
  }
  bool trackingStateIsCpu() const
  {
    // The cast gives null for a state of another class, such as the scripted GPU state, and for an
    // empty slot.
    return dynamic_cast<HeadTrackerPack::RdHeadTrackerStateCPU*>(rig->processor->state(4).get()) != nullptr;
  }

  std::unique_ptr<FakeCudaDriver> fake;
  // Declared before the rig because the hooks inside the rig's factory point to it.
  ScriptedGpuState gpu;
  std::unique_ptr<Rig> rig;
};

TEST_F(GpuSwitchTest, WithUsableDevicesBothSettingsAreOpenAndTrackingStartsOnTheCpu)
{
  HeadTrackerStateFactory& factory = *rig->factory;
  for (const Property::ParameterBase* parameter :
       {static_cast<Property::ParameterBase*>(&factory.gpuAcceleration()),
        static_cast<Property::ParameterBase*>(&factory.gpuAffinity())}) {
    EXPECT_TRUE(parameter->isActive()) << parameter->name();
    EXPECT_FALSE(parameter->isReadOnly()) << parameter->name();
  }
  EXPECT_FALSE(factory.gpuAcceleration().value());
  EXPECT_EQ(factory.gpuAffinity().selectedName(), "Fake GPU");
  EXPECT_TRUE(trackingStateIsCpu());
  EXPECT_TRUE(gpu.made_on.empty());
}

TEST_F(GpuSwitchTest, SwitchingGpuTrackingReplacesTheTrackingStateBothWays)
{
  HeadTrackerStateFactory& factory = *rig->factory;
  factory.gpuAcceleration().set(true);
  // Adaptive RANSAC is locked while the GPU state tracks and opens again on the way back to the
  // CPU.
  EXPECT_TRUE(adaptiveRansac().isReadOnly());
  EXPECT_TRUE(factory.gpuAffinity().isActive());
  ASSERT_EQ(gpu.made_on.size(), 1u);
  EXPECT_EQ(rig->processor->state(4), gpu.last) << "state 4 is the GPU state";
  EXPECT_EQ(gpu.made_on[0], 0) << "on the selected device";

  factory.gpuAcceleration().set(false);
  EXPECT_FALSE(adaptiveRansac().isReadOnly());
  EXPECT_FALSE(factory.gpuAffinity().isActive());
  EXPECT_TRUE(trackingStateIsCpu());
  // Still one creation: going back to the CPU does not call the GPU hook.
  EXPECT_EQ(gpu.made_on.size(), 1u);
}

TEST_F(GpuSwitchTest, TheAffinityHandsTheGpuStateItsDeviceOnlyWhileGpuTrackingIsOn)
{
  HeadTrackerStateFactory& factory = *rig->factory;
  factory.gpuAffinity().selectEntry(1);
  EXPECT_TRUE(gpu.handed.empty()) << "GPU tracking is off";
  EXPECT_TRUE(trackingStateIsCpu());
  // Back to the first device, so that selecting entry 1 below is a real change while GPU tracking
  // is on.
  factory.gpuAffinity().selectEntry(0);

  factory.gpuAcceleration().set(true);
  const auto gpu_state = rig->processor->state(4);
  factory.gpuAffinity().selectEntry(1);
  ASSERT_EQ(gpu.handed.size(), 1u);
  EXPECT_EQ(gpu.handed[0], 1) << "the selected entry's index";
  // A change of device keeps the state object and passes it the new index through the second hook,
  // so nothing is created again.
  EXPECT_EQ(rig->processor->state(4), gpu_state) << "no new state";
  EXPECT_EQ(gpu.made_on.size(), 1u);
}

TEST(HeadTrackerStateFactoryTest, ACudaErrorWhileListingIsAWarningAndNoSupport)
{
  FakeCudaDriver fake;
  ASSERT_TRUE(ov::cuda::Runtime::isSupported());
  // The support check leaves no runtime behind, so the listing has to initialise one itself and
  // runs into the failure planned next.
  ASSERT_FALSE(ov::cuda::Runtime::isInitialised());
  fake.failNext("cuInit", platform::gpu::CUDA_ERROR_NO_DEVICE);
  const auto log_owner = std::make_unique<testing_support::LogCapture>();
  const testing_support::LogCapture& log = *log_owner;
  std::vector<ov::engine::SupportedCudaDevice> devices;
  EXPECT_FALSE(ov::engine::isCUDASupported(devices));
  EXPECT_TRUE(devices.empty());
  EXPECT_TRUE(logged(log, "WARNING: Failed to initialise CUDA Driver API (most likely caused by missing or old "
                          "drivers)."));
}

} // namespace head_tracker_state_factory_test
