// Location of 50 tracking features (9 × 9 templates, 36 × 36 windows) of a rendering in a
// shifted 320 × 240 camera image, one thread, on one core.

#include "PinToOneProcessor.h"

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headmodel/TrackingFeaturesLocator.h"
#include "posekit/headmodel/TrackingThreadCounts.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace ov::image;
using ov::vector::dVector2;
using ov::vector::dVector3;

// Samples a smooth pattern at (x - dx, y - dy), so the picture moves by (dx, dy): what lies at
// (100, 100) unshifted lies at (103, 98) for the shift (3, -2). The values stay within 128 ± 100,
// so the cast to a byte cannot wrap.
Image<GRAY_8U> texture(const coords::ImageTransformChain& chain, double dx, double dy)
{
  Image<GRAY_8U> image(ov::vector::iVector2(320, 240));
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const double u = x - dx, v = y - dy;
      image.rowPointer(y)[x] = static_cast<std::uint8_t>(
          128 + 60 * std::sin(u / 3.1) * std::cos(v / 4.3) + 40 * std::sin((u + v) / 5.7));
    }
  image.setImageTransformChain(chain);
  return image;
}

void BM_LocateFeatures(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  ov::initializeFoundation();
  // Set outside the locator and before its first use; on one pinned processor, further threads
  // would only compete with each other.
  HeadTrackerPack::omp_threads_feature_locations.setRequested(1);
  const coords::ImageTransformChain chain(coords::LensParameters(300, 300, 160, 120, 0, 0, 320, 240));
  const Image<GRAY_8U> rendered = texture(chain, 0, 0), video = texture(chain, 3, -2);
  auto features = std::make_shared<HeadTrackerPack::TrackingFeatures>();
  // Fifty features on a head about 100 pixels across.
  for (std::uint32_t k = 0; k < 50; ++k) {
    // 37 and 23 share no factor with 100, so the 50 positions differ: k = 3 gives (121, 139).
    // Columns 110 to 209 and rows 70 to 169 keep a 36-pixel window centred there inside the image.
    const dVector2 p(110 + (k * 37) % 100, 70 + (k * 23) % 100);
    const dVector3 d = chain.c_dir_p(p);
    // The pixel's ray is scaled to z = 0.5, so the 3D point and p describe the same place.
    features->features.push_back({k, dVector3(d.x() * 0.5 / d.z(), d.y() * 0.5 / d.z(), 0.5), p});
  }
  HeadTrackerPack::TrackingFeaturesLocator locator;
  std::vector<TrackingFeature> located;
  for (auto _ : state) {
    locator.computeFeatureLocations(rendered, video, 0, features, {9, 9}, {36, 36},
                                    ov::projgeom::dEuclidean3D(), located);
    benchmark::DoNotOptimize(located.data());
  }
}
BENCHMARK(BM_LocateFeatures)->Unit(benchmark::kMicrosecond);

} // namespace
