// Costs of mapping points through an image's transform chain, as trackers do
// per landmark and rectification maps would per pixel: a world point to a
// pixel, and a pixel back to its viewing ray, with and without the lens
// distortion (whose inverse solves a polynomial per point: in closed form
// for k1 alone, through the companion matrix's eigenvalues with k2).
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"

#include <benchmark/benchmark.h>

namespace {

using namespace ov::image::coords;
using ov::vector::dVector2;
using ov::vector::dVector3;

// Distortion 0: none, 1: k1, 2: k1 and k2.
ImageTransformChain cameraChain(int distortion)
{
  const double k1 = distortion >= 1 ? -0.21 : 0.0;
  const double k2 = distortion >= 2 ? 0.045 : 0.0;
  const ov::projgeom::dEuclidean3D pose(ov::projgeom::dRotationQuaternion(0.8, 0.0, 0.6, 0.0),
                                        dVector3(0.02, -0.03, 0.6));
  ImageTransformChain chain(LensParameters(512, 498, 320, 240, 0, k1, k2, 0, 0, 0, 640, 480),
                            toTransform3DParameters(pose));
  chain.appendTransform(HomographyTransform(dVector2(0.5, 0.5), dVector2(-0.25, -0.25)), true);
  return chain;
}

void BM_PixelOfWorldPoint(benchmark::State& state)
{
  ov::initializeFoundation();
  const ImageTransformChain chain = cameraChain(static_cast<int>(state.range(0)));
  dVector3 w(0.05, -0.02, 0.1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(w);
    dVector2 p = chain.p_from_w(w);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_PixelOfWorldPoint)->Arg(0)->Arg(1)->Arg(2);

void BM_RayOfPixel(benchmark::State& state)
{
  ov::initializeFoundation();
  const ImageTransformChain chain = cameraChain(static_cast<int>(state.range(0)));
  dVector2 p(100.5, 60.25);
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    dVector3 d = chain.c_dir_p(p);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_RayOfPixel)->Arg(0)->Arg(1)->Arg(2);

} // namespace
