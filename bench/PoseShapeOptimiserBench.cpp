// The level-1 pose and shape optimisers on one synthetic face: nine landmarks with one to
// three candidates each, as the landmark cascades give them, on one core.

#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/facefeatures/LSQPoseShapeOptimiser.h"
#include "posekit/facefeatures/SamplingPoseShapeOptimiser.h"
#include "posekit/facefeatures/detail/SamplingSearch.h"
#include "posekit/facefeatures/tests/LandmarkScene.h"
#include "posekit/foundation/FoundationStartup.h"

#include <benchmark/benchmark.h>

namespace {

using namespace ov_ks_fsv2::facialfeaturedetector;
using namespace posekit::test;

// Five coefficients, the same number that the fits below allocate for their results.
const std::vector<double> kShape{0.4, -0.3, 0.2, 0.0, 0.1};

struct Scene
{
  // Members are initialised in the order of their declaration, so this one runs the foundation's
  // startup before the chain and the pose are built. The comma expression drops the call's result
  // and stores true.
  bool started = (ov::initializeFoundation(), true);
  ov::image::coords::ImageTransformChain chain = sceneCamera();
  ov::projgeom::Euclidean3D<double> pose =
      headPose(0.2, -0.1, 0.1, ov::vector::dVector3(0.02, -0.01, 0.6));
  std::vector<LandmarkDetection> detections;

  Scene()
  {
    detections = exactDetections(kShape, pose, chain);
    // This pass adds the noise to all landmarks together and no decoys; those follow one landmark
    // at a time.
    addNoiseAndDecoys(detections, 0.5, 0, 5);
    // One to three candidates: landmark i gets i % 3 decoys.
    for (std::size_t i = 0; i < detections.size(); ++i) {
      // A list of one lets the helper give this landmark its own decoy count. The noise is 0.0
      // here because it has already been added. Landmark 5, for example, gets 5 % 3 = 2 decoys and
      // so has three candidates.
      std::vector<LandmarkDetection> one{detections[i]};
      addNoiseAndDecoys(one, 0.0, static_cast<int>(i % 3), static_cast<unsigned>(i));
      detections[i] = one[0];
    }
  }
};

void BM_SamplingComputePose(benchmark::State& state)
{
  // One thread is requested before the optimiser is made, to measure the cost on a single core.
  ov_ks_fsv2::omp_threads_pose_shape_optimiser.setRequested(1);
  const Scene scene;
  const SamplingPoseShapeOptimiser optimiser;
  for (auto _ : state) {
    ov::projgeom::Euclidean3D<double> pose;
    benchmark::DoNotOptimize(
        optimiser.computePose(landmarkModel(), kShape, scene.chain, scene.detections, pose));
  }
}
BENCHMARK(BM_SamplingComputePose)->Unit(benchmark::kMicrosecond);

void BM_SamplingComputePoseAndShape(benchmark::State& state)
{
  ov_ks_fsv2::omp_threads_pose_shape_optimiser.setRequested(1);
  const Scene scene;
  const SamplingPoseShapeOptimiser optimiser;
  for (auto _ : state) {
    ov::projgeom::Euclidean3D<double> pose;
    // The coefficients start from zero in each iteration, not from kShape, so no earlier result
    // carries over.
    std::vector<double> coeffs(5, 0.0);
    benchmark::DoNotOptimize(optimiser.computePoseAndShape(landmarkModel(), scene.chain,
                                                           scene.detections, pose, coeffs));
  }
}
BENCHMARK(BM_SamplingComputePoseAndShape)->Unit(benchmark::kMicrosecond);

void BM_SamplingCost(benchmark::State& state)
{
  const Scene scene;
  std::vector<ov::vector::dVector3> h;
  // The shape's points are computed once here, so the loop times only the cost of a single pose
  // against all detections.
  landmarkModel().computeShape(kShape, h);
  for (auto _ : state)
    benchmark::DoNotOptimize(detail::computeCost(scene.pose, scene.chain, h, scene.detections));
}
BENCHMARK(BM_SamplingCost);

void BM_LSQComputePoseAndShape(benchmark::State& state)
{
  const Scene scene;
  const LSQPoseShapeOptimiser optimiser;
  for (auto _ : state) {
    // The pose passed in is the one the scene was generated from, while the coefficients are zero.
    // Both are set again in each iteration, because the call writes its results into them.
    ov::projgeom::Euclidean3D<double> pose = scene.pose;
    std::vector<double> coeffs(5, 0.0);
    benchmark::DoNotOptimize(optimiser.computePoseAndShape(landmarkModel(), scene.chain,
                                                           scene.detections, pose, coeffs));
  }
}
BENCHMARK(BM_LSQComputePoseAndShape)->Unit(benchmark::kMicrosecond);

void BM_LSQMotionTenFrames(benchmark::State& state)
{
  const Scene scene;
  std::vector<FaceFrameResult> records(10);
  for (std::size_t i = 0; i < records.size(); ++i) {
    FaceFrameResult& r = records[i];
    // The frames are 40 ms apart, so the ten records run from 10.00 to 10.36 s.
    r.time = ov::timer::PreciseTimeValue(10.0 + 0.04 * static_cast<double>(i));
    r.transform_chain = scene.chain;
    // All records share the same detections and the same pose, so the sequence shows a face that
    // does not move.
    r.detector_results = scene.detections;
    r.c_Rt_h = r.single_frame_c_Rt_h = scene.pose;
    r.shape_coeffs = kShape;
    r.fit_level = 2;
  }
  // The pointers refer to elements of records, which must not grow or be destroyed while they are
  // in use.
  std::vector<const FaceFrameResult*> pointers;
  for (const FaceFrameResult& r : records)
    pointers.push_back(&r);
  const LSQPoseShapeOptimiser optimiser;
  for (auto _ : state) {
    // Both results start empty in each iteration, so any growth of these vectors is timed as well.
    std::vector<ov::projgeom::Euclidean3D<double>> poses;
    std::vector<double> coeffs;
    benchmark::DoNotOptimize(
        optimiser.computePoseAndShapeMotion(landmarkModel(), pointers, poses, coeffs));
  }
}
BENCHMARK(BM_LSQMotionTenFrames)->Unit(benchmark::kMicrosecond);

} // namespace
