/*
 * Turns tracking features into residual records and whitened pairs, and lays them out for the
 * vectorised kernels. makeRecord derives the weights from a feature's covariances and whitenedPair
 * applies such weights to a difference. allocateRows, putPoint and putTarget build the strided
 * array, in which element i of row k is at k * stride + i.
 */
#include "posekit/headtracker/detail/FeatureResiduals.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/headmodel/HeadPoseMinimizer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace HeadTrackerPack::detail {

std::array<double, 3> covarianceWeights(const std::array<double, 3>& covariance, double s)
{
  std::array<double, 3> w = HeadPoseMinimizer::whiteningFactor(covariance, covarianceScale);
  // Scaling the factor by s scales the squared residual by s * s; a zero factor stays zero.
  for (double& v : w)
    v *= s;
  return w;
}

FeatureResidualRecord makeRecord(const TrackingFeature& feature, double s_location, double s_motion)
{
  FeatureResidualRecord record;
  record.point = ov::vector::dVector3(feature.position[0], feature.position[1], feature.position[2]);
  record.location = ov::vector::dVector2(feature.located[0], feature.located[1]);
  record.motion = ov::vector::dVector2(feature.motion[0], feature.motion[1]);
  record.motion_score = feature.motion_score;
  record.location_weights = covarianceWeights(feature.location_covariance, s_location);
  record.motion_weights = covarianceWeights(feature.motion_covariance, s_motion);
  return record;
}

bool huberMode(int costFunctionType)
{
  if (costFunctionType != 0 && costFunctionType != 1)
    throw Debug::FatalProgramError("Fatal Error", "Cost function type not supported",
                                   DEBUG_CODE_LOCATION);
  return costFunctionType == 1;
}

void whitenedPair(const std::array<double, 3>& w, double d0, double d1, bool huber, double k,
                  double* r)
{
  if (huber) {
    // The scaling of the vectorised Huber kernels, in their operation order.
    const double e2 = d0 * d0 + d1 * d1;
    // The threshold applies to the length before whitening. With k = 1 and d = (3, 4), e2 = 25 and
    // s = sqrt(4.5 / 25), so the scaled squared length is 1 * (5 - 0.5) = 4.5. Up to k it is e2 /
    // 2, which meets the other branch at k * k / 2 and avoids dividing by a zero e2.
    const double s = k * k < e2 ? std::sqrt(k * (std::sqrt(e2) - k / 2.0) / e2) : std::sqrt(0.5);
    d0 *= s;
    d1 *= s;
  }
  r[0] = w[0] * d0 + w[1] * d1;
  r[1] = w[2] * d1;
}

void FreeAligned::operator()(double* p) const noexcept
{
  std::free(p);
}

AlignedRows allocateRows(std::size_t rows, std::size_t stride)
{
  const std::size_t bytes = rows * stride * sizeof(double);
  // The size should be a multiple of the alignment, so rows * stride must be even: 21 rows of 256
  // doubles are 43008 bytes. An even stride also starts each row on a 16-byte boundary.
  AlignedRows block(static_cast<double*>(std::aligned_alloc(16, bytes)));
  if (!block)
    throw std::bad_alloc();
  std::memset(block.get(), 0, bytes);
  return block;
}

void putPoint(double* x, std::size_t stride, std::size_t i, const ov::vector::dVector3& point)
{
  for (std::size_t k = 0; k < 3; ++k)
    x[k * stride + i] = point[static_cast<unsigned>(k)];
}

void putTarget(double* mu, std::size_t stride, std::size_t i, double u, double v,
               const std::array<double, 3>& weights)
{
  mu[i] = u;
  mu[stride + i] = v;
  for (std::size_t k = 0; k < 3; ++k)
    mu[(2 + k) * stride + i] = weights[k];
}

} // namespace HeadTrackerPack::detail
