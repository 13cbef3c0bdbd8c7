#pragma once
// HeadTrackerPack::HeadPoseMinimizerNoSSE: the scalar head pose minimiser,
// for any processor. Supports the Huber cost function only; it projects
// through the chains' world-to-lens-image mapping, so chains with a lens
// distortion are accepted. See HeadPoseMinimizer.h.

#include "posekit/headmodel/HeadPoseMinimizer.h"

namespace HeadTrackerPack {

class HeadPoseMinimizerNoSSE final : public HeadPoseMinimizer
{
public:
  HeadPoseMinimizerNoSSE();
  ~HeadPoseMinimizerNoSSE() override;

  /// - requires (fatal): also motion01_dampening >= 0; cost_function_type 1
  ///   (checked in the first residual evaluation).
  double computePose(const Chain& itc_h1, const std::vector<TrackedFeature>& previous,
                     double elapsed_time1, const std::vector<TrackedFeature>& current,
                     double elapsed_time2, int minimizer_type, int cost_function_type, double k,
                     double w, double motion01_dampening, std::vector<double>& state) override;

  /// The number of residuals the last computePose set up.
  unsigned numberOfResiduals() const { return m; }

private:
  class ResidualFunction;
  struct Record
  {
    ov::vector::dVector3 point;
    ov::vector::dVector2 position;
    ov::vector::dVector2 displacement;
    float displacementWeight = 0.0f;
    ov::vector::dVector2 p0;
    std::array<double, 3> positionWhitening{};
    std::array<double, 3> displacementWhitening{};
  };

  void initialize(const Chain& itc_h1, const std::vector<TrackedFeature>& previous,
                  double elapsed_time1, const std::vector<TrackedFeature>& current,
                  double elapsed_time2, double w, double motion01_dampening);
  Record recordOf(const TrackedFeature& feature) const;

  std::vector<Record> _previous;
  std::vector<Record> _current;
  unsigned _positionResiduals = 0;
};

} // namespace HeadTrackerPack
