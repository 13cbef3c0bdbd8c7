// Cost of one pose estimate by orthogonal iteration: 50 model points of a
// head-sized cloud and their slightly noisy projections, with the default
// settings, cold (no initial rotation) and warm (last frame's rotation).
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/MonocularPoseEstimator.h"
#include "posekit/numerics/RotationQuaternion.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using ov::matrix::dMatrix3x3;
using ov::vector::dVector2;
using ov::vector::dVector3;

constexpr int kPoints = 50;

struct Scene
{
  std::vector<dVector3> model;
  std::vector<dVector2> image;
  dMatrix3x3 nearRotation;

  Scene()
  {
    const dMatrix3x3 R =
        ov::geom::ops::toRotationMatrix(dVector3(0.12, -0.25, 0.05), ov::geom::XYZ);
    nearRotation = ov::geom::ops::toRotationMatrix(dVector3(0.10, -0.22, 0.05), ov::geom::XYZ);
    const dVector3 t(0.01, -0.015, 0.6);
    for (int i = 0; i < kPoints; ++i) {
      const double a = 0.37 * i, b = 0.91 * i;
      const dVector3 p(0.08 * std::sin(a), 0.1 * std::cos(b), 0.06 * std::sin(a + b));
      model.push_back(p);
      const dVector3 c = R * p + t;
      // A deterministic wobble of about half a pixel at a 600-pixel focal length.
      image.emplace_back(c.x() / c.z() + 8e-4 * std::sin(3.1 * i),
                         c.y() / c.z() + 8e-4 * std::cos(1.7 * i));
    }
  }
};

// Argument 0: cold start; 1: warm start from a rotation near the truth.
void BM_MonocularPose50Points(benchmark::State& state)
{
  ov::initializeFoundation();
  const Scene scene;
  const dMatrix3x3* start = state.range(0) != 0 ? &scene.nearRotation : nullptr;
  ProjGeom::MonocularPoseEstimator estimator;
  ProjGeom::RotationAndTranslation pose;
  for (auto _ : state) {
    estimator.computePose(scene.model, scene.image, pose, start);
    benchmark::DoNotOptimize(pose.second.data());
  }
  if (estimator.iterations() >= estimator.maxIterations())
    state.SkipWithError("the pose estimate did not converge");
  state.counters["iterations"] = estimator.iterations();
}
BENCHMARK(BM_MonocularPose50Points)->ArgName("warm")->Arg(0)->Arg(1);

} // namespace
