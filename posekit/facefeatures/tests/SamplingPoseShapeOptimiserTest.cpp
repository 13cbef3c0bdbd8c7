/*
 * Tests the sampling search that finds a head pose, and on request the first shape weight, from
 * landmark candidates in an image. The search lists jobs, each made of one shape and three
 * landmarks, lets the candidates of those landmarks propose poses, and scores a pose by how near
 * the projected model comes to the candidates. The job list and the cost are checked on their own
 * first, then the whole search on landmarks projected from a known pose. The last tests cover
 * refused input and the rule that the thread count must not change the answer.
 */
#include "posekit/facefeatures/SamplingPoseShapeOptimiser.h"
#include "posekit/facefeatures/detail/SamplingSearch.h"

#include "LandmarkScene.h"
#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/facefeatures/FaceModelUtils.h"
#include "posekit/foundation/ParallelFor.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sampling_pose_shape_optimiser_test {

using namespace ov_ks_fsv2::facialfeaturedetector;
using detail::SamplingJob;
using ov::facedetection::test::preconditionFailed;
using ov::facedetection::test::preconditionOf;
using ov::projgeom::Euclidean3D;
using ov::vector::dVector2;
using ov::vector::dVector3;
using namespace posekit::test;

const std::vector<double> kNeutral(5, 0.0);

Euclidean3D<double> truePose()
{
  return headPose(0.25, -0.1, 0.15, dVector3(0.03, -0.02, 0.6));
}

/// Sets the optimiser's team size for one scope.
class ThreadCount
{
public:
  // The old size is read in the initialiser list, before the body overwrites the shared setting,
  // and the destructor puts it back however the scope ends.
  explicit ThreadCount(int n) : _old(ov_ks_fsv2::omp_threads_pose_shape_optimiser.requested())
  {
    ov_ks_fsv2::omp_threads_pose_shape_optimiser.setRequested(n);
  }
  ~ThreadCount() { ov_ks_fsv2::omp_threads_pose_shape_optimiser.setRequested(_old); }

private:
  int _old;
  // However small the test's loops, they run on their whole team.
  ov::thread::EveryLoopShared _shared;
};

TEST(SamplingPoseShapeOptimiser, jobsAreTheTriplesWithOneOrTwoEyeCorners)
{
  const std::vector<std::int32_t>& ids = levelOneIds();
  std::vector<SamplingJob> jobs;
  detail::appendSamplingJobs(0, ids, jobs);
  EXPECT_EQ(jobs.size(), 70u);
  // The capacity counts every triple of the nine landmarks, 9 × 8 × 7 / 6 = 84. The list leaves
  // out the 4 triples of three eye corners and the 10 without one, hence 70.
  EXPECT_EQ(detail::samplingJobCapacity(ids.size(), 1), 84u);
  // Triples come in ascending order, and both 0, 1, 2 and 0, 1, 3 hold three eye corners, so 0, 1,
  // 4 is the first one admitted.
  EXPECT_EQ(jobs.front(), (SamplingJob{0, 0, 1, 4}));
  for (const SamplingJob& job : jobs) {
    ASSERT_TRUE(job.i < job.j && job.j < job.k);
    const int eyes = (job.i < 4) + (job.j < 4) + (job.k < 4);
    EXPECT_TRUE(eyes == 1 || eyes == 2) << job.i << " " << job.j << " " << job.k;
  }
  const auto with = [&](int eyes) {
    return std::count_if(jobs.begin(), jobs.end(), [&](const SamplingJob& j) {
      return (j.i < 4) + (j.j < 4) + (j.k < 4) == eyes;
    });
  };
  // One of 4 eye corners with two of the 5 other landmarks gives 4 × 10 = 40 triples; two corners
  // with one other landmark give 6 × 5 = 30.
  EXPECT_EQ(with(1), 40);
  EXPECT_EQ(with(2), 30);

  // Three shapes: all of shape 0 first, then 1, then 2.
  detail::appendSamplingJobs(1, ids, jobs);
  detail::appendSamplingJobs(2, ids, jobs);
  EXPECT_EQ(jobs.size(), 210u);
  EXPECT_EQ(detail::samplingJobCapacity(ids.size(), 3), 252u);
  EXPECT_TRUE(std::is_sorted(jobs.begin(), jobs.end(), [](const SamplingJob& a, const SamplingJob& b) {
    return a.s < b.s;
  }));
  // Appending keeps the earlier jobs, so shape 1 starts at index 70. Ties between shapes are
  // settled by this order, as the last test relies on.
  EXPECT_EQ(jobs[70], (SamplingJob{1, 0, 1, 4}));

  EXPECT_FALSE(detail::isAdmissibleTriple(0, 1, 2));
  EXPECT_FALSE(detail::isAdmissibleTriple(4, 6, 500));
  EXPECT_TRUE(detail::isAdmissibleTriple(3, 7, 500));
}

