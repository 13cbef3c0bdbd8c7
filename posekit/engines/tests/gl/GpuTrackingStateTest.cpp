// The state factory with this build's GPU tracking state, over the fake CUDA driver with
// the emulated kernels and the renderers Mesa serves: GPU tracking on puts the GPU state
// on the selected device, the affinity moves its tracker, and off brings the CPU state
// back.

#include "platform/gpu/fake/FakeCudaDriver.h"
#include "posekit/engines/HeadTrackerStateFactory.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/gpu/tests/support/KernelEmulation.h"
#include "posekit/headtracker/HeadTrackerV4.h"
#include "posekit/headtracker/RdHeadTrackerStateV3.h"
#include "posekit/headtracker/RdHeadTrackerV3.h"
#include "posekit/headtracker/RenderedModelTrackerCUDA.h"
#include "posekit/headtracker/tests/HeadTrackerTesting.h"
#include "posekit/rendering/Renderer_OpenGL_1_5.h"
#include "posekit/rendering/Renderer_OpenGL_nVidia.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <memory>

namespace gpu_tracking_state_test {

using HeadTrackerPack::HeadTrackerV4;
using HeadTrackerPack::RdHeadTrackerStateCUDA;
using HeadTrackerPack::RenderedModelTrackerCUDA;

// Two fake devices, so that the affinity has somewhere to move the tracker. The emulation is built
// on the fake driver, so the driver must stay declared first: members are built in that order and
// destroyed in reverse.
struct FakeGpu
{
  FakeGpu() : fake(std::vector<platform::gpu::fake::FakeDevice>(2), 3000), emulation(fake)
  {
    RenderedModelTrackerCUDA::setRendererFactory([](bool old_driver) -> std::shared_ptr<RenderPack::Renderer> {
      if (old_driver)
        return std::make_shared<RenderPack::Renderer_OpenGL_1_5>();
      return std::make_shared<RenderPack::Renderer_OpenGL_nVidia>("");
    });
  }
  // The renderer factory is static and would outlive this object, so it is reset to an empty
  // function.
  ~FakeGpu() { RenderedModelTrackerCUDA::setRendererFactory({}); }
  platform::gpu::fake::FakeCudaDriver fake;
  posekit::test::KernelEmulation emulation;
};

// Null when the state is not the GPU one or its tracker is not the CUDA tracker. The pointer
// doesn't own the tracker.
RenderedModelTrackerCUDA* gpuTrackerOf(const std::shared_ptr<HeadTrackerPack::HeadTrackerState>& state)
{
  auto* gpu_state = dynamic_cast<RdHeadTrackerStateCUDA*>(state.get());
  if (!gpu_state)
    return nullptr;
  return dynamic_cast<RenderedModelTrackerCUDA*>(gpu_state->tracker().headModelTracker().get());
}

TEST(GpuTrackingStateTest, TheFactoryPutsTheGpuStateOnTheSelectedDeviceAndMovesIt)
{
  FakeGpu gpu;
  testing_support::FakeVideoPipe pipe;
  std::shared_ptr<HeadTrackerV4> processor;
  // The factory needs the processor and the processor needs the factory. Capturing the still empty
  // pointer by reference breaks the circle: the lambda reads it when called, after the next line
  // has filled it.
  auto factory = std::make_unique<ov::engine::HeadTrackerStateFactory>([&] { return processor; });
  processor = std::make_shared<HeadTrackerV4>(pipe, *factory, headtracker_testing::kUninstalledSet);
  ASSERT_TRUE(factory->gpuAcceleration().isActive());

  // Selected before acceleration goes on, so the state is made on device 1 rather than moved
  // there.
  factory->gpuAffinity().selectEntry(1);
  factory->gpuAcceleration().set(true);
  RenderedModelTrackerCUDA* tracker = gpuTrackerOf(processor->state(4));
  ASSERT_NE(tracker, nullptr) << "state 4 is the GPU state";
  const auto& devices = ov::cuda::Runtime::devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(tracker->cudaDevice(), devices[1]) << "made on the selected device";

  factory->gpuAffinity().selectEntry(0);
  // An equal pointer shows that the existing tracker changed device and was not replaced.
  EXPECT_EQ(gpuTrackerOf(processor->state(4)), tracker) << "the same state";
  EXPECT_EQ(tracker->cudaDevice(), devices[0]);

  factory->gpuAcceleration().set(false);
  EXPECT_NE(dynamic_cast<HeadTrackerPack::RdHeadTrackerStateCPU*>(processor->state(4).get()), nullptr);
  // The processor was built with a reference to the factory, so it goes first.
  processor.reset();
  factory.reset();
}

} // namespace gpu_tracking_state_test
