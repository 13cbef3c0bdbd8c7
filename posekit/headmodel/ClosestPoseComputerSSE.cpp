/*
 * Finds the nearest stored pose with SSE2, working on one aligned buffer that holds the moved
 * reference points of all poses back to back. Adding or replacing a pose writes its 24 floats in
 * place; a search takes full blocks of four poses through vector code, then the remaining one to
 * three singly. The buffer is owned by the object and is replaced only when the capacity changes.
 */
#include "posekit/headmodel/ClosestPoseComputerSSE.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/AlignedAllocator.h"

#include <emmintrin.h>

#include <cfloat>
#include <cmath>
#include <new>

namespace HeadTrackerPack {

namespace {

// 8 points of 3 floats make 24 floats, or 6 vectors of 4.
constexpr unsigned kVectorsPerPose = ClosestPoseComputer::NUM_REF_POINTS * 3 / 4;

// The buffer takes 96 bytes a pose. Allocation and release both use this formula, so release must
// be given the capacity the buffer was allocated with.
std::size_t bufferBytes(unsigned max_num_poses)
{
  return std::size_t(max_num_poses) * ClosestPoseComputer::NUM_REF_POINTS * 3 * sizeof(float);
}

// Four partial sums of the squared differences of one stored pose and the query.
inline __m128 partialSums(const float* stored, const __m128* query)
{
  __m128 acc = _mm_setzero_ps();
  for (unsigned v = 0; v < kVectorsPerPose; ++v) {
    // A vector straddles points (x0 y0 z0 x1, then y1 z1 x2 y2), which does no harm because only
    // the sum over all 24 squares matters. The aligned load needs stored on a 16-byte boundary; 96
    // bytes a pose keep every pose on one.
    const __m128 d = _mm_sub_ps(_mm_load_ps(stored + 4 * v), query[v]);
    acc = _mm_add_ps(acc, _mm_mul_ps(d, d));
  }
  return acc;
}

inline float horizontalSum(__m128 v)
{
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, v);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

} // namespace

ClosestPoseComputerSSE::ClosestPoseComputerSSE(unsigned max_num_poses)
    : _max_num_poses(max_num_poses), _buffer(allocate(max_num_poses))
{
}

ClosestPoseComputerSSE::~ClosestPoseComputerSSE() { release(_buffer, _max_num_poses); }

float* ClosestPoseComputerSSE::allocate(unsigned max_num_poses)
{
  void* block = ov::memory::AlignedAllocator<16>::instance().allocate(bufferBytes(max_num_poses));
  if (!block)
    throw std::bad_alloc();
  return static_cast<float*>(block);
}

void ClosestPoseComputerSSE::release(float* buffer, unsigned max_num_poses) noexcept
{
  ov::memory::AlignedAllocator<16>::instance().deallocate(bufferBytes(max_num_poses), buffer);
}

void ClosestPoseComputerSSE::setMaxNumPoses(unsigned max_num_poses)
{
  if (max_num_poses == _max_num_poses)
    return;
  // The new buffer is obtained before the old one is released, so a failed allocation throws with
  // the old buffer, capacity and poses intact.
  float* buffer = allocate(max_num_poses);
  release(_buffer, _max_num_poses);
  _buffer = buffer;
  _max_num_poses = max_num_poses;
  _num_poses = 0;
}

bool ClosestPoseComputerSSE::addPose(const ov::projgeom::dEuclidean3D& pose)
{
  DEBUG_PRECONDITION(!hRefPoints().empty());
  if (_num_poses >= _max_num_poses)
    return false;
  // The floats are written before the count goes up, so the count covers only filled slots.
  transformRefPoints(pose, _buffer + std::size_t(_num_poses) * kFloatsPerPose);
  ++_num_poses;
  return true;
}

void ClosestPoseComputerSSE::setPose(unsigned index, const ov::projgeom::dEuclidean3D& pose)
{
  DEBUG_PRECONDITION(index<_num_poses);
  transformRefPoints(pose, _buffer + std::size_t(index) * kFloatsPerPose);
}

unsigned ClosestPoseComputerSSE::closestPose(const ov::projgeom::dEuclidean3D& pose,
                                             double& distance) const
{
  DEBUG_PRECONDITION(_num_poses>0);
  // The aligned loads below require this alignment.
  alignas(16) float q[kFloatsPerPose];
  transformRefPoints(pose, q);
  __m128 query[kVectorsPerPose];
  for (unsigned v = 0; v < kVectorsPerPose; ++v)
    query[v] = _mm_load_ps(q + 4 * v);

  // Full blocks of four: the totals land in the lane order 4m, 4m + 2, 4m + 1, 4m + 3,
  // and a lane takes a new total only when it is strictly smaller.
  __m128 best = _mm_set1_ps(FLT_MAX);
  __m128i best_index = _mm_setzero_si128();
  // Each lane carries the pose number it stands for; after block m the four numbers grow by 4, so
  // block 1 holds 4, 6, 5, 7.
  __m128i index = _mm_setr_epi32(0, 2, 1, 3);
  const __m128i four = _mm_set1_epi32(4);
  const unsigned blocks = _num_poses / 4;
  for (unsigned m = 0; m < blocks; ++m) {
    const float* block = _buffer + std::size_t(m) * 4 * kFloatsPerPose;
    const __m128 a = partialSums(block, query);
    const __m128 b = partialSums(block + kFloatsPerPose, query);
    const __m128 c = partialSums(block + 2 * kFloatsPerPose, query);
    const __m128 d = partialSums(block + 3 * kFloatsPerPose, query);
    // Adds across the vectors without a horizontal add. Interleaving a and b gives a0 b0 a1 b1 and
    // a2 b2 a3 b3, whose sum is a0+a2, b0+b2, a1+a3, b1+b3. The same step on ab and cd completes
    // the sums in the order a, c, b, d, which is why index starts as 0, 2, 1, 3.
    const __m128 ab = _mm_add_ps(_mm_unpacklo_ps(a, b), _mm_unpackhi_ps(a, b));
    const __m128 cd = _mm_add_ps(_mm_unpacklo_ps(c, d), _mm_unpackhi_ps(c, d));
    const __m128 total = _mm_add_ps(_mm_unpacklo_ps(ab, cd), _mm_unpackhi_ps(ab, cd));
    const __m128 smaller = _mm_cmplt_ps(total, best);
    // The comparison yields all ones or all zeros in a lane, so and, and-not and or select the new
    // or the old value without a branch. The same mask selects the index, which keeps each total
    // paired with its pose.
    best = _mm_or_ps(_mm_and_ps(smaller, total), _mm_andnot_ps(smaller, best));
    const __m128i take = _mm_castps_si128(smaller);
    best_index = _mm_or_si128(_mm_and_si128(take, index), _mm_andnot_si128(take, best_index));
    index = _mm_add_epi32(index, four);
  }

  alignas(16) float lane_best[4];
  alignas(16) std::int32_t lane_index[4];
  _mm_store_ps(lane_best, best);
  _mm_store_si128(reinterpret_cast<__m128i*>(lane_index), best_index);
  float result = lane_best[0];
  unsigned result_index = static_cast<unsigned>(lane_index[0]);
  // Between lanes with equal totals the lower lane wins. With fewer than four poses no block ran,
  // all lanes still hold FLT_MAX, and the loop after this one decides.
  for (unsigned lane = 1; lane < 4; ++lane)
    if (lane_best[lane] < result) {
      result = lane_best[lane];
      result_index = static_cast<unsigned>(lane_index[lane]);
    }

  // Ten poses make two blocks, leaving poses 8 and 9 for this loop.
  for (unsigned k = blocks * 4; k < _num_poses; ++k) {
    const float s = horizontalSum(partialSums(_buffer + std::size_t(k) * kFloatsPerPose, query));
    if (s < result) {
      result = s;
      result_index = k;
    }
  }
  distance = std::sqrt(result / static_cast<float>(NUM_REF_POINTS));
  return result_index;
}

double ClosestPoseComputerSSE::distance(unsigned pose_index,
                                        const ov::projgeom::dEuclidean3D& pose) const
{
  DEBUG_PRECONDITION(pose_index<_num_poses);
  float q[kFloatsPerPose];
  transformRefPoints(pose, q);
  const float* stored = _buffer + std::size_t(pose_index) * kFloatsPerPose;
  // Sums the floats one after another, while closestPose adds by lanes, so the two distances for
  // the same pose may differ in the last bits.
  float s = 0.0f;
  for (unsigned i = 0; i < kFloatsPerPose; ++i) {
    const float d = stored[i] - q[i];
    s += d * d;
  }
  return std::sqrt(s / static_cast<float>(NUM_REF_POINTS));
}

} // namespace HeadTrackerPack