TEST(SamplingPoseShapeOptimiser, costIsTheTruncatedNearestCandidateDistance)
{
  const auto chain = sceneCamera();
  const Euclidean3D<double> pose = truePose();
  std::vector<dVector3> h;
  landmarkModel().computeShape(kNeutral, h);
  const auto pixels = projectedLandmarks(kNeutral, pose, chain);
  ov::projgeom::Similarity2D T;
  ov_ks_fsv2::facemodel::facemodelutils::computeNormalisedFaceCoordinatesTransform(h, pose, chain, T);
  // A pixel offset d is s × d normalised units away.
  const double s = T.scale();
  ASSERT_GT(s, 0.0);

  auto detections = exactDetections(kNeutral, pose, chain);
  EXPECT_NEAR(detail::computeCost(pose, chain, h, detections), 0.0, 1e-12);

  // Landmark i gets candidates at i + 1 normalised thousandths (nearest) behind a farther
  // one: every landmark within 0.015 costs its nearest distance.
  double expected = 0.0;
  for (std::size_t i = 0; i < detections.size(); ++i) {
    // d is the wanted normalised distance, so d / s is the offset in pixels. The farther
    // candidate, at 1.4 d, comes first and has the larger leading number, so neither may decide
    // which one counts. Nine landmarks cost 0.001 to 0.009, together 0.045.
    const double d = 0.001 * static_cast<double>(i + 1);
    detections[i].candidates = {{250, pixels[i] + dVector2(0, 1.4 * d / s)},
                                {200, pixels[i] + dVector2(d / s, 0)}};
    expected += d;
  }
  EXPECT_NEAR(detail::computeCost(pose, chain, h, detections), expected, 1e-9);

  // Landmark 2: no candidate, landmark 4: its only near candidate is the seventh, landmark 7:
  // its nearest lies exactly 0.015 away. Each adds exactly 0.015.
  const auto far = [&](std::size_t i, double k) {
    return LandmarkCandidate{150, pixels[i] + dVector2(0, (0.02 + 0.001 * k) / s)};
  };
  expected = 0.0;
  for (std::size_t i = 0; i < detections.size(); ++i)
    expected += 0.001 * static_cast<double>(i + 1);
  detections[2].candidates.clear();
  // Each of these terms swaps a landmark's former cost for the cap of 0.015: landmark 2 had cost
  // 0.003, landmark 4 0.005 and landmark 7 0.008. The sum grows from 0.045 to 0.074.
  expected += 0.015 - 0.003;
  // The exact match stands seventh, behind six candidates at 0.020 to 0.025. If the cost looked
  // past the sixth, this landmark would add 0 and not 0.015.
  detections[4].candidates = {far(4, 0), far(4, 1), far(4, 2), far(4, 3), far(4, 4), far(4, 5),
                              {250, pixels[4]}};
  expected += 0.015 - 0.005;
  detections[7].candidates = {{250, pixels[7] + dVector2(0.015 / s, 0)}};
  expected += 0.015 - 0.008;
  EXPECT_NEAR(detail::computeCost(pose, chain, h, detections), expected, 1e-9);

  EXPECT_EQ(preconditionOf([&] {
              (void)detail::computeCost(pose, chain, {h.begin(), h.end() - 1}, detections);
            }),
            preconditionFailed("h.size() == detector_results.size()"));
}

