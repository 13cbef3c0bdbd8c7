#pragma once
// Private to the level-0 detector: the detection buffers its parallel jobs
// borrow, one set for each job running at once, kept from search to search so
// that a steady stream of frames of one size allocates no image memory.
//
// Thread-safe: jobs on any thread borrow and give back under the pool's lock.
// The pool must outlive every lease.

#include "posekit/facedetection/DetectionImage.h"

#include <memory>
#include <mutex>
#include <vector>

namespace ov_ks_fsv2::facedetector::detail {

class DetectionBufferPool
{
public:
  /// A set of buffers held by one job; given back to the pool when the lease ends.
  class Lease
  {
  public:
    Lease(DetectionBufferPool& pool, std::unique_ptr<DetectionBuffers> buffers) noexcept
        : _pool(&pool), _buffers(std::move(buffers))
    {
    }
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease()
    {
      if (_buffers)
        _pool->giveBack(std::move(_buffers));
    }

    DetectionBuffers& operator*() const noexcept { return *_buffers; }
    DetectionBuffers* operator->() const noexcept { return _buffers.get(); }

  private:
    DetectionBufferPool* _pool;
    std::unique_ptr<DetectionBuffers> _buffers;
  };

  /// An idle set, or a new one when every set is lent.
  Lease borrow();

  /// Sets made so far (lent or idle).
  std::size_t size() const;

private:
  void giveBack(std::unique_ptr<DetectionBuffers> buffers) noexcept;

  mutable std::mutex _mutex;
  std::vector<std::unique_ptr<DetectionBuffers>> _idle;
  std::size_t _made = 0;
};

} // namespace ov_ks_fsv2::facedetector::detail
