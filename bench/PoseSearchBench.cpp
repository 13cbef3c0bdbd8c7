// The pose search's per-frame costs on one core: the closest of 100 stored poses, with
// each closest-pose computer.

#include "PinToOneProcessor.h"

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headmodel/ClosestPoseComputer.h"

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

} // namespace
