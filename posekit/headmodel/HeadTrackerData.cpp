/*
 * Creates head tracking records in pooled memory and extrapolates a head pose from a record's
 * motion state. create goes through the class's operator new, and the shared pointer's deleter
 * returns the block through the matching operator delete. The prediction reads the state vector
 * alone.
 */
#include "posekit/headmodel/HeadTrackerData.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/AlignedMemoryPool.h"
#include "posekit/foundation/SingletonHolder.h"
#include "posekit/numerics/RotationQuaternion.h"

#include <new>

namespace HeadTrackerPack {

namespace {

constexpr unsigned kStateDimension = 12;

// Blocks of the record's size, rounded up to the pool's alignment. The pool
// outlives every ordinary process-wide object, which may hold records.
constexpr std::size_t kBlockSize = (sizeof(HeadTrackerData) + 15) / 16 * 16;
using RecordPool = ov::memory::AlignedMemoryPool<kBlockSize>;
using RecordPoolHolder =
    ov::pattern::singleton::SingletonHolder<RecordPool, ov::pattern::singleton::lifetime::Critical>;

} // namespace

HeadTrackerData::HeadTrackerData() : w_kalman_state(kStateDimension)
{
  w_kalman_state.fill(0.0);
}

HeadTrackerData::~HeadTrackerData() = default;

std::shared_ptr<HeadTrackerData> HeadTrackerData::create()
{
  // std::make_shared would bypass the class's operator new, so the pool is reached through a plain
  // new expression.
  return std::shared_ptr<HeadTrackerData>(new HeadTrackerData());
}

void* HeadTrackerData::operator new(std::size_t bytes)
{
  // Pool blocks have one fixed size, so a larger request, such as from a bigger derived class, is
  // refused instead of overrunning its block.
  if (bytes > kBlockSize)
    throw std::bad_alloc();
  void* block = RecordPoolHolder::instance().poolMalloc();
  if (block == nullptr)
    throw std::bad_alloc();
  return block;
}

void HeadTrackerData::operator delete(void* block) noexcept
{
  if (block != nullptr)
    RecordPoolHolder::instance().poolFree(block);
}

ov::projgeom::dEuclidean3D HeadTrackerData::predictedw_RT_h(double dt) const
{
  if (w_kalman_state.dim() != kStateDimension)
    Debug::Private::raiseContractFailure("Precondition failure: ", "w_kalman_state.dim()==12",
                                         DEBUG_CODE_LOCATION);
  const ov::vector::dVector& s = w_kalman_state;
  ov::vector::dVector3 angles;
  ov::vector::dVector3 translation;
  for (unsigned k = 0; k < 3; ++k) {
    // An angle of 0.10 with a rate of 0.5 becomes 0.11 for dt = 0.02.
    angles[k] = s[k] + s[6 + k] * dt;
    translation[k] = s[3 + k] + s[9 + k] * dt;
  }
  return ov::projgeom::dEuclidean3D(
      ov::projgeom::ops::toRotationQuaternion(angles, ov::geom::XYZ), translation);
}

} // namespace HeadTrackerPack
