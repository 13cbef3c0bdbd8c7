#pragma once
// Private to the head tracker: what the frame-to-frame cost functions share.
// The whitening weights of a feature's covariance, its residual record, the
// Huber scaling of a 2-D difference and the aligned feature arrays of the
// vectorised variants.

#include "posekit/headmodel/TrackingFeature.h"
#include "posekit/numerics/Vector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace HeadTrackerPack::detail {

/// The covariances of the located features are scaled by this before they
/// are inverted: a correlation peak's spread is wider than its pixel error.
inline constexpr double covarianceScale = 0.01825;

/// The upper-triangular factor (w0, w1, w2) of the inverse of the scaled
/// covariance, times s; zeros when the covariance is not finite positive
/// definite (a flat correlation peak, or a cleared record's DBL_MAX), so such
/// a measurement has no say.
std::array<double, 3> covarianceWeights(const std::array<double, 3>& covariance, double s);

/// One tracking feature as the cost functions use it; `projection` is filled
/// by the function that knows the chain.
struct FeatureResidualRecord
{
  ov::vector::dVector3 point;
  ov::vector::dVector2 location;
  ov::vector::dVector2 motion;
  float motion_score = 0.0f;
  ov::vector::dVector2 projection;
  std::array<double, 3> location_weights{0.0, 0.0, 0.0};
  std::array<double, 3> motion_weights{0.0, 0.0, 0.0};

  bool hasMotion() const noexcept { return motion_score > 0.0f; }
};

/// The record of a feature, its location weights times s_location and its
/// motion weights times s_motion.
FeatureResidualRecord makeRecord(const TrackingFeature& feature, double s_location, double s_motion);

/// True for the cost function type 1 (Huber), false for 0 (least squares).
/// - requires (fatal): "Cost function type not supported" for any other.
bool huberMode(int costFunctionType);

/// Writes the whitened pair (w0 d0 + w1 d1, w2 d1) of the difference d,
/// Huber-scaled first when huber is set: the squared length of the scaled
/// difference is the Huber cost of its length for the threshold k.
void whitenedPair(const std::array<double, 3>& w, double d0, double d1, bool huber, double k,
                  double* r);

/// A zeroed block of `rows` rows of `stride` doubles, 16-byte aligned.
struct FreeAligned
{
  void operator()(double* p) const noexcept;
};
using AlignedRows = std::unique_ptr<double[], FreeAligned>;
AlignedRows allocateRows(std::size_t rows, std::size_t stride);

/// Stores a record's point into rows x (3 rows), the target u, v and the
/// weights into rows mu (5 rows), element i.
void putPoint(double* x, std::size_t stride, std::size_t i, const ov::vector::dVector3& point);
void putTarget(double* mu, std::size_t stride, std::size_t i, double u, double v,
               const std::array<double, 3>& weights);

} // namespace HeadTrackerPack::detail
