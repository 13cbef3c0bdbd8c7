#pragma once
// FaceTrackerPack::MouthMinimizer: refines the contour fitter's mouth with the motion of the
// outer lip points over the last two frame steps. The mouth is taken to change at a constant
// rate over three frames: the previous frame's mouth is the reference, frame t-2 saw the
// reference minus a change and frame t sees the reference plus the same change. The change
// (three PCA coefficients and a head-frame offset x, y in metres) is fitted by robust
// Levenberg-Marquardt to the tracked point motions and to the contour fitter's estimate, then
// clamped so that the refined mouth stays within fixed coefficient and offset bounds.
//
// Nothing carries over between frames: every computeShape overwrites the poses, the chain, the
// reference mouth and the feature records. Bound to the mouth processor's thread.

#include "posekit/headmodel/MouthV2.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/RobustLeastSquares.h"
#include "posekit/numerics/Vector.h"

#include <memory>
#include <vector>

namespace FaceTrackerPack {

class MouthMinimizer : public NumericPack::RobustLeastSquaresInterface
{
public:
  using ShapeModel = HeadModelPack::MouthV2::ShapeModel;
  using Pose = ov::projgeom::Euclidean3D<double>;
  using Chain = ov::image::coords::ImageTransformChain;
  using dVector2 = ov::vector::dVector2;
  using dVector3 = ov::vector::dVector3;

  /// One used lip point. Older step: the previous mouth's point at the pose of t-1 in both
  /// position fields. Newer step: the contour fitter's point at the pose of t as expected
  /// position, the previous mouth's point at the pose of t-1 as reference.
  struct FeatureRecord
  {
    dVector2 expected;
    dVector2 motion;
    float validity = 0.0f;
    dVector2 reference;
    int index = 0;
  };

  /// The return value of computeShape when there were too few residuals to fit.
  static constexpr double kNoFit = 1.7976931348623157e308;

  explicit MouthMinimizer(std::shared_ptr<const ShapeModel> shape_model);

  /// Fits the change and builds the refined mouth into result. A feature track is the image
  /// motion x, y of one outer lip point over the step (pixels) and a validity; above 0 marks
  /// it usable. With fewer than 24 residuals the result is the contour fitter's mouth and the
  /// return value kNoFit; otherwise the final RMS error of the fit. max_iterations bounds the
  /// minimiser's iterations (each costs at most 6 residual evaluations).
  /// - throws Debug::Error<MouthMinimizer> titled "MouthMinimizer" with the text of any
  ///   std::exception raised inside, the preconditions "feature_tracks1.size() ==
  ///   MouthV2::numOuterPoints() || feature_tracks1.empty()" and "feature_tracks2.size() ==
  ///   MouthV2::numOuterPoints()" and the cost-type errors included.
  double computeShape(const Chain& chain, const Pose& pose_t0, const Pose& pose_t1, const Pose& pose_t2,
                      const std::vector<dVector3>& feature_tracks1, const std::vector<dVector3>& feature_tracks2,
                      const HeadModelPack::MouthV2& previous_mouth, const HeadModelPack::MouthV2& estimated_mouth,
                      int cost_function_type, double robust_threshold, int max_iterations,
                      HeadModelPack::MouthV2& result);

  /// The mouth of coefficients c + dc (through the shape model and the mouth's own transform and
  /// surface) with head offset o + d_o; score and PCA offset of the mouth stay.
  /// - requires (fatal): "pca_coeffs.size() == pca_coeffs_diff.size()".
  void buildMouth(const std::vector<double>& pca_coeffs, const dVector2& offset,
                  const std::vector<double>& pca_coeffs_diff, const dVector2& offset_diff,
                  HeadModelPack::MouthV2& mouth) const;

  std::uint32_t numberOfResiduals() override { return static_cast<std::uint32_t>(_residual_count); }
  /// - fatal: "Condition failure: false" for cost type 0, "Unknown cost function type: " n for
  ///   any type but 1; "h_shape0.size() >= _feature_tracks1.size()", "h_shape2.size() >=
  ///   _feature_tracks2.size()".
  void computeResiduals(double* residuals) override;

  /// sign(r) √ρ(r) with ρ the Huber function of threshold t: r²/2 up to t, t(|r| − t/2) beyond.
  static double robust(double r, double t);

  const std::vector<FeatureRecord>& featureTracks1() const noexcept { return _feature_tracks1; }
  const std::vector<FeatureRecord>& featureTracks2() const noexcept { return _feature_tracks2; }
  int residualCount() const noexcept { return _residual_count; }
  const std::vector<double>& upperCoefficientBounds() const noexcept { return _upper_coeff_bounds; }
  const std::vector<double>& lowerCoefficientBounds() const noexcept { return _lower_coeff_bounds; }

private:
  double fit(const Chain& chain, const Pose& pose_t0, const Pose& pose_t1, const Pose& pose_t2,
             const std::vector<dVector3>& feature_tracks1, const std::vector<dVector3>& feature_tracks2,
             const HeadModelPack::MouthV2& previous_mouth, const HeadModelPack::MouthV2& estimated_mouth,
             int cost_function_type, double robust_threshold, int max_iterations, HeadModelPack::MouthV2& result);
  dVector2 pixel(const Pose& pose, const dVector3& h) const;

  std::shared_ptr<const ShapeModel> _shape_model;
  std::vector<FeatureRecord> _feature_tracks1;
  std::vector<FeatureRecord> _feature_tracks2;
  HeadModelPack::MouthV2 _reference_mouth;
  std::vector<double> _upper_coeff_bounds{0.8, 0.5, 0.2};
  std::vector<double> _lower_coeff_bounds{-0.3, -0.25, -0.3};
  dVector2 _upper_offset_bounds{0.01, 0.015};
  dVector2 _lower_offset_bounds{-0.01, -0.02};
  Pose _pose_t0;
  Pose _pose_t1;
  Pose _pose_t2;
  Chain _chain;
  int _residual_count = 0;
  // Scratch of the residual evaluations.
  HeadModelPack::MouthV2 _m_minus;
  HeadModelPack::MouthV2 _m_plus;
  std::vector<dVector3> _h0;
  std::vector<dVector3> _h2;
  mutable std::vector<dVector2> _pca_shape;
  mutable std::vector<dVector3> _h_shape;
};

} // namespace FaceTrackerPack
