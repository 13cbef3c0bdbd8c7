// Cost of the head pose minimiser per tracked frame (50 current and 50
// previous features, all with displacements, Huber cost, Levenberg-Marquardt
// from a zero start) and of the residual kernels over 512 points.
#include "posekit/diagnostics/UserMessage.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headmodel/HeadPoseMinimizerNoSSE.h"
#include "posekit/headmodel/HeadPoseMinimizerSSE.h"
#include "posekit/headmodel/ResidualUtils.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/LensParameters.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using HeadTrackerPack::HeadPoseMinimizer;
using Chain = HeadPoseMinimizer::Chain;

struct Frame
{
  Chain chain{ov::image::coords::LensParameters(500.0, 500.0, 320.0, 240.0, 0.0, 0.0, 640, 480),
              ov::geom::Transform3DParameters(std::cos(0.15), 0.0, std::sin(0.15), 0.0, 0.02, -0.01, 0.6)};
  std::vector<TrackedFeature> previous, current;

  Frame()
  {
    const std::vector<double> velocity{0.3, -0.4, 0.2, 0.05, -0.03, 0.08};
    const auto moved = [&](double t) {
      Chain c(chain);
      c.prependTransform3D(
          ov::image::coords::EuclideanTransform3D(HeadPoseMinimizer::transform(velocity, t)), true);
      return c;
    };
    const Chain c0 = moved(-0.1), c2 = moved(0.1);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> xy(-0.08, 0.08), z(-0.04, 0.04);
    std::normal_distribution<double> noise(0.0, 0.5);
    for (int i = 0; i < 50; ++i) {
      TrackedFeature f(i, {}, {}, ov::vector::fVector3(float(xy(rng)), float(xy(rng)), float(z(rng))));
      const ov::vector::dVector3 h(f.position[0], f.position[1], f.position[2]);
      const auto p0 = chain.l_from_w(h), p2 = c2.l_from_w(h), pm = c0.l_from_w(h);
      f.inlier = true;
      f.motion_score = 1.0f;
      TrackedFeature before = f;
      f.located = ov::vector::fVector2(float(p2[0] + noise(rng)), float(p2[1] + noise(rng)));
      f.motion = ov::vector::fVector2(float(p2[0] - p0[0] + noise(rng)), float(p2[1] - p0[1] + noise(rng)));
      before.motion = ov::vector::fVector2(float(p0[0] - pm[0] + noise(rng)), float(p0[1] - pm[1] + noise(rng)));
      current.push_back(f);
      previous.push_back(before);
    }
  }
};

template <class Minimizer> void BM_ComputePose(benchmark::State& state)
{
  ov::initializeFoundation();
  Debug::setInteractive(false);
  const Frame frame;
  Minimizer minimizer;
  for (auto _ : state) {
    std::vector<double> velocity;
    benchmark::DoNotOptimize(minimizer.computePose(frame.chain, frame.previous, 0.1, frame.current, 0.1,
                                                   HeadPoseMinimizer::LEVENBERG_MARQUARDT,
                                                   HeadPoseMinimizer::HUBER, 2.0, 0.5, 1.0, velocity));
  }
}
BENCHMARK_TEMPLATE(BM_ComputePose, HeadTrackerPack::HeadPoseMinimizerSSE)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_ComputePose, HeadTrackerPack::HeadPoseMinimizerNoSSE)->Unit(benchmark::kMicrosecond);

constexpr int points = 512;

struct KernelData
{
  double* pu = static_cast<double*>(std::aligned_alloc(16, 5 * points * sizeof(double)));
  double* mu = static_cast<double*>(std::aligned_alloc(16, 5 * points * sizeof(double)));
  double* r = static_cast<double*>(std::aligned_alloc(16, 2 * points * sizeof(double)));
  KernelData()
  {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> value(0.5, 3.0);
    for (int i = 0; i < 5 * points; ++i) {
      pu[i] = value(rng);
      mu[i] = value(rng);
    }
  }
  ~KernelData()
  {
    std::free(pu);
    std::free(mu);
    std::free(r);
  }
};

namespace RU = HeadTrackerPack::ResidualUtils;

void BM_ComputeProjections(benchmark::State& state)
{
  KernelData d;
  const double P[12] = {500, 0, 320, 0, 0, 500, 240, 0, 0, 0, 1, 0.6};
  for (auto _ : state) {
    RU::computeProjections(P, d.pu, points, points, d.r);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ComputeProjections);

template <int kind> void BM_Residuals(benchmark::State& state)
{
  KernelData d;
  for (auto _ : state) {
    if constexpr (kind == 0)
      RU::computeResiduals(d.pu, d.mu, points, points, d.r);
    else if constexpr (kind == 1)
      RU::computeMotionResiduals(d.pu, d.mu, points, points, d.r);
    else if constexpr (kind == 2)
      RU::computeResidualsHuber(d.pu, d.mu, points, points, 1.0, d.r);
    else
      RU::computeMotionResidualsHuber(d.pu, d.mu, points, points, 1.0, d.r);
    benchmark::ClobberMemory();
  }
}
BENCHMARK_TEMPLATE(BM_Residuals, 0)->Name("BM_ComputeResiduals");
BENCHMARK_TEMPLATE(BM_Residuals, 1)->Name("BM_ComputeMotionResiduals");
BENCHMARK_TEMPLATE(BM_Residuals, 2)->Name("BM_ComputeResidualsHuber");
BENCHMARK_TEMPLATE(BM_Residuals, 3)->Name("BM_ComputeMotionResidualsHuber");

} // namespace
