#pragma once
// Private to the GPU tracker's worker: its per-feature and per-vertex device buffers.
// Mapped host memory stands in for device memory where the device can map it.

#include "posekit/gpu/MemoryBlock.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/headtracker/RenderedModelTrackerCUDAWorker.h"

#include <cstdint>
#include <memory>

namespace HeadTrackerPack {

/// Device memory, or page-locked host memory mapped on the device when it can map it.
class MappedBlock
{
public:
  MappedBlock(const ov::cuda::DevicePtr& device, std::size_t bytes)
  {
    if (device->canMapHostMemory()) {
      _pinned = ov::cuda::Runtime::allocPinned(bytes, false, device.get());
      _block.reset(ov::cuda::Runtime::mapPinned(_pinned, bytes, device));
      _device = device;
    } else {
      _block = std::make_shared<ov::cuda::MemoryBlock>(device, bytes);
    }
  }
  ~MappedBlock()
  {
    _block.reset();
    if (_pinned != nullptr)
      ov::cuda::Runtime::freePinned(_pinned, _device.get());
  }
  MappedBlock(const MappedBlock&) = delete;
  MappedBlock& operator=(const MappedBlock&) = delete;

  ov::cuda::MemoryBlock& block() const noexcept { return *_block; }

private:
  void* _pinned = nullptr;
  ov::cuda::DevicePtr _device;
  std::shared_ptr<ov::cuda::MemoryBlock> _block;
};

struct RenderedModelTrackerCUDA::WorkerThread::FeatureBuffers
{
  /// The picked features of the current job.
  std::uint32_t count = 0;
  std::uint32_t capacity = 0;
  std::shared_ptr<ov::cuda::MemoryBlock> scores;
  std::shared_ptr<ov::cuda::MemoryBlock> positions;
};

struct RenderedModelTrackerCUDA::WorkerThread::MeshData
{
  std::uint32_t candidate_count = 0;
  std::uint32_t vertex_count = 0;
  /// Per candidate: the picked vertex indices.
  std::unique_ptr<MappedBlock> good_indices;
  /// Per vertex: projected and rendered positions, two floats each.
  std::unique_ptr<MappedBlock> projected;
  std::unique_ptr<MappedBlock> rendered;

  void resize(const ov::cuda::DevicePtr& device, std::uint32_t candidates, std::uint32_t vertices)
  {
    if (candidates != candidate_count || !good_indices) {
      candidate_count = candidates;
      good_indices.reset();
      good_indices = std::make_unique<MappedBlock>(device, std::max<std::size_t>(candidates, 1) * 4);
    }
    if (vertices != vertex_count || !projected) {
      vertex_count = vertices;
      projected.reset();
      rendered.reset();
      projected = std::make_unique<MappedBlock>(device, std::max<std::size_t>(vertices, 1) * 8);
      rendered = std::make_unique<MappedBlock>(device, std::max<std::size_t>(vertices, 1) * 8);
    }
  }
};

} // namespace HeadTrackerPack