TEST(SamplingPoseShapeOptimiser, exactProjectionsGiveBackTheKnownPose)
{
  const auto chain = sceneCamera();
  const SamplingPoseShapeOptimiser optimiser;
  struct Case
  {
    const char* what;
    Euclidean3D<double> pose;
    std::vector<double> weights;
  };
  const std::vector<Case> cases{
      {"frontal", headPose(0, 0, 0, dVector3(0, 0, 0.5)), kNeutral},
      {"turned and off centre", truePose(), kNeutral},
      {"rolled, far, with a shape", headPose(-0.3, 0.2, -0.4, dVector3(-0.08, 0.05, 1.1)),
       {0.0, 0.8, -0.5, 0.3, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto detections = exactDetections(c.weights, c.pose, chain);
    Euclidean3D<double> found;
    // computePose takes the weights as given and looks for the pose only, so the true weights are
    // handed in.
    ASSERT_TRUE(optimiser.computePose(landmarkModel(), c.weights, chain, detections, found));
    EXPECT_LT(reprojectionError(c.weights, c.pose, c.weights, found, chain), 1e-6);
  }
}

TEST(SamplingPoseShapeOptimiser, poseAndShapeReturnsTheCoefficientsOfTheWinningShape)
{
  const auto chain = sceneCamera();
  const SamplingPoseShapeOptimiser optimiser;
  const std::vector<double> start{0.0, 0.1, 0.0, -0.1, 0.0};
  for (const double first : {-2.0, 2.0}) {
    SCOPED_TRACE(first);
    std::vector<double> truth = start;
    truth[0] = first;
    const auto detections = exactDetections(truth, truePose(), chain);
    Euclidean3D<double> found;
    std::vector<double> coeffs = start;
    ASSERT_TRUE(optimiser.computePoseAndShape(landmarkModel(), chain, detections, found, coeffs));
    // The search picks the first weight from a few set values, -2 and 2 among them, and keeps the
    // other four as they came in. The result is picked and not fitted, so it can be compared
    // without a tolerance.
    EXPECT_EQ(coeffs, truth);
    EXPECT_LT(reprojectionError(truth, truePose(), coeffs, found, chain), 1e-6);
  }
}

TEST(SamplingPoseShapeOptimiser, landmarksWithoutCandidatesProposeNothing)
{
  const auto chain = sceneCamera();
  const SamplingPoseShapeOptimiser optimiser;
  auto detections = exactDetections(kNeutral, truePose(), chain);

  // The other landmarks still find the pose.
  detections[4].candidates.clear();
  Euclidean3D<double> found;
  ASSERT_TRUE(optimiser.computePose(landmarkModel(), kNeutral, chain, detections, found));
  EXPECT_LT(reprojectionError(kNeutral, truePose(), kNeutral, found, chain), 1e-6);

  // No job that includes landmark 4 proposes a pose.
  std::vector<SamplingJob> jobs;
  detail::appendSamplingJobs(0, levelOneIds(), jobs);
  // Keeps the jobs that use landmark 4: 16 with one eye corner and 6 with two, 22 of the 70. Its
  // list is empty, so none of them has candidates for all three points, and best and pose must
  // keep their default values.
  std::erase_if(jobs, [](const SamplingJob& j) { return j.i != 4 && j.j != 4 && j.k != 4; });
  ASSERT_FALSE(jobs.empty());
  std::vector<std::vector<dVector3>> shapes(1);
  landmarkModel().computeShape(kNeutral, shapes[0]);
  SamplingJob best;
  Euclidean3D<double> pose;
  EXPECT_FALSE(detail::computeJobs(jobs, shapes, chain, detections, 2, best, pose));
  EXPECT_EQ(best, SamplingJob{});
  EXPECT_EQ(pose, Euclidean3D<double>());

  // With every list empty both searches fail and change nothing.
  for (auto& d : detections)
    d.candidates.clear();
  // This pose differs from the default one, so a failing search that reset its output would be
  // noticed. found is set to it because the earlier search has filled it.
  const Euclidean3D<double> before = headPose(0.1, 0.1, 0.1, dVector3(0, 0, 0.7));
  std::vector<double> coeffs{0.5, 0, 0, 0, 0};
  found = before;
  EXPECT_FALSE(optimiser.computePose(landmarkModel(), coeffs, chain, detections, found));
  EXPECT_EQ(found, before);
  EXPECT_FALSE(optimiser.computePoseAndShape(landmarkModel(), chain, detections, found, coeffs));
  EXPECT_EQ(found, before);
  EXPECT_EQ(coeffs, (std::vector<double>{0.5, 0, 0, 0, 0}));
}

TEST(SamplingPoseShapeOptimiser, candidatesBeyondTheSixthAreNotSampled)
{
  const auto chain = sceneCamera();
  auto detections = exactDetections(kNeutral, truePose(), chain);
  // The true candidates of one job's landmarks come seventh, behind six decoys.
  for (const std::size_t i : {0u, 1u, 4u}) {
    const dVector2 truth = detections[i].candidates.front().position;
    detections[i].candidates.clear();
    // The decoys lie between about 31 pixels away, at (25, -18), and 61 pixels, at (60, 12), so
    // poses built on them miss the true landmarks widely.
    for (int k = 0; k < 6; ++k)
      detections[i].candidates.push_back({200, truth + dVector2(25.0 + 7.0 * k, -18.0 + 6.0 * k)});
    detections[i].candidates.push_back({100, truth});
  }
  std::vector<std::vector<dVector3>> shapes(1);
  landmarkModel().computeShape(kNeutral, shapes[0]);
  SamplingJob best;
  Euclidean3D<double> pose;
  // Finding no pose at all is accepted too. Had the seventh candidates been sampled, the true pose
  // would win and the error would be close to zero.
  if (detail::computeJobs({SamplingJob{0, 0, 1, 4}}, shapes, chain, detections, 1, best, pose)) {
    EXPECT_GT(reprojectionError(kNeutral, truePose(), kNeutral, pose, chain), 5.0);
  }
}

TEST(SamplingPoseShapeOptimiser, contractsAreChecked)
{
  const auto chain = sceneCamera();
  const SamplingPoseShapeOptimiser optimiser;
  const auto detections = exactDetections(kNeutral, truePose(), chain);
  Euclidean3D<double> pose;
  std::vector<double> none;
  EXPECT_EQ(preconditionOf([&] {
              (void)optimiser.computePose(landmarkModel(), none, chain, detections, pose);
            }),
            preconditionFailed("!shape_coeffs.empty()"));
  EXPECT_EQ(preconditionOf([&] {
              (void)optimiser.computePoseAndShape(landmarkModel(), chain, detections, pose, none);
            }),
            preconditionFailed("!shape_coeffs.empty()"));
  // Two model points have no triple.
  const auto& m = landmarkModel();
  // Two detections go with the two points, so the counts agree and only the minimum of three
  // points is violated.
  const ov_ks_fsv2::kelp::LinearShapeModel3D two({m.mean()[0], m.mean()[4]}, {});
  EXPECT_EQ(preconditionOf([&] {
              (void)optimiser.computePose(two, {0.0}, chain, {detections[0], detections[4]}, pose);
            }),
            preconditionFailed("h_shape_model.numberOfPoints() >= 3"));
  // Fewer detections than model points.
  EXPECT_EQ(preconditionOf([&] {
              (void)optimiser.computePose(m, kNeutral, chain, {detections.begin(), detections.end() - 1}, pose);
            }),
            preconditionFailed("h_shape_model.numberOfPoints() == detector_results.size()"));
  // None of the four refused calls may have written to the pose.
  EXPECT_EQ(pose, Euclidean3D<double>());
}

TEST(SamplingPoseShapeOptimiser, parallelEqualsSerial)
{
  const auto chain = sceneCamera();
  const SamplingPoseShapeOptimiser optimiser;
  auto detections = exactDetections(kNeutral, truePose(), chain);
  addNoiseAndDecoys(detections, 1.0, 2, 7);

  const auto run = [&](int threads, const ov_ks_fsv2::kelp::LinearShapeModel3D& model) {
    const ThreadCount scope(threads);
    Euclidean3D<double> pose;
    std::vector<double> coeffs(5, 0.0);
    EXPECT_TRUE(optimiser.computePoseAndShape(model, chain, detections, pose, coeffs));
    return std::make_pair(pose, coeffs);
  };
  // Poses and weights are compared with no tolerance: threads may share out the jobs, but they
  // must not change which one wins or the numbers it gives.
  EXPECT_EQ(run(1, landmarkModel()), run(4, landmarkModel()));

  // Without a first basis the three shapes are one: every hypothesis of shape 0 ties with
  // its copies of shapes 1 and 2, and the earliest job, of shape 0, must win however the
  // threads finish.
  std::vector<std::vector<dVector3>> bases = landmarkModel().bases();
  for (dVector3& p : bases[0])
    p = dVector3(0, 0, 0);
  const ov_ks_fsv2::kelp::LinearShapeModel3D flat(landmarkModel().mean(), bases);
  for (int repeat = 0; repeat < 5; ++repeat) {
    const auto serial = run(1, flat);
    const auto parallel = run(4, flat);
    // Shape 0 has the first weight -2, so this value shows that the tie went to it. The parallel
    // run must agree in all five rounds, since the threads may finish in another order each time.
    EXPECT_EQ(serial.second[0], -2.0);
    EXPECT_EQ(parallel, serial);
  }
}

} // namespace sampling_pose_shape_optimiser_test
