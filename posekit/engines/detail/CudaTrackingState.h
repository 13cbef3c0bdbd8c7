#pragma once
// The GPU tracking state as the state factory makes and steers it (private to
// the engines): kept apart so that the factory's logic does not depend on how
// the GPU tracker is built.

#include "posekit/gpu/Device.h"

#include <memory>

namespace HeadTrackerPack {
class HeadTrackerState;
class HeadTrackerV4;
} // namespace HeadTrackerPack

namespace ov::engine::detail {

/// Whether this build has the GPU tracking state.
bool cudaTrackingStateBuilt() noexcept;
/// A new GPU tracking state of the processor on the device.
std::shared_ptr<HeadTrackerPack::HeadTrackerState> makeCudaTrackingState(HeadTrackerPack::HeadTrackerV4* processor,
                                                                         const ov::cuda::DevicePtr& device);
/// Hands the GPU tracker of a GPU tracking state the device.
void handCudaDevice(HeadTrackerPack::HeadTrackerState& state, const ov::cuda::DevicePtr& device);

} // namespace ov::engine::detail
