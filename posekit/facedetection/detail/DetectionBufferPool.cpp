/*
 * Lends out buffer sets, reusing the one given back last and making a new one only when none is
 * idle.
 */
#include "posekit/facedetection/detail/DetectionBufferPool.h"

namespace ov_ks_fsv2::facedetector::detail {

DetectionBufferPool::Lease DetectionBufferPool::borrow()
{
  {
    const std::lock_guard<std::mutex> lock(_mutex);
    if (!_idle.empty()) {
      std::unique_ptr<DetectionBuffers> buffers = std::move(_idle.back());
      _idle.pop_back();
      return Lease(*this, std::move(buffers));
    }
  }
  // Built outside the lock, so other jobs can borrow or give back meanwhile.
  auto buffers = std::make_unique<DetectionBuffers>();
  const std::lock_guard<std::mutex> lock(_mutex);
  // Room for every set made, so that giving one back never allocates.
  _idle.reserve(_made + 1);
  ++_made;
  return Lease(*this, std::move(buffers));
}

std::size_t DetectionBufferPool::size() const
{
  const std::lock_guard<std::mutex> lock(_mutex);
  return _made;
}

// Runs from the lease's destructor, where an exception could not be passed on.
void DetectionBufferPool::giveBack(std::unique_ptr<DetectionBuffers> buffers) noexcept
{
  const std::lock_guard<std::mutex> lock(_mutex);
  _idle.push_back(std::move(buffers));
}

} // namespace ov_ks_fsv2::facedetector::detail
