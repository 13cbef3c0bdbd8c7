#pragma once
// HeadTrackerPack::HeadPoseMinimizerSSE: the vectorised head pose minimiser.
// Two features per pair of 128-bit lanes; both cost function types. Each
// chain is reduced once per evaluation to its 3 x 4 world-to-image matrix,
// so the chain must be linear (no lens distortion).
//
// One work buffer of 102400 bytes, 32-byte aligned, allocated at
// construction, holds the packed features and the scratch residuals: at most
// 512 previous and 512 current features. See HeadPoseMinimizer.h.

#include "posekit/headmodel/HeadPoseMinimizer.h"

#include <memory>

namespace HeadTrackerPack {

class HeadPoseMinimizerSSE final : public HeadPoseMinimizer
{
public:
  static constexpr std::size_t bufferBytes = 102400;
  static constexpr std::size_t maxFeatures = 512;

  HeadPoseMinimizerSSE();
  ~HeadPoseMinimizerSSE() override;

  /// - requires (fatal): also itc_h1.isLinear(); motion01_dampening >= 0;
  ///   cost_function_type 0 or 1 (checked in the first residual evaluation).
  /// - throws: ov::exception::NotImplementedException (999) "Maximum number
  ///   of feature reached" for more than 512 features in either list.
  double computePose(const Chain& itc_h1, const std::vector<TrackedFeature>& previous,
                     double elapsed_time1, const std::vector<TrackedFeature>& current,
                     double elapsed_time2, int minimizer_type, int cost_function_type, double k,
                     double w, double motion01_dampening, std::vector<double>& state) override;

  unsigned numberOfResiduals() const { return m; }

private:
  class ResidualFunction;
  struct FreeBuffer
  {
    void operator()(double* p) const noexcept;
  };

  void initialize(const Chain& itc_h1, const std::vector<TrackedFeature>& previous,
                  double elapsed_time1, const std::vector<TrackedFeature>& current,
                  double elapsed_time2, double w, double motion01_dampening);

  std::unique_ptr<double[], FreeBuffer> _buffer;
  std::vector<int> _index;
  unsigned _numPrevious = 0; // packed previous features
  unsigned _numCurrent = 0;  // packed current features
  unsigned _previousResiduals = 0;
  unsigned _currentKernelResiduals = 0;
  unsigned _positionResiduals = 0;
};

} // namespace HeadTrackerPack
