/*
 * Makes the pair of callbacks with which a head tracker's state is created on a CUDA device and
 * later moved to another one. Both turn a device index into an entry of the runtime's list and
 * pass it to the same state class.
 */
#include "posekit/engines/HeadTrackerStateFactory.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/headtracker/RdHeadTrackerStateV3.h"
#include "posekit/headtracker/RdHeadTrackerV3.h"
#include "posekit/headtracker/RenderedModelTrackerCUDA.h"

namespace ov::engine {

namespace {

HeadTrackerPack::RenderedModelTrackerCUDA& gpuTracker(HeadTrackerPack::RdHeadTrackerStateCUDA& state)
{
  const auto tracker =
      std::dynamic_pointer_cast<HeadTrackerPack::RenderedModelTrackerCUDA>(state.tracker().headModelTracker());
  DEBUG_CONDITION(tracker);
  return *tracker;
}

/// The device of the index in the runtime's list; the GPU state keeps the runtime up.
ov::cuda::DevicePtr deviceAt(int index)
{
  const std::vector<ov::cuda::DevicePtr>& devices = ov::cuda::Runtime::devices();
  DEBUG_CONDITION(index >= 0 && static_cast<std::size_t>(index) < devices.size());
  return devices[static_cast<std::size_t>(index)];
}

} // namespace

GpuTrackingState GpuTrackingState::built()
{
  return {[](HeadTrackerPack::HeadTrackerV4* processor, int device_index) {
            auto state = std::make_shared<HeadTrackerPack::RdHeadTrackerStateCUDA>(processor);
            // Looked up after the state is made: the state keeps the runtime up, so the list is
            // read while the runtime is running.
            const ov::cuda::DevicePtr device = deviceAt(device_index);
            // The state starts on the first device; moving rebuilds the tracker's device part.
            if (gpuTracker(*state).cudaDevice() != device)
              state->setCudaDevice(device);
            return std::shared_ptr<HeadTrackerPack::HeadTrackerState>(std::move(state));
          },
          [](HeadTrackerPack::HeadTrackerState& state, int device_index) {
            // The callback takes the base type; a state of another kind makes the cast null and
            // fails the check below.
            auto* gpu = dynamic_cast<HeadTrackerPack::RdHeadTrackerStateCUDA*>(&state);
            DEBUG_CONDITION(gpu);
            gpu->setCudaDevice(deviceAt(device_index));
          }};
}

} // namespace ov::engine
