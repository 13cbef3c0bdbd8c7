#pragma once
// HeadTrackerPack::CVFPFunction: the constant-velocity cost of one frame. Its
// six parameters are the head's velocity over one frame interval: the rates
// of the Euler angles about x, y and z (rad/s) and the translation rate (m/s),
// in the head's own frame. From the chain at the last estimated pose it
// compares
// - where each feature was located in the current frame with where its model
//   point lies after moving one frame interval at that velocity;
// - for a feature with a measured motion, that same position with its
//   position at the last pose moved by the measured motion;
// - for a previous frame's feature with a measured motion, its position one
//   interval backwards with its position at the last pose moved back by it.
// Each 2-D difference is Huber-scaled in Huber mode, then whitened with its
// covariance. The residual vector holds the previous pairs, then the current
// location pairs, then the current motion pairs.
//
// CVFPFunctionNoSSE maps each point through the chain's full mapping;
// CVFPFunctionSSE<double, 256> holds up to 256 features per list in aligned
// arrays and projects with the chain's linear camera matrix only (no lens
// distortion). The two agree on a chain without distortion and 2-D transform.
//
// Reentrant: one instance belongs to one thread; `initialize` once per frame,
// `f` many times.

#include "posekit/headmodel/TrackingFeature.h"
#include "posekit/headtracker/detail/FeatureResiduals.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/RobustLeastSquaresFunction.h"

#include <cstddef>
#include <vector>

namespace HeadTrackerPack {

template <typename T> class CVFPFunction : public ov::optimization::proto::RobustLeastSquaresFunction<T>
{
public:
  using Chain = ov::image::coords::ImageTransformChain;

  CVFPFunction();
  ~CVFPFunction() override;

  /// Builds the residual records and the residual count from the chain at
  /// the last pose, the previous frame's features (time step dt_prev back)
  /// and the current ones (dt_cur forward). Only located features (`inlier`)
  /// enter; previous ones only with a motion (motion_score > 0).
  /// position_motion_balance weighs the motion terms against the location
  /// terms, motion01_dampening the previous terms.
  /// - requires (fatal): "motion01_dampening>=0".
  virtual void initialize(const Chain& chain, const std::vector<TrackingFeature>& previous,
                          double dt_prev, const std::vector<TrackingFeature>& current,
                          double dt_cur, double position_motion_balance,
                          double motion01_dampening) = 0;

  /// The motion of velocity x over time s: the rotation of the Euler angles
  /// x0 s, x1 s, x2 s (x, y, z order), the translation (x3, x4, x5) s.
  static ov::projgeom::dEuclidean3D velocityToPose(const T* x, double s);
  /// The chain at the last pose with the motion of x over s applied first.
  Chain extrapolatedChain(const T* x, double s) const;

  double dtPrev() const noexcept { return dt_prev; }
  double dtCur() const noexcept { return dt_cur; }

protected:
  struct Scales
  {
    double location;
    double motion;
    double previous;
  };
  /// Checks the dampening, stores the chain and the time steps and returns
  /// the scale factors of the three kinds of term.
  Scales prepare(const Chain& chain, double dt_prev, double dt_cur, double balance,
                 double dampening);
  /// True for Huber, false for least squares.
  /// - requires (fatal): "Cost function type not supported" otherwise.
  bool huberMode() const;
  void setResidualCount(std::uint32_t m) { this->setNumberOfResiduals(m); }

  double dt_prev = 0.0;
  double dt_cur = 0.0;
  Chain _chain;
};

/// The scalar variant.
template <typename T> class CVFPFunctionNoSSE final : public CVFPFunction<T>
{
public:
  using typename CVFPFunction<T>::Chain;

  void initialize(const Chain& chain, const std::vector<TrackingFeature>& previous, double dt_prev,
                  const std::vector<TrackingFeature>& current, double dt_cur,
                  double position_motion_balance, double motion01_dampening) override;
  void f(const T* x, T* residuals) override;

private:
  std::vector<detail::FeatureResidualRecord> previous_records;
  std::vector<detail::FeatureResidualRecord> current_records;
};

/// The vectorised variant: at most N features per list.
template <typename T, std::size_t N> class CVFPFunctionSSE final : public CVFPFunction<T>
{
public:
  using typename CVFPFunction<T>::Chain;
  static constexpr std::size_t MAX_NUM_FEATURES = N;

  CVFPFunctionSSE();
  ~CVFPFunctionSSE() override;

  /// - throws: ov::exception::NotImplementedException (999) "Maximum number
  ///   of feature reached" when either list holds more than N records.
  void initialize(const Chain& chain, const std::vector<TrackingFeature>& previous, double dt_prev,
                  const std::vector<TrackingFeature>& current, double dt_cur,
                  double position_motion_balance, double motion01_dampening) override;
  /// - throws: the chain's transform error when its projection is not linear.
  void f(const T* x, T* residuals) override;

private:
  detail::AlignedRows _block;
  std::size_t _numPrevious = 0;
  std::size_t _numCurrent = 0;
  std::vector<std::size_t> _motionIndex;
};

extern template class CVFPFunction<double>;
extern template class CVFPFunctionNoSSE<double>;
extern template class CVFPFunctionSSE<double, 256>;

} // namespace HeadTrackerPack
