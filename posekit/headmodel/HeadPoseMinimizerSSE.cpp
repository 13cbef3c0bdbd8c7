/*
 * Fits a six-parameter head pose by packing tracked features two per block and handing their
 * whitened image errors to a least-squares minimiser. initialize filters the features, writes
 * their targets and weighted factors into the aligned buffer and lists which current residuals to
 * keep. For a trial state, ResidualFunction::f moves the chain, reduces it to a matrix, projects
 * the packed points and writes the residuals, previous features first. Both work on the same
 * buffer, counters and index list, so initialize must finish before the function object is built,
 * and one minimiser cannot run two fits at once.
 */
#include "posekit/headmodel/HeadPoseMinimizerSSE.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/headmodel/detail/ResidualLanes.h"
#include "posekit/image/legacy/VideoLegacySupport.h"
#include "posekit/numerics/LeastSquaresFunction.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace HeadTrackerPack {

namespace {

// Buffer layout, in doubles. Previous features: blocks of 8 rows (X, Y, Z,
// target u, target v, a, b, c) of two lanes. Current features: blocks of 13
// rows (X, Y, Z, position u, v, a1, b1, c1, motion target u, v, a2, b2, c2).
// Scratch: four residuals per current feature.
constexpr std::size_t previousBlock = 16;
constexpr std::size_t currentBlock = 26;
constexpr std::size_t previousOffset = 0;
// 512 features fill 256 blocks: 256 * 16 * 8 = 32768 bytes for the previous ones, then 256 * 26 *
// 8 = 53248 for the current ones, which puts the scratch area at 86016. Its 4 * 512 doubles end
// exactly at bufferBytes (102400), so changing a block size or maxFeatures means moving these
// offsets too.
constexpr std::size_t currentOffset = 32768 / sizeof(double);
constexpr std::size_t scratchOffset = 86016 / sizeof(double);

// Lane `lane` of row `row` of a block.
inline double& at(double* block, int row, unsigned lane)
{
  // The two features of a block lie side by side in each row: row 3, lane 1 is element 7, and one
  // aligned load fetches a row for both.
  return block[2 * row + lane];
}

void putPoint(double* block, unsigned lane, const TrackedFeature& f)
{
  for (int i = 0; i < 3; ++i)
    at(block, i, lane) = f.position[static_cast<unsigned>(i)];
}

// Scaling the factor by s scales the residuals by s and their squares by s * s, so callers pass
// the square roots of the weights.
void putFactor(double* block, int row, unsigned lane, std::array<double, 3> W, double s)
{
  for (int i = 0; i < 3; ++i)
    at(block, row + i, lane) = W[static_cast<std::size_t>(i)] * s;
}

void matrixLanes(const HeadPoseMinimizer::Chain& chain, __m128d* m)
{
  const ov::matrix::dMatrix3x4 P = VideoLegacySupport::u_P_w(chain).P();
  for (unsigned i = 0; i < 12; ++i)
    m[i] = _mm_set1_pd(P.data()[i]);
}

// The whitened residuals of the errors target - projection of the block's
// two features; `rows` is the first row of the target and factor.
inline void blockResiduals(const double* block, int rows, __m128d u, __m128d v, __m128d& r0,
                           __m128d& r1)
{
  const __m128d du = _mm_sub_pd(_mm_load_pd(block + 2 * rows), u);
  const __m128d dv = _mm_sub_pd(_mm_load_pd(block + 2 * rows + 2), v);
  detail::whitenLanes(_mm_load_pd(block + 2 * rows + 4), _mm_load_pd(block + 2 * rows + 6),
                      _mm_load_pd(block + 2 * rows + 8), du, dv, r0, r1);
}

inline void projectBlock(const __m128d* m, const double* block, __m128d& u, __m128d& v)
{
  detail::projectLanes(m, _mm_load_pd(block), _mm_load_pd(block + 2), _mm_load_pd(block + 4), u, v);
}

} // namespace

