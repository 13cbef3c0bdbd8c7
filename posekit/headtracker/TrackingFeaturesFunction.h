#pragma once
// HeadTrackerPack::TrackingFeaturesFunction: the residual block of one frame
// in a multi-frame fit. Given the head pose at the frame before (pose A) and
// at this frame (pose B), both head to camera, it compares where the located
// features (`inlier`) were found with their model points at pose B, and the
// image motion the two poses imply with the motion measured for them. The
// location pairs come first, then the motion pairs of the features that have
// a motion (motion_score > 0). Each 2-D difference is Huber-scaled in Huber
// mode, then whitened with its covariance.
//
// A block, not a least-squares function: `f` must never be called.
// TrackingFeaturesFunctionNoSSE maps through the chain's full mapping;
// TrackingFeaturesFunctionSSE<double, 256> projects with the chain's linear
// camera matrix only, at most 256 records.
//
// Reentrant: one instance belongs to one thread.

#include "posekit/headmodel/TrackingFeature.h"
#include "posekit/headtracker/detail/FeatureResiduals.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/RobustLeastSquaresFunction.h"

#include <cstddef>
#include <vector>

namespace HeadTrackerPack {

template <typename T>
class TrackingFeaturesFunction : public ov::optimization::proto::RobustLeastSquaresFunction<T>
{
public:
  using Chain = ov::image::coords::ImageTransformChain;

  TrackingFeaturesFunction();
  ~TrackingFeaturesFunction() override;

  /// - requires (fatal): never called ("TrackingFeaturesFunction<T>::f()
  ///   should never be called").
  void f(const T* x, T* residuals) override;

  /// Builds the records of the frame's located features and the residual
  /// count; position_motion_balance weighs motion against location.
  virtual void initialize(const Chain& chain, const std::vector<TrackingFeature>& features,
                          double position_motion_balance) = 0;
  /// Writes the residuals for pose A and pose B at `residuals` and returns
  /// their number.
  /// - requires (fatal): "Cost function type not supported" for a type other
  ///   than 0 or 1.
  virtual std::uint32_t computeResiduals(const ov::projgeom::dEuclidean3D& poseA,
                                         const ov::projgeom::dEuclidean3D& poseB, T* residuals) = 0;

protected:
  bool huberMode() const;
  void setResidualCount(std::uint32_t m) { this->setNumberOfResiduals(m); }

  Chain _chain;
};

template <typename T> class TrackingFeaturesFunctionNoSSE final : public TrackingFeaturesFunction<T>
{
public:
  using typename TrackingFeaturesFunction<T>::Chain;

  void initialize(const Chain& chain, const std::vector<TrackingFeature>& features,
                  double position_motion_balance) override;
  std::uint32_t computeResiduals(const ov::projgeom::dEuclidean3D& poseA,
                                 const ov::projgeom::dEuclidean3D& poseB, T* residuals) override;

private:
  std::vector<detail::FeatureResidualRecord> _records;
};

template <typename T, std::size_t N>
class TrackingFeaturesFunctionSSE final : public TrackingFeaturesFunction<T>
{
public:
  using typename TrackingFeaturesFunction<T>::Chain;
  static constexpr std::size_t MAX_NUM_FEATURES = N;

  TrackingFeaturesFunctionSSE();
  ~TrackingFeaturesFunctionSSE() override;

  /// - requires (fatal): "tracking_features.size()<=MAX_NUM_FEATURES",
  ///   counting every record, located or not.
  /// - throws: the chain's transform error when its projection is not linear.
  void initialize(const Chain& chain, const std::vector<TrackingFeature>& tracking_features,
                  double position_motion_balance) override;
  std::uint32_t computeResiduals(const ov::projgeom::dEuclidean3D& poseA,
                                 const ov::projgeom::dEuclidean3D& poseB, T* residuals) override;

private:
  ov::matrix::dMatrix3x3 _K;
  detail::AlignedRows _block;
  std::size_t _numFeatures = 0;
  std::uint32_t _locationResiduals = 0;
  std::vector<std::size_t> _motionIndex;
};

extern template class TrackingFeaturesFunction<double>;
extern template class TrackingFeaturesFunctionNoSSE<double>;
extern template class TrackingFeaturesFunctionSSE<double, 256>;

} // namespace HeadTrackerPack
