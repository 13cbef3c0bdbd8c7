/*
 * Answers for a build without the GPU tracking state: the query returns false and the other two
 * functions throw `EngineError` with `kNotPossible`, so a caller asks `cudaTrackingStateBuilt`
 * first.
 */
#include "posekit/engines/detail/CudaTrackingState.h"

#include "posekit/engines/EngineCodes.h"
#include "posekit/engines/EngineError.h"
#include "posekit/headtracker/HeadTrackerState.h"

namespace ov::engine::detail {

namespace {

[[noreturn]] void refuse(const char* function)
{
  throw EngineError("GPU head tracking is not part of this build", code::kNotPossible,
                    Debug::CodeLocation(__LINE__, __FILE__, function));
}

} // namespace

bool cudaTrackingStateBuilt() noexcept
{
  return false;
}

std::shared_ptr<HeadTrackerPack::HeadTrackerState> makeCudaTrackingState(HeadTrackerPack::HeadTrackerV4*,
                                                                         const ov::cuda::DevicePtr&)
{
  // `refuse` is `[[noreturn]]`, so this function needs no return value.
  refuse("ov::engine::detail::makeCudaTrackingState");
}

void handCudaDevice(HeadTrackerPack::HeadTrackerState&, const ov::cuda::DevicePtr&)
{
  refuse("ov::engine::detail::handCudaDevice");
}

} // namespace ov::engine::detail