// Takes its residual count from owner.m at construction and keeps a reference to the owner, which
// must outlive it.
class HeadPoseMinimizerSSE::ResidualFunction final
    : public ov::optimization::LeastSquaresFunction<double>
{
public:
  ResidualFunction(HeadPoseMinimizerSSE& owner, int cost_function_type, double k)
      : LeastSquaresFunction<double>(6, owner.m), _owner(owner), _cost(cost_function_type), _k(k)
  {
  }

  void f(const double* x, double* r) override
  {
    if (_cost != LEAST_SQUARES && _cost != HUBER)
      throw Debug::FatalProgramError("Fatal Error", "Cost function type not supported",
                                     DEBUG_CODE_LOCATION);
    const std::vector<double> state(x, x + 6);
    double* const buffer = _owner._buffer.get();
    __m128d m[12];
    // With no previous features the chain is not moved back at all, and the current residuals
    // start at r[0].
    if (_owner._numPrevious > 0) {
      matrixLanes(_owner.movedChain(state, -_owner.elapsed_time1), m);
      for (unsigned j = 0; j < _owner._numPrevious; j += 2) {
        const double* block = buffer + previousOffset + previousBlock * (j / 2);
        __m128d u, v, r0, r1;
        projectBlock(m, block, u, v);
        blockResiduals(block, 3, u, v, r0, r1);
        // r0 and r1 each hold one component for both features; unpacking regroups them per
        // feature. With an odd count the last block's upper lane is empty and must be dropped: for
        // three features it would land in r[6] and r[7], beyond the six previous residuals.
        _mm_storeu_pd(r + 2 * j, _mm_unpacklo_pd(r0, r1));
        if (j + 1 < _owner._numPrevious)
          _mm_storeu_pd(r + 2 * j + 2, _mm_unpackhi_pd(r0, r1));
      }
    }
    matrixLanes(_owner.movedChain(state, _owner.elapsed_time2), m);
    double* const scratch = buffer + scratchOffset;
    for (unsigned j = 0; j < _owner._numCurrent; j += 2) {
      const double* block = buffer + currentOffset + currentBlock * (j / 2);
      __m128d u, v, r0, r1, r2, r3;
      projectBlock(m, block, u, v);
      blockResiduals(block, 3, u, v, r0, r1);
      // Rows 8 to 12 hold the motion target and its factor; the same projection serves both errors
      // of a feature.
      blockResiduals(block, 8, u, v, r2, r3);
      double* s = scratch + 4 * j;
      _mm_store_pd(s, _mm_unpacklo_pd(r0, r1));
      _mm_store_pd(s + 2, _mm_unpacklo_pd(r2, r3));
      _mm_store_pd(s + 4, _mm_unpackhi_pd(r0, r1));
      _mm_store_pd(s + 6, _mm_unpackhi_pd(r2, r3));
    }
    double* out = r + _owner._previousResiduals;
    // The index list closes the gaps: it leaves out motion residuals of features without a
    // positive motion score and the unused lane of an odd count, so exactly m values end up in r.
    for (int i : _owner._index)
      *out++ = scratch[i];
    if (_cost == HUBER) {
      const __m128d k = _mm_set1_pd(_k);
      const unsigned n = numberOfResiduals();
      unsigned i = 0;
      for (; i + 1 < n; i += 2)
        _mm_storeu_pd(r + i, detail::huberResidualLanes(_mm_loadu_pd(r + i), k));
      if (i < n)
        r[i] = detail::huberResidual(r[i], _k);
    }
  }

private:
  HeadPoseMinimizerSSE& _owner;
  int _cost;
  double _k;
};

// The buffer comes from std::aligned_alloc, so it has to go back through std::free; the default
// delete[] would not match.
void HeadPoseMinimizerSSE::FreeBuffer::operator()(double* p) const noexcept
{
  std::free(p);
}

// std::aligned_alloc wants a size that is a multiple of the alignment; 102400 is 3200 * 32.
HeadPoseMinimizerSSE::HeadPoseMinimizerSSE()
    : _buffer(static_cast<double*>(std::aligned_alloc(32, bufferBytes)))
{
  if (!_buffer)
    throw std::bad_alloc();
  std::memset(_buffer.get(), 0, bufferBytes);
  _index.reserve(4 * maxFeatures);
}

HeadPoseMinimizerSSE::~HeadPoseMinimizerSSE() = default;

