// One update of the background estimate at a 320 × 240 level with the head about 100
// pixels across, and its paste into the rendering outside the silhouette, on one core.

#include "PinToOneProcessor.h"

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headmodel/BackgroundEstimator.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"

#include <benchmark/benchmark.h>

namespace {

using namespace ov::image;

// Times repeated calls of one background estimator on a fixed synthetic scene: a patterned video
// frame, a disc as the head's mask and a flat grey rendering. The pose and images are built once,
// and the rendering is not reset between iterations, so each call gets the one the previous call
// left.
void BM_BackgroundUpdate(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  ov::initializeFoundation();
  const ov::vector::iVector2 size(320, 240);
  const coords::ImageTransformChain chain(coords::LensParameters(300, 300, 160, 120, 0, 0, 320, 240));
  Image<GRAY_8U> video(size), mask(size), render(size);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      video.rowPointer(y)[x] = static_cast<std::uint8_t>((x * 7 + y * 3) & 0xFF);
      const int dx = x - 160, dy = y - 120;
      // A disc of radius 50 about the image centre: at y = 120, x = 209 gives 2401 < 2500 and 255,
      // while x = 210 gives 2500 and 0.
      mask.rowPointer(y)[x] = dx * dx + dy * dy < 50 * 50 ? 255 : 0;
      render.rowPointer(y)[x] = 128;
    }
  for (Image<GRAY_8U>* image : {&video, &mask, &render})
    image->setImageTransformChain(chain);
  const ov::projgeom::dEuclidean3D pose(ov::projgeom::RotationQuaternion<double>(),
                                        ov::vector::dVector3(0.0, 0.0, 0.5));
  const ov::geom::iRect2D head(110, 70, 100, 100);
  HeadTrackerPack::BackgroundEstimator estimator;
  // Runs outside the timed loop because the estimator keeps state between calls.
  estimator.renderBackground(0, pose, video, head, pose, mask, render); // the first, blurred one
  for (auto _ : state) {
    estimator.renderBackground(0, pose, video, head, pose, mask, render);
    benchmark::DoNotOptimize(render.rowPointer(0));
  }
}
BENCHMARK(BM_BackgroundUpdate)->Unit(benchmark::kMicrosecond);

} // namespace
