/*
 * Fits head poses and shape weights to landmark detections whose truth is known, and checks the
 * cost function, bounds, outlier rules and refusals behind the fit. Detections come from
 * projecting a shaped model under a chosen pose into the scene camera; the tests then strip, shift
 * or disturb them and start the fit from a nudged pose. Fitted results are judged by the largest
 * pixel distance between true and fitted landmarks, so a fit passes if it projects alike even
 * where its weights differ. MotionRun supplies the input over several frames and keeps the true
 * pose of each beside its record.
 */
#include "posekit/facefeatures/LSQPoseShapeOptimiser.h"
#include "posekit/facefeatures/detail/LSQPoseShape.h"

#include "LandmarkScene.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/facefeatures/FaceModelUtils.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/numerics/Kinematics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace lsq_pose_shape_optimiser_test {

using namespace ov_ks_fsv2::facialfeaturedetector;
using ov::facedetection::test::messageOf;
using ov::facedetection::test::preconditionFailed;
using ov::facedetection::test::preconditionOf;
using ov::projgeom::Euclidean3D;
using ov::vector::dVector2;
using ov::vector::dVector3;
using namespace posekit::test;

constexpr double pi = std::numbers::pi;
// One weight per basis of the scene's shape model. All zeros give the mean shape, which the
// single-frame shape fits start from.
const std::vector<double> kNeutral(5, 0.0);
const std::vector<double> kShape{0.6, -0.4, 0.3, 0.0, -0.2};

Euclidean3D<double> truePose()
{
  // At 0.55 m and a focal length of 600 pixels, one millimetre across the view is about 1.1
  // pixels, which relates the nudges to the pixel limits used in the tests.
  return headPose(-0.2, 0.12, 0.1, dVector3(-0.02, 0.03, 0.55));
}

/// The pose turned by a few degrees and moved by a few centimetres, as a start value.
Euclidean3D<double> nudged(const Euclidean3D<double>& pose, double amount = 1.0)
{
  // Rotation and offset scale together: at 0.2 the angles are 0.01, -0.008 and 0.006 rad and the
  // offset is 2, -1.6 and 4 mm. A negative amount nudges the opposite way.
  ov::projgeom::RotationQuaternion<double> q =
      headPose(0.05 * amount, -0.04 * amount, 0.03 * amount, dVector3()).rotation();
  q.multiply(pose.rotation());
  return Euclidean3D<double>(q, pose.translation() + dVector3(0.01, -0.008, 0.02) * amount);
}

TEST(LSQPoseShapeOptimiser, weightsFollowTheLandmarkGroups)
{
  const auto detections = exactDetections(kNeutral, truePose(), sceneCamera());
  // The order is that of levelOneIds(): ids 0 to 3 (eyes) take the first weight, 4 and 5 (mouth)
  // the second, and 6, 7 and 500 (nose) the third.
  EXPECT_EQ(detail::landmarkWeights(detections, 1.0, 0.5, 0.25),
            (std::vector<double>{1, 1, 1, 1, 0.5, 0.5, 0.25, 0.25, 0.25}));

  auto unknown = detections;
  // Id 8 follows directly on the known 0 to 7 but belongs to no group, so it has to raise an
  // exception instead of getting some default weight.
  unknown[6].landmarkId = 8;
  try {
    (void)detail::landmarkWeights(unknown, 1, 1, 1);
    // Without this the try block would end quietly and the test would pass when nothing is thrown.
    FAIL() << "no exception";
  } catch (const ov::exception::NotImplementedException& e) {
    EXPECT_EQ(e.code(), 999);
    EXPECT_EQ(e.message().toStdString(),
              "This feature is not yet implemented: Unkown landmark id : 8");
  }
  Euclidean3D<double> pose = truePose();
  EXPECT_EQ(messageOf<ov::exception::InternalException>([&] {
              (void)LSQPoseShapeOptimiser().computePose(landmarkModel(), kNeutral, sceneCamera(),
                                                        unknown, pose);
            }),
            "This feature is not yet implemented: Unkown landmark id : 8");
}

