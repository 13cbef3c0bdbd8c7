// One estimation of the RANSAC head pose estimator V3: 100 samples over 50 located features
// (a fifth of them false matches), one thread, on one core.

#include "PinToOneProcessor.h"

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headmodel/BoostRNG.h"
#include "posekit/headmodel/RansacHeadPoseEstimatorV3.h"
#include "posekit/numerics/CameraMatrix.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using ov::projgeom::dEuclidean3D;
using ov::vector::dVector3;
using ov::vector::fVector2;
using ov::vector::fVector3;

void BM_RansacV3(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  ov::initializeFoundation();
  // One thread for the minimisation goes with the pinning above, so the time doesn't depend on how
  // work is shared out.
  HeadTrackerPack::omp_threads_ransac_minimise.setRequested(1);
  ov::matrix::dMatrix3x3 K, R;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) {
      K(i, j) = 0.0;
      R(i, j) = i == j ? 1.0 : 0.0;
    }
  // Focal length 300 pixels and centre (160, 120). The projection into f.located below repeats
  // these numbers, so change both together.
  K(0, 0) = K(1, 1) = 300.0;
  K(0, 2) = 160.0;
  K(1, 2) = 120.0;
  K(2, 2) = 1.0;
  ov::projgeom::CameraMatrix camera(K, R, dVector3(0.0, 0.0, 0.0));
  camera.invertK();
  // The squares of the four components sum to 0.9954, so they must be normalised to give a
  // rotation.
  const dEuclidean3D truth(ov::projgeom::RotationQuaternion<double>(
                               0.98, 0.1, -0.15, 0.05, ov::projgeom::normalizeComponents),
                           dVector3(0.02, -0.01, 0.55));
  std::vector<TrackingFeature> features;
  // Each point lies within 0.14 of the model origin and the pose moves it 0.55 forward, so w.z()
  // stays above 0.4 and the division never meets zero.
  for (int k = 0; k < 50; ++k) {
    const fVector3 X(0.08f * std::sin(1.3f * k), 0.1f * std::cos(0.7f * k + 0.4f),
                     0.04f * std::sin(2.1f * k + 1.0f));
    const dVector3 w = truth.transformPoint(dVector3(X.x(), X.y(), X.z()));
    TrackingFeature f(k, fVector2(0, 0), fVector2(0, 0), X);
    f.located = fVector2(static_cast<float>(160.0 + 300.0 * w.x() / w.z()),
                         static_cast<float>(120.0 + 300.0 * w.y() / w.z()));
    // k = 0, 5, ..., 45 gives ten outliers, all moved by the same offset of about 46 pixels.
    if (k % 5 == 0)
      f.located += fVector2(35.0f, -30.0f);
    f.location_score = 0.9f;
    features.push_back(f);
  }
  // Seeded once, before the loop, so the generator is not reset between iterations.
  HeadTrackerPack::BoostRNG::instance().seed(1);
  HeadTrackerPack::RansacHeadPoseEstimatorV3::Settings settings;
  settings.maxSamples = 100;
  for (auto _ : state) {
    HeadTrackerPack::RansacHeadPoseEstimatorV3 estimator(settings);
    benchmark::DoNotOptimize(estimator.estimate(camera, features));
  }
}
BENCHMARK(BM_RansacV3)->Unit(benchmark::kMicrosecond);

} // namespace