void HeadPoseMinimizerSSE::initialize(const Chain& itc_h1, const std::vector<TrackedFeature>& previous,
                                      double elapsed_time1, const std::vector<TrackedFeature>& current,
                                      double elapsed_time2, double w, double motion01_dampening)
{
  // Tested before anything changes, and on the full list sizes: 513 features are refused even if
  // many of them would be skipped below as outliers.
  if (previous.size() > maxFeatures || current.size() > maxFeatures)
    throw ov::exception::NotImplementedException(
        ov::string::String("Maximum number of feature reached"), OV_SOURCE_LOCATION());
  DEBUG_PRECONDITION(motion01_dampening>=0);
  // Clears values of an earlier fit, so the spare lane of an odd count holds zeros and not an old
  // feature.
  std::memset(_buffer.get(), 0, bufferBytes);
  // The parameters hide the inherited fields of the same names, hence the explicit this.
  this->itc_h1 = itc_h1;
  this->elapsed_time1 = elapsed_time1;
  this->elapsed_time2 = elapsed_time2;
  m = 0;
  _numPrevious = _numCurrent = 0;
  _previousResiduals = _currentKernelResiduals = _positionResiduals = 0;
  _index.clear();
  // The squares of alpha and beta add up to 1, so w shares the weight between position and motion.
  // For w = 0.25 and a dampening of 4, beta is 0.5 and gamma is 2 * 0.5 = 1.
  const double alpha = std::sqrt(1.0 - w), beta = std::sqrt(w);
  const double gamma = std::sqrt(motion01_dampening) * std::sqrt(w);

  for (const TrackedFeature& f : previous) {
    // The negated comparison also skips a NaN score. A previous feature supplies a motion error
    // and nothing else, so without motion it has no use here.
    if (!f.inlier || !(f.motion_score > 0.0f))
      continue;
    double* block = _buffer.get() + previousOffset + previousBlock * (_numPrevious / 2);
    const unsigned lane = _numPrevious % 2;
    putPoint(block, lane, f);
    const auto p0 = itc_h1.l_from_w(ov::vector::dVector3(f.position[0], f.position[1], f.position[2]));
    // The target lies one motion step back from the point's projection under itc_h1: a projection
    // at (100, 50) with motion (3, -1) gives (97, 51). Current features add the motion instead,
    // giving (103, 49).
    at(block, 3, lane) = p0[0] - f.motion[0];
    at(block, 4, lane) = p0[1] - f.motion[1];
    putFactor(block, 5, lane, whiteningFactor(f.motion_covariance), gamma);
    ++_numPrevious;
    _previousResiduals += 2;
    m += 2;
  }

  for (const TrackedFeature& f : current) {
    if (!f.inlier)
      continue;
    double* block = _buffer.get() + currentOffset + currentBlock * (_numCurrent / 2);
    const unsigned lane = _numCurrent % 2;
    putPoint(block, lane, f);
    const auto p0 = itc_h1.l_from_w(ov::vector::dVector3(f.position[0], f.position[1], f.position[2]));
    at(block, 3, lane) = f.located[0];
    at(block, 4, lane) = f.located[1];
    putFactor(block, 5, lane, whiteningFactor(f.location_covariance), alpha);
    at(block, 8, lane) = p0[0] + f.motion[0];
    at(block, 9, lane) = p0[1] + f.motion[1];
    putFactor(block, 10, lane, whiteningFactor(f.motion_covariance), beta);
    // Must match the scratch order in f, four slots per feature: the third packed feature starts
    // at 8 and lists 8 and 9 for position, plus 10 and 11 if it has motion.
    const int first = static_cast<int>(4 * _numCurrent);
    _index.push_back(first);
    _index.push_back(first + 1);
    m += 2;
    if (f.motion_score > 0.0f) {
      _index.push_back(first + 2);
      _index.push_back(first + 3);
      m += 2;
    }
    ++_numCurrent;
    _currentKernelResiduals += 4;
    _positionResiduals += 2;
  }
}

double HeadPoseMinimizerSSE::computePose(const Chain& itc_h1, const std::vector<TrackedFeature>& previous,
                                         double elapsed_time1, const std::vector<TrackedFeature>& current,
                                         double elapsed_time2, int minimizer_type,
                                         int cost_function_type, double k, double w,
                                         double motion01_dampening, std::vector<double>& state)
{
  DEBUG_PRECONDITION(itc_h1.isLinear());
  DEBUG_PRECONDITION(elapsed_time2>0);
  initialize(itc_h1, previous, elapsed_time1, current, elapsed_time2, w, motion01_dampening);
  // Position residuals alone are counted here; motion residuals, however many, do not help a fit
  // past this test.
  if (!enoughResiduals(_positionResiduals, state))
    return noPose;
  ResidualFunction function(*this, cost_function_type, k);
  return minimise(function, minimizer_type, state, DEBUG_CODE_LOCATION);
}

} // namespace HeadTrackerPack