TEST(LSQPoseShapeOptimiser, huberResidualIsQuadraticThenGrowsWithTheSquareRoot)
{
  struct Row
  {
    double u, k, w, expected;
  };
  // The two branches meet at |u| = k: for k = 2 and w = 1, u / sqrt(2) and sqrt(k (|u| - k / 2)) =
  // sqrt(2 * 1) both give 1.414. Squared by the least squares sum, the value is u² / 2 below the
  // threshold and linear in |u| above it, which limits the pull of a far candidate.
  const Row rows[] = {
      {0.0, 2.0, 0.5, 0.0},
      {1.5, 2.0, 0.5, 0.5 * 1.5 / std::sqrt(2.0)},   // below the threshold: w u / sqrt(2)
      {-2.0, 2.0, 1.0, -2.0 / std::sqrt(2.0)},       // at it, with the sign of u
      {8.0, 2.0, 0.5, 0.5 * std::sqrt(2.0 * 7.0)},   // above: w sqrt(k (|u| - k / 2))
      {-32.0, 2.0, 1.0, -std::sqrt(2.0 * 31.0)},
  };
  for (const Row& r : rows)
    EXPECT_NEAR(detail::huberResidual(r.u, r.k, r.w), r.expected, 1e-12) << r.u;
}

TEST(LSQPoseShapeOptimiser, residualSlotsBelongToDetectionsWithRawDetections)
{
  const auto chain = sceneCamera();
  auto detections = exactDetections(kNeutral, truePose(), chain);
  detections[3].candidates.clear();    // raw detections, no candidates: two zero slots
  detections[5].rawDetections.clear(); // candidates, no raw detections: no slots
  // Eight of the nine detections still have raw detections, at two residuals each: 8 * 2 = 16.
  EXPECT_EQ(detail::residualCount(detections), 16u);

  std::vector<dVector3> X;
  landmarkModel().computeShape(kNeutral, X);
  const std::vector<double> w(9, 1.0);
  detail::PoseLSQFunction function(X, chain, detections, w, 5.0);
  ASSERT_EQ(function.numberOfResiduals(), 16u);
  // Away from the truth every written residual is non-zero; a guard after the vector stays.
  const Euclidean3D<double> S =
      nudged(truePose()).compose(detail::modelToRotationCentre());
  // The six parameters are a rotation vector followed by a translation, both taken from the pose
  // composed with modelToRotationCentre() and not from the head pose itself.
  const dVector3 r = ov::kinematics::toRotationVector(S.rotation());
  const double x[6] = {r.x(), r.y(), r.z(), S.translation().x(), S.translation().y(),
                       S.translation().z()};
  // One entry more than the function has residuals, all preset to 42, so that a slot left
  // unwritten and a write past the end both show.
  std::vector<double> residuals(17, 42.0);
  function.f(x, residuals.data());
  // Residuals are packed. The seven detections that have both lists fill slots 0 to 13 without a
  // gap, so the two zeros of detection 3 end up in the last slots and not at its own place, 6 and
  // 7.
  for (int i = 0; i < 14; ++i)
    EXPECT_NE(residuals[i], 0.0) << i;
  EXPECT_EQ(residuals[14], 0.0);
  EXPECT_EQ(residuals[15], 0.0);
  EXPECT_EQ(residuals[16], 42.0);

  // The detection without candidates is an eye-corner outlier of the true pose.
  const auto outliers = detail::countOutliers(X, truePose(), chain, detections,
                                              LSQPoseShapeOptimiser::Settings());
  EXPECT_EQ(outliers.eye, 1u);
  // Detection 5 lost only its raw detections; its candidate is still exact, so it does not count
  // as a mouth outlier.
  EXPECT_EQ(outliers.mouth, 0u);
  EXPECT_EQ(outliers.nose, 0u);
}

