// The pose search's per-frame costs on one core: the closest of 100 stored poses, with
// each closest-pose computer, and the evaluation of one head pose hypothesis on a 640 × 480
// frame of the synthetic textured head (face about 120 pixels across, evaluated at level 2),
// drawn by Mesa's software rasteriser (run with LIBGL_ALWAYS_SOFTWARE=1).

#include "PinToOneProcessor.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/UserMessage.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headmodel/ClosestPoseComputer.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadPoseEvaluator.h"
#include "posekit/headmodel/SearchStateV2Settings.h"
#include "posekit/headmodel/tests/support/SearchScene.h"
#include "posekit/headmodel/tests/support/SyntheticHeadModel.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/rendering/Renderer_OpenGL_1_1.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using ov::projgeom::dEuclidean3D;
using ov::vector::dVector3;

dEuclidean3D pose(int k)
{
  const double a = 0.01 * k;
  return dEuclidean3D(dEuclidean3D::Quaternion(std::cos(a), std::sin(a) * 0.6, std::sin(a) * 0.8, 0.0),
                      dVector3(0.001 * k, -0.0005 * k, 0.6 + 0.002 * k));
}

void BM_ClosestPose(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  ov::initializeFoundation();
  auto computer = HeadTrackerPack::ClosestPoseComputer::create(100, state.range(0) == 0);
  computer->setRefPoints({dVector3(-0.04, 0.03, 0.01), dVector3(0.04, 0.03, 0.01),
                          dVector3(-0.02, -0.04, 0.02), dVector3(0.02, -0.04, 0.02),
                          dVector3(0.0, 0.0, 0.05), dVector3(-0.06, 0.0, -0.03),
                          dVector3(0.06, 0.0, -0.03), dVector3(0.0, 0.08, -0.02)});
  for (int k = 0; k < 100; ++k)
    computer->addPose(pose(k));
  const dEuclidean3D query = pose(37);
  double distance = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(computer->closestPose(query, distance));
    benchmark::DoNotOptimize(distance);
  }
}
// 0: the scalar computer, 1: the SSE one.
BENCHMARK(BM_ClosestPose)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_EvaluateHeadPoseHypothesis(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  ov::initializeFoundation();
  Debug::setInteractive(false);
  headmodel_test::installSyntheticHeadModel();
  const auto head = headmodel_test::texturedSearchHead();
  const dEuclidean3D truth = headmodel_test::faceOnPose(0.8, 0.1);
  const auto frame = headmodel_test::renderedSearchFrame(head, truth);
  HeadTrackerPack::HeadPoseEvaluator evaluator(std::make_shared<HeadTrackerPack::SearchStateV2Settings>());
  auto renderer = std::make_shared<RenderPack::Renderer_OpenGL_1_1>();
  renderer->setAutoRegistration(true);
  evaluator.setRenderer(renderer);
  evaluator.setHeadModel(head);
  // A hypothesis near the truth, as the search draws them.
  const dEuclidean3D hypothesis = headmodel_test::faceOnPose(0.82, 0.15);
  dEuclidean3D refined;
  unsigned inliers = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        evaluator.evaluateHeadPoseHypothesis(frame->sourceImage(), hypothesis, refined, inliers));
  }
  state.counters["level"] = evaluator.currentLevel();
  state.counters["features"] = static_cast<double>(evaluator.features().size());
  state.counters["inliers"] = inliers;
}
BENCHMARK(BM_EvaluateHeadPoseHypothesis)->Unit(benchmark::kMillisecond);

} // namespace