TEST(LSQPoseShapeOptimiser, validityCountsOutliersPerGroup)
{
  const LSQPoseShapeOptimiser::Settings settings;
  struct Row
  {
    std::uint32_t eye, mouth, nose;
    bool valid;
  };
  // The rule is not a limit on the sum: five outliers pass as {2, 2, 1} while four fail as {0, 1,
  // 3}. Three nose outliers are accepted only while the mouth has none in these rows, and three of
  // the eyes or of the mouth fail by themselves.
  const Row rows[] = {
      {2, 2, 1, true}, {2, 2, 2, false}, {0, 0, 3, true},
      {0, 1, 3, false}, {3, 0, 0, false}, {0, 3, 0, false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(detail::isValid({r.eye, r.mouth, r.nose}, settings), r.valid)
        << r.eye << " " << r.mouth << " " << r.nose;

  // Measured in normalised face units: three eye corners 0.02 from their candidates are
  // outliers, at 0.01 they are not.
  const auto chain = sceneCamera();
  std::vector<dVector3> X;
  landmarkModel().computeShape(kNeutral, X);
  ov::projgeom::Similarity2D T;
  ov_ks_fsv2::facemodel::facemodelutils::computeNormalisedFaceCoordinatesTransform(
      X, truePose(), chain, T);
  for (const double distance : {0.01, 0.02}) {
    auto detections = exactDetections(kNeutral, truePose(), chain);
    // Dividing by the scale turns a distance in face units into pixels, the unit of the candidate
    // positions. Three moved corners are just enough to fail, as in the row {3, 0, 0} above.
    for (int i = 0; i < 3; ++i)
      detections[i].candidates.front().position += dVector2(0, distance / T.scale());
    const auto outliers = detail::countOutliers(X, truePose(), chain, detections, settings);
    // 0.015 merely separates the two distances of the loop; the real limit lies somewhere between
    // 0.01 and 0.02.
    EXPECT_EQ(outliers.eye, distance > 0.015 ? 3u : 0u);
    EXPECT_EQ(detail::isValid(outliers, settings), distance < 0.015);
  }
}

TEST(LSQPoseShapeOptimiser, translationBoundsGrowWithDepth)
{
  struct Row
  {
    const char* what;
    detail::Fit fit;
    double z;
    double k_t;
  };
  // The expected half-widths agree with max(0.15, z / 4): a depth of 1.0 gives 0.25 and 0.8 gives
  // 0.2, while 0.5 would give 0.125 and is held at 0.15.
  const Row rows[] = {
      {"near pose and shape", detail::Fit::poseShape, 0.4, 0.15},
      {"far pose and shape", detail::Fit::poseShape, 1.0, 0.25},
      {"velocity", detail::Fit::velocity, 0.8, 0.2},
      {"acceleration", detail::Fit::acceleration, 0.5, 0.15},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const detail::Layout layout = detail::layoutOf(row.fit);
    // Start values of 0.1 tell a fixed box from one centred on the start: a half-width of 0.5
    // around 0.1 would run from -0.4 to 0.6 and fail the exact comparison with -0.5 and 0.5.
    std::vector<double> x0(layout.count(5), 0.1);
    const auto t = static_cast<std::size_t>(layout.t);
    x0[t + 2] = row.z;
    std::vector<double> lower, upper;
    detail::parameterBounds(row.fit, x0, lower, upper);
    for (std::size_t i = t; i < t + 3; ++i) {
      EXPECT_NEAR(lower[i], x0[i] - row.k_t, 1e-15);
      EXPECT_NEAR(upper[i], x0[i] + row.k_t, 1e-15);
    }
    // A negative offset marks a block the fit's layout does not have. The loop condition then
    // skips it, so the same list of boxes serves the fits with and without motion terms.
    const auto expectBox = [&](int offset, double lo, double hi) {
      for (int i = 0; i < 3 && offset >= 0; ++i) {
        EXPECT_EQ(lower[static_cast<std::size_t>(offset + i)], lo);
        EXPECT_EQ(upper[static_cast<std::size_t>(offset + i)], hi);
      }
    };
    expectBox(layout.r, -2 * pi, 2 * pi);
    expectBox(layout.v, -2, 2);
    expectBox(layout.omega, -2 * pi, 2 * pi);
    expectBox(layout.a, -0.5, 0.5);
    // The angular acceleration stops at −π below and 2π above.
    expectBox(layout.alpha, -pi, 2 * pi);
    // The shape weights are the last block, so they run from layout.shape to the end of the
    // vector.
    for (std::size_t i = static_cast<std::size_t>(layout.shape); i < x0.size(); ++i) {
      EXPECT_EQ(lower[i], -2.5);
      EXPECT_EQ(upper[i], 2.5);
    }
  }
}

TEST(LSQPoseShapeOptimiser, tooFewDetectionsWithRawDetectionsFailWithoutChange)
{
  const auto chain = sceneCamera();
  const LSQPoseShapeOptimiser optimiser;
  // Keeps the raw detections and candidates of the first `kept` landmarks only.
  const auto keep = [&](std::size_t kept) {
    // All nine entries stay in the list, because the fit demands one detection per model point;
    // only the contents of the later ones are emptied.
    auto detections = exactDetections(kShape, truePose(), chain);
    for (std::size_t i = kept; i < detections.size(); ++i) {
      detections[i].rawDetections.clear();
      detections[i].candidates.clear();
    }
    return detections;
  };
  const Euclidean3D<double> start = nudged(truePose());

  Euclidean3D<double> pose = start;
  // Two detections give 4 residuals for the 6 pose parameters.
  EXPECT_FALSE(optimiser.computePose(landmarkModel(), kShape, chain, keep(2), pose));
  EXPECT_EQ(pose, start);

  // Five weights need six detections: with the eye and mouth corners (the three nose
  // landmarks are allowed outliers) the fit succeeds, with one less it is refused.
  std::vector<double> coeffs = kNeutral;
  // Five detections give 10 residuals for 6 pose parameters and 5 weights, 11 in all; six give 12.
  // A refusal writes neither output, so the next call starts from the same values.
  EXPECT_FALSE(optimiser.computePoseAndShape(landmarkModel(), chain, keep(5), pose, coeffs));
  EXPECT_EQ(pose, start);
  EXPECT_EQ(coeffs, kNeutral);
  EXPECT_TRUE(optimiser.computePoseAndShape(landmarkModel(), chain, keep(6), pose, coeffs));
  // Only the six landmarks that had detections are compared, since no measurement holds the nose
  // points in place.
  EXPECT_LT(reprojectionError(kShape, truePose(), coeffs, pose, chain, 6), 0.5);

  // One detection against nine model points breaks the rule that both lists run in parallel.
  EXPECT_EQ(preconditionOf([&] {
              (void)optimiser.computePose(landmarkModel(), kShape, chain, {keep(9)[0]}, pose);
            }),
            preconditionFailed("h_shape_model.numberOfPoints() == detector_results.size()"));
}

TEST(LSQPoseShapeOptimiser, recoversPoseAndShapeFromNoisyCandidatesInOneFrame)
{
  const auto chain = sceneCamera();
  const LSQPoseShapeOptimiser optimiser;
  struct Case
  {
    const char* what;
    Euclidean3D<double> pose;
    double noise;
  };
  const Case cases[] = {
      {"exact", truePose(), 0.0},
      {"noisy", truePose(), 0.5},
      {"far and turned", headPose(0.4, -0.15, -0.3, dVector3(0.1, 0.05, 1.0)), 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto detections = exactDetections(kShape, c.pose, chain);
    // Two decoys follow the true candidate of each landmark. The fixed seed repeats the same
    // disturbance on every run of a build.
    addNoiseAndDecoys(detections, c.noise, 2, 11);

    // Starts as near as the sampling search leaves them: the decoys lie further away.
    Euclidean3D<double> pose = nudged(c.pose, 0.2);
    ASSERT_TRUE(optimiser.computePose(landmarkModel(), kShape, chain, detections, pose));
    // Exact data must come back to 1e-6 pixels. With a sigma of 0.5 the limit is 2 pixels, far
    // below the 20 pixels of the nearest decoy, so a fit drawn to decoys fails.
    EXPECT_LT(reprojectionError(kShape, c.pose, kShape, pose, chain), 4 * c.noise + 1e-6);

    // The first fit overwrote pose, so the start value has to be set again or the second fit would
    // begin at the solution.
    pose = nudged(c.pose, 0.2);
    std::vector<double> coeffs = kNeutral;
    ASSERT_TRUE(optimiser.computePoseAndShape(landmarkModel(), chain, detections, pose, coeffs));
    // The bounded minimisation stops at its evaluation limit a little short of the optimum.
    EXPECT_LT(reprojectionError(kShape, c.pose, coeffs, pose, chain), 4 * c.noise + 1.5);
  }
}

/// A run of records of one face whose head moves from `first` with velocity v and
/// acceleration a (camera frame) and turns with angular velocity w, one frame every
/// `step` seconds; the single-frame poses and weights are nudged as a single-frame fit
/// would leave them.
struct MotionRun
{
  std::vector<FaceFrameResult> records;

  MotionRun(std::size_t frames, double step, const dVector3& v, const dVector3& a,
            const dVector3& w, double noise)
  {
    const auto chain = sceneCamera();
    const Euclidean3D<double> first = truePose();
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = step * static_cast<double>(i);
      const ov::projgeom::RotationQuaternion<double> turn =
          ov::kinematics::fromRotationVector(w * t);
      ov::projgeom::RotationQuaternion<double> q = first.rotation();
      q.multiply(turn);
      // Constant acceleration: first + v t + a t² / 2. With v = 0.2 m/s and steps of 0.1 s, frame
      // 4 lies 0.08 m from frame 0.
      const Euclidean3D<double> pose(q, first.translation() + v * t + a * (0.5 * t * t));
      FaceFrameResult r;
      // The clock starts at 100 s, so the t of the motion is a difference of record times and not
      // a record time itself.
      r.time = ov::timer::PreciseTimeValue(100.0 + t);
      r.transform_chain = chain;
      r.detector_results = exactDetections(kShape, pose, chain);
      // The seed changes with the frame, so decoys do not keep the same offset through the run and
      // look like a moving landmark.
      addNoiseAndDecoys(r.detector_results, noise, 1, static_cast<unsigned>(i + 3));
      r.fit_level = 2;
      // Frames 1, 4, 7 and so on are nudged the opposite way, which makes the single-frame poses
      // jitter around the true path.
      r.c_Rt_h = r.single_frame_c_Rt_h = nudged(pose, 0.2 * (i % 3 == 1 ? -1.0 : 1.0));
      r.shape_coeffs = kShape;
      // One weight per frame is 0.1 too high, cycling through the five. Over ten frames each is
      // raised twice, so its mean is off by 0.02.
      r.shape_coeffs[static_cast<std::size_t>(i) % 5] += 0.1;
      truth.push_back(pose);
      records.push_back(std::move(r));
    }
  }

  // The pointers refer to elements of records and stay valid only while this run lives and records
  // is not resized.
  std::vector<const FaceFrameResult*> pointers() const
  {
    std::vector<const FaceFrameResult*> p;
    for (const FaceFrameResult& r : records)
      p.push_back(&r);
    return p;
  }

  /// The largest reprojection error over the frames.
  double error(const std::vector<Euclidean3D<double>>& poses, const std::vector<double>& coeffs) const
  {
    // Needs one pose per frame. A refused fit returns none, so callers assert the outcome and the
    // size first.
    double worst = 0.0;
    for (std::size_t i = 0; i < truth.size(); ++i)
      worst = std::max(worst, reprojectionError(kShape, truth[i], coeffs, poses[i], sceneCamera()));
    return worst;
  }

  // Entry i is the exact pose behind records[i], before any nudge.
  std::vector<Euclidean3D<double>> truth;
};

TEST(LSQPoseShapeOptimiser, recoversPoseAndShapeOverARunOfFrames)
{
  const LSQPoseShapeOptimiser optimiser;
  struct Case
  {
    const char* what;
    std::size_t frames;
    dVector3 v, w;
    double noise;
  };
  const Case cases[] = {
      {"two still frames", 2, dVector3(), dVector3(), 0.3},
      {"moving and turning", 6, dVector3(0.1, -0.05, 0.08), dVector3(0, 0.5, 0.1), 0.3},
      {"slow ten frames", 10, dVector3(0.02, 0, 0), dVector3(0.1, 0, 0), 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The acceleration is zero in these runs: head speed and turning rate stay constant from frame
    // to frame.
    const MotionRun run(c.frames, 0.1, c.v, dVector3(), c.w, c.noise);
    std::vector<Euclidean3D<double>> poses;
    std::vector<double> coeffs;
    ASSERT_TRUE(optimiser.computePoseAndShapeMotion(landmarkModel(), run.pointers(), poses, coeffs));
    ASSERT_EQ(poses.size(), c.frames);
    EXPECT_EQ(coeffs.size(), 5u);
    EXPECT_LT(run.error(poses, coeffs), 3 * c.noise + 1e-6);
  }
}

TEST(LSQPoseShapeOptimiser, fiveFastFramesUseTheAccelerationModel)
{
  // Only the newest frame has raw detections: 18 residuals, enough for the 17 parameters of
  // the velocity model but not for the 23 of the acceleration model, which then refuses.
  const LSQPoseShapeOptimiser optimiser;
  struct Row
  {
    const char* what;
    std::size_t frames;
    dVector3 v, w;
    bool fitted;
  };
  // The first two rows share one speed, so the frame count alone decides between them; the last
  // shows that five frames are not enough without speed. The limits lie between 0.04 and 0.2 m/s
  // and between 0.3 and 0.6 rad/s.
  const Row rows[] = {
      {"four fast frames: velocity", 4, dVector3(0.2, 0, 0), dVector3(), true},
      {"five fast frames: acceleration", 5, dVector3(0.2, 0, 0), dVector3(), false},
      {"five fast-turning frames: acceleration", 5, dVector3(), dVector3(0, 0.6, 0), false},
      {"five slow frames: velocity", 5, dVector3(0.04, 0, 0), dVector3(0, 0.3, 0), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MotionRun run(row.frames, 0.1, row.v, dVector3(), row.w, 0.0);
    for (std::size_t i = 0; i + 1 < run.records.size(); ++i) {
      // Exact poses keep the nudges from adding speed: going from +4 mm to -4 mm in depth within
      // 0.1 s would look like 0.08 m/s, twice the speed of the slow row.
      run.records[i].single_frame_c_Rt_h = run.truth[i];
      for (auto& d : run.records[i].detector_results) {
        d.rawDetections.clear();
        d.candidates.clear();
      }
    }
    run.records.back().single_frame_c_Rt_h = run.truth.back();
    std::vector<Euclidean3D<double>> poses;
    std::vector<double> coeffs;
    // The return value reveals the model in use. Nine landmarks give 18 residuals; the velocity
    // model needs 12 motion parameters and 5 weights, and the acceleration model 6 more.
    EXPECT_EQ(optimiser.computePoseAndShapeMotion(landmarkModel(), run.pointers(), poses, coeffs),
              row.fitted);
    if (row.fitted) {
      ASSERT_EQ(poses.size(), row.frames);
      EXPECT_LT(reprojectionError(kShape, run.truth.back(), coeffs, poses.back(), sceneCamera()), 1.0);
    }
  }
}

TEST(LSQPoseShapeOptimiser, aRefusedRunLeavesTheMeanWeightsAndNoPoses)
{
  const LSQPoseShapeOptimiser optimiser;
  MotionRun run(3, 0.1, dVector3(0.05, 0, 0), dVector3(), dVector3(), 0.0);
  // The newest frame's candidates are a mirrored face: no pose and shape fit it.
  auto& newest = run.records.back().detector_results;
  // The candidates are collected first, because assigning in reverse order within one loop would
  // overwrite entries still to be read. The middle landmark keeps its own candidate; the others
  // swap in pairs, and the decoys are dropped.
  std::vector<LandmarkCandidate> mirrored;
  for (const auto& d : newest)
    mirrored.push_back(d.candidates.front());
  for (std::size_t i = 0; i < newest.size(); ++i)
    newest[i].candidates = {mirrored[newest.size() - 1 - i]};
  std::vector<Euclidean3D<double>> poses;
  std::vector<double> coeffs;
  EXPECT_FALSE(optimiser.computePoseAndShapeMotion(landmarkModel(), run.pointers(), poses, coeffs));
  EXPECT_TRUE(poses.empty());
  // Unlike the single-frame fit, a refused run does write the weights. For weight 0 the frames
  // hold 0.7, 0.6 and 0.6, so 0.6333 is expected.
  ASSERT_EQ(coeffs.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    double mean = 0.0;
    for (const auto& r : run.records)
      mean += r.shape_coeffs[i] / 3.0;
    EXPECT_NEAR(coeffs[i], mean, 1e-12);
  }

  // A single record holds no motion to fit, so at least two are required.
  EXPECT_EQ(preconditionOf([&] {
              (void)optimiser.computePoseAndShapeMotion(landmarkModel(), {&run.records[0]}, poses,
                                                        coeffs);
            }),
            preconditionFailed("face_frame_results.size() > 1"));
}

} // namespace lsq_pose_shape_optimiser_test
