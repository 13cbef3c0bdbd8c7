// The face detector's motion models on synthetic chains of frame results whose
// raw results follow a known motion, the consistency test between two faces,
// and the search regions around known faces.

#include "posekit/facedetection/FaceDetector.h"

#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/facedetection/tests/support/DetectorTestBundles.h"
#include "posekit/facedetection/tests/support/DrawnFrames.h"
#include "posekit/facedetection/tests/support/FaceDetectorTestAccess.h"
#include "posekit/image/LensParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace face_detector_motion_models_test {

using namespace ov_ks_fsv2::facedetector;
using namespace ov::facedetection::test;
using ov::image::coords::ImageTransformChain;
using ov::projgeom::dEuclidean3D;
using ov::projgeom::dRotationQuaternion;
using ov::string::String;
using ov::timer::PreciseTimeValue;
using ov::vector::dVector2;
using ov::vector::dVector3;
using Access = FaceDetectorTestAccess;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kCols = 320;
constexpr int kRows = 240;
constexpr double kFocal = 500.0;

std::string checkconditionFailed(const std::string& expression)
{
  return "An internal error has occured: Checkcondition failed: " + expression;
}
template <class F> std::string checkconditionOf(F&& f)
{
  return messageOf<ov::debug::detail::CheckconditionException>(f);
}

/// x, y, ln z and roll as polynomials of time (seconds).
struct Motion
{
  std::array<double, 3> x{150.0, 20.0, 0.0};
  std::array<double, 3> y{110.0, -10.0, 0.0};
  std::array<double, 3> log_z{std::log(0.6), 0.1, 0.0};
  std::array<double, 3> roll{0.1, 0.05, 0.0};

  static double at(const std::array<double, 3>& p, double t)
  {
    return p[0] + p[1] * t + p[2] * t * t;
  }
};

Motion quadraticMotion()
{
  Motion m;
  m.x[2] = 5.0;
  m.y[2] = 3.0;
  m.log_z[2] = -0.02;
  m.roll[2] = 0.01;
  return m;
}

/// Frame results under one chain, and the face group of their raw results.
struct Chain
{
  std::vector<FrameResult> frame_results;
  FaceGroup group;
  ImageTransformChain chain = pinholeChain(kCols, kRows, kFocal);

  /// A frame at `seconds` with `responses` raw results on the motion (or at the values given).
  void addFrame(double seconds, const Motion& motion, unsigned responses = 1)
  {
    FrameResult frame_result;
    frame_result.time = PreciseTimeValue(seconds);
    frame_result.transform_chain = chain;
    for (unsigned k = 0; k < responses; ++k)
      frame_result.raw_results.push_back(
          raw(Motion::at(motion.x, seconds), Motion::at(motion.y, seconds),
              std::exp(Motion::at(motion.log_z, seconds)), Motion::at(motion.roll, seconds)));
    addResults(frame_result);
  }

  void addResults(FrameResult frame_result)
  {
    const auto frame_index = static_cast<std::uint32_t>(frame_results.size());
    for (std::uint32_t i = 0; i < frame_result.raw_results.size(); ++i)
      group.push_back({frame_index, i});
    frame_results.push_back(std::move(frame_result));
  }

  static RawResult raw(double x, double y, double z, double roll)
  {
    RawResult r;
    r.x = x;
    r.y = y;
    r.z = z;
    r.roll = roll;
    return r;
  }
};

/// A face result whose every field differs from what a fit writes.
FaceResult sentinelResult()
{
  FaceResult r;
  r.face_count = 9;
  r.confidence = 0.5;
  r.raw_response_count = 4;
  r.raw_result_count = 77;
  r.motion_model.x = {1.0, 2.0, 3.0};
  r.trail.emplace_back(dEuclidean3D(), PreciseTimeValue(99.0));
  return r;
}

class FaceDetectorMotionModels : public ::testing::Test
{
protected:
  DetectorTestBundleFolder folder;
  FaceDetector detector{String(kSyntheticBundleList)};
  FaceDetector::FramePtr frame = videoFrame(1, PreciseTimeValue(1.0), nullptr);

  /// The pose at time t of a fitted motion, built independently: the pinhole ray of (x, y)
  /// scaled to depth z, and the roll read back from the rotation.
  void expectPoseOnMotion(const dEuclidean3D& pose, const Motion& m, double t, double tolerance)
  {
    const double z = std::exp(Motion::at(m.log_z, t));
    const double ox = (kCols - 1) / 2.0;
    const double oy = (kRows - 1) / 2.0;
    EXPECT_NEAR(pose.translation().x(), (Motion::at(m.x, t) - ox) / kFocal * z, tolerance);
    EXPECT_NEAR(pose.translation().y(), (Motion::at(m.y, t) - oy) / kFocal * z, tolerance);
    EXPECT_NEAR(pose.translation().z(), z, tolerance);
    EXPECT_NEAR(faceRoll(pose.rotation(), detector.detectionWindow().reference_rotation),
                Motion::at(m.roll, t), tolerance);
  }
};

TEST_F(FaceDetectorMotionModels, OneFrameTimeGivesTheMeansAndTheGeometricMeanDepth)
{
  // Every raw result enters the fit, whatever its scale.
  FaceDetector::Settings s;
  s.depth_fit_scale_gap = 0.0;
  detector.setSettings(s);
  Chain c;
  FrameResult frame_result;
  frame_result.time = PreciseTimeValue(2.5);
  frame_result.transform_chain = c.chain;
  frame_result.raw_results = {Chain::raw(10, 100, 0.5, 0.1), Chain::raw(20, 110, 1.0, 0.2),
                              Chain::raw(60, 90, 2.0, 0.6)};
  c.addResults(frame_result);

  FaceResult result = sentinelResult();
  ASSERT_TRUE(detector.searchFace(frame, c.frame_results, c.group,
                                  makeFrameResultMap(c.frame_results), result));
  const FaceMotionModel& model = result.motion_model;
  EXPECT_EQ(model.t0, PreciseTimeValue(2.5));
  EXPECT_TRUE(model.reference_rotation == detector.detectionWindow().reference_rotation);
  EXPECT_DOUBLE_EQ(model.x[0], 30.0);
  EXPECT_DOUBLE_EQ(model.y[0], 100.0);
  EXPECT_NEAR(std::exp(model.log_z[0]), 1.0, 1e-15);
  EXPECT_DOUBLE_EQ(model.roll[0], 0.3);
  for (const auto* p : {&model.x, &model.y, &model.log_z, &model.roll}) {
    EXPECT_EQ((*p)[1], 0.0);
    EXPECT_EQ((*p)[2], 0.0);
  }
  ASSERT_EQ(result.trail.size(), 1u);
  EXPECT_EQ(result.trail[0].second, PreciseTimeValue(2.5));
  EXPECT_TRUE(result.pose == result.trail[0].first);
  Motion mean;
  mean.x = {30.0, 0, 0};
  mean.y = {100.0, 0, 0};
  mean.log_z = {0.0, 0, 0};
  mean.roll = {0.3, 0, 0};
  expectPoseOnMotion(result.pose, mean, 0.0, 1e-12);
  EXPECT_EQ(result.frame, frame);
  EXPECT_EQ(result.raw_result_count, 3u);
  // The face count and the confidence are not the fit's.
  EXPECT_EQ(result.face_count, 9u);
  EXPECT_EQ(result.confidence, 0.5);
  EXPECT_EQ(result.raw_response_count, 4u);
}

// Two to four distinct times give the linear model, five or more the quadratic one; a frame
// holding several responses counts each, and the group's order does not matter.
TEST_F(FaceDetectorMotionModels, TheNumberOfFrameTimesChoosesTheModel)
{
  struct Row
  {
    unsigned times;
    bool quadratic_motion;
  } rows[] = {{2, false}, {3, false}, {4, false}, {4, true}, {5, true}, {7, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.times << " times, quadratic " << r.quadratic_motion);
    const Motion motion = r.quadratic_motion ? quadraticMotion() : Motion();
    Chain c;
    for (unsigned k = 0; k < r.times; ++k)
      c.addFrame(1.0 + 0.2 * k, motion, 1 + k % 3);
    std::reverse(c.group.begin(), c.group.end());

    FaceResult result = sentinelResult();
    ASSERT_TRUE(detector.searchFace(frame, c.frame_results, c.group,
                                    makeFrameResultMap(c.frame_results), result));
    const FaceMotionModel& model = result.motion_model;
    EXPECT_EQ(model.t0, PreciseTimeValue(1.0));
    EXPECT_EQ(result.raw_result_count, c.group.size());

    const bool linear_model = r.times <= 4;
    // The model's coefficients against the motion's, whose time origin is 0 rather than t0:
    // compare values and slopes at t0 and the curvature.
    const std::pair<const std::array<double, 3>*, const std::array<double, 3>*> quantities[] = {
        {&model.x, &motion.x},
        {&model.y, &motion.y},
        {&model.log_z, &motion.log_z},
        {&model.roll, &motion.roll}};
    for (const auto& [fitted, truth] : quantities) {
      if (linear_model) {
        EXPECT_EQ((*fitted)[2], 0.0);
      }
      if (linear_model && r.quadratic_motion)
        continue; // a line through a curve: only the shape of the model is fixed
      const double t0 = 1.0;
      EXPECT_NEAR((*fitted)[0], Motion::at(*truth, t0), 1e-9);
      EXPECT_NEAR((*fitted)[1], (*truth)[1] + 2.0 * (*truth)[2] * t0, 1e-8);
      EXPECT_NEAR((*fitted)[2], (*truth)[2], 1e-7);
    }

    ASSERT_EQ(result.trail.size(), r.times);
    for (unsigned k = 0; k < r.times; ++k) {
      EXPECT_EQ(result.trail[k].second, PreciseTimeValue(1.0 + 0.2 * k));
      if (!(linear_model && r.quadratic_motion))
        expectPoseOnMotion(result.trail[k].first, motion, 1.0 + 0.2 * k, 1e-9);
    }
    EXPECT_TRUE(result.pose == result.trail.back().first);
  }
}

TEST_F(FaceDetectorMotionModels, AFrameWithMoreResponsesPullsTheFit)
{
  // x at 0, 10 and 0 over three frames: the line's value at the last frame moves towards 0
  // when that frame holds four responses instead of one.
  std::vector<double> last_x;
  for (const unsigned responses : {1u, 4u}) {
    Chain c;
    Motion at0, at10;
    at0.x = {0.0, 0.0, 0.0};
    at10.x = {10.0, 0.0, 0.0};
    c.addFrame(0.0, at0);
    c.addFrame(1.0, at10);
    c.addFrame(2.0, at0, responses);
    FaceResult result;
    ASSERT_TRUE(detector.searchFace(frame, c.frame_results, c.group,
                                    makeFrameResultMap(c.frame_results), result));
    last_x.push_back(Motion::at(result.motion_model.x, 2.0));
  }
  EXPECT_NEAR(last_x[0], 10.0 / 3.0, 1e-9);
  EXPECT_LT(std::abs(last_x[1]), std::abs(last_x[0]));
}

// The cascade answers to each eye of a face at a third of its scale, beside fewer windows on
// the whole face, and the grouping by position puts them all in one group: the face is fitted
// on the windows of the whole face (at its place and depth, its trail and count those of the
// whole group), where the fit over every raw result would make one face far behind it.
TEST_F(FaceDetectorMotionModels, WindowsOfTwoScalesAtOnePlaceMakeTheFaceOfTheLargerOnes)
{
  Chain c;
  const auto addFrame = [&](double seconds, unsigned face_windows) {
    FrameResult frame_result;
    frame_result.time = PreciseTimeValue(seconds);
    frame_result.transform_chain = c.chain;
    for (unsigned k = 0; k < face_windows; ++k)
      frame_result.raw_results.push_back(Chain::raw(160.0, 120.0 + k, 0.8, 0.0));
    for (const double x : {145.0, 175.0})
      for (const double z : {2.35, 2.58})
        frame_result.raw_results.push_back(Chain::raw(x, 110.0, z, 0.0));
    c.addResults(frame_result);
  };
  addFrame(1.0, 2);
  addFrame(1.2, 1);
  addFrame(1.4, 0);
  const FrameResultMap map = makeFrameResultMap(c.frame_results);

  struct Row
  {
    double scale_gap;
    double near_z, far_z, x, y, y_tolerance;
  } rows[] = {{1.25, 0.79, 0.81, 160.0, 120.3, 1.0}, {0.0, 1.5, 2.5, 160.0, 112.0, 2.5}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.scale_gap);
    FaceDetector::Settings s;
    s.depth_fit_scale_gap = r.scale_gap;
    detector.setSettings(s);
    FaceResult result;
    ASSERT_TRUE(detector.searchFace(frame, c.frame_results, c.group, map, result));
    ASSERT_EQ(result.trail.size(), 3u);
    EXPECT_EQ(result.trail.back().second, PreciseTimeValue(1.4));
    EXPECT_TRUE(result.pose == result.trail.back().first);
    EXPECT_EQ(result.raw_result_count, c.group.size());
    for (const auto& [pose, t] : result.trail) {
      EXPECT_GE(pose.translation().z(), r.near_z);
      EXPECT_LE(pose.translation().z(), r.far_z);
      const dVector2 p = c.chain.p_from_c(pose.translation());
      EXPECT_NEAR(p.x(), r.x, 0.5);
      EXPECT_NEAR(p.y(), r.y, r.y_tolerance);
    }
  }
}

// A raw result that is not finite, or a depth of 0, makes no face and leaves the result alone.
TEST_F(FaceDetectorMotionModels, ANonFiniteFitIsRefused)
{
  struct Row
  {
    const char* what;
    unsigned times;
    RawResult bad;
  } rows[] = {
      {"NaN x, no motion", 1, Chain::raw(kNaN, 100, 0.6, 0.0)},
      {"infinite roll, linear", 3, Chain::raw(150, 100, 0.6, kInf)},
      {"zero depth, quadratic", 6, Chain::raw(150, 100, 0.0, 0.0)},
      {"NaN depth, quadratic", 6, Chain::raw(150, 100, kNaN, 0.0)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Chain c;
    for (unsigned k = 0; k < r.times; ++k)
      c.addFrame(1.0 + k, Motion(), 2);
    c.frame_results.back().raw_results[1] = r.bad;
    FaceResult result = sentinelResult();
    EXPECT_FALSE(detector.searchFace(frame, c.frame_results, c.group,
                                     makeFrameResultMap(c.frame_results), result));
    EXPECT_EQ(result.raw_result_count, 77u);
    EXPECT_EQ(result.motion_model.x, (FaceMotionModel::Polynomial{1.0, 2.0, 3.0}));
    ASSERT_EQ(result.trail.size(), 1u);
    EXPECT_EQ(result.trail[0].second, PreciseTimeValue(99.0));
    EXPECT_EQ(result.frame, nullptr);
  }
}

TEST_F(FaceDetectorMotionModels, ContractFailuresOfTheFits)
{
  Chain c;
  c.addFrame(1.0, Motion());
  c.addFrame(2.0, Motion());
  const FrameResultMap map = makeFrameResultMap(c.frame_results);
  FaceResult result;
  EXPECT_EQ(preconditionOf([&] { detector.searchFace(frame, c.frame_results, {}, map, result); }),
            preconditionFailed("!face_group.empty()"));
  const PreciseTimeValue t1(1.0), t2(2.0);
  EXPECT_EQ(checkconditionOf([&] {
              Access::searchFaceLinearMotion(detector, c.frame_results, c.group, {t1}, map, result);
            }),
            checkconditionFailed("tn > t0"));
  EXPECT_EQ(checkconditionOf([&] {
              Access::searchFaceNoMotion(detector, c.frame_results, c.group, {t2, t1}, map, result);
            }),
            checkconditionFailed("tn >= t0"));
  // Every frame time of the group must be in the map.
  const FrameResultMap partial{{t1, &c.frame_results[0]}};
  EXPECT_EQ(checkconditionOf(
                [&] { detector.searchFace(frame, c.frame_results, c.group, partial, result); }),
            checkconditionFailed("found != frame_result_map.end()"));
}

/// Frames under a chain of focal length 1 with the principal point at the origin: the point
/// (x, y, 1) lies at pixel (x, y), so the image distances below come out exact.
struct UnitChain
{
  std::vector<FrameResult> frame_results;
  FaceGroup group;

  void addFrame(double seconds, const std::vector<dVector2>& responses)
  {
    FrameResult frame_result;
    frame_result.time = PreciseTimeValue(seconds);
    frame_result.transform_chain =
        ImageTransformChain(ov::image::coords::LensParameters(1, 1, 0, 0, 0, 0, 64, 64));
    const auto frame_index = static_cast<std::uint32_t>(frame_results.size());
    for (const dVector2& p : responses) {
      group.push_back({frame_index, static_cast<std::uint32_t>(frame_result.raw_results.size())});
      frame_result.raw_results.push_back(Chain::raw(p.x(), p.y(), 1.0, 0.0));
    }
    frame_results.push_back(std::move(frame_result));
  }
};

/// A face standing at pixel (x, y) and depth 1 for ever.
FaceResult standingFace(double x, double y, double log_z_slope = 0.0)
{
  FaceResult r;
  r.motion_model.x = {x, 0.0, 0.0};
  r.motion_model.y = {y, 0.0, 0.0};
  r.motion_model.log_z = {0.0, log_z_slope, 0.0};
  return r;
}

dEuclidean3D poseAtPixel(double x, double y)
{
  return dEuclidean3D(dRotationQuaternion(), dVector3(x, y, 1.0));
}

TEST_F(FaceDetectorMotionModels, MotionConsistency)
{
  UnitChain c;
  c.addFrame(1.0, {dVector2(10, 10)});
  c.addFrame(2.0, {dVector2(20, 10)});
  const FrameResultMap map = makeFrameResultMap(c.frame_results);
  const std::pair<double, double> z_range(0.5, 2.0);

  // b's trail lies 1 px from each response.
  FaceResult b;
  b.trail = {{poseAtPixel(11, 10), PreciseTimeValue(1.0)},
             {poseAtPixel(21, 10), PreciseTimeValue(2.0)}};
  struct Row
  {
    const char* what;
    FaceResult a;
    double max_ratio;
    bool consistent;
  } rows[] = {
      // a stands at 10 + 2 px: e_A = 2 at t = 1 (12 vs 10), 8 at t = 2.
      {"ratio 8 against 9", standingFace(12, 10), 9.0, true},
      {"ratio 8 at its boundary", standingFace(12, 10), 8.0, false},
      {"ratio 2 at t = 1 already", standingFace(12, 10), 2.0, false},
      // a's depth e^(1 · (t − 0)) leaves [0.5, 2] at t = 1, though it stands on the responses.
      {"depth out of range", standingFace(10, 10, 1.0), 100.0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(
        detector.isMotionConsistent(c.frame_results, map, r.a, b, c.group, z_range, r.max_ratio),
        r.consistent);
  }

  // b's own trail passing exactly through the responses (e_B = 0) admits only an exact a.
  FaceResult exact;
  exact.trail = {{poseAtPixel(10, 10), PreciseTimeValue(1.0)}};
  UnitChain one;
  one.addFrame(1.0, {dVector2(10, 10)});
  const FrameResultMap one_map = makeFrameResultMap(one.frame_results);
  EXPECT_TRUE(detector.isMotionConsistent(one.frame_results, one_map, standingFace(10, 10), exact,
                                          one.group, z_range, 1.414));
  EXPECT_FALSE(detector.isMotionConsistent(one.frame_results, one_map, standingFace(10.5, 10),
                                           exact, one.group, z_range, 1e9));

  // An empty trail is consistent; a trail time without responses of the group breaks the check.
  EXPECT_TRUE(detector.isMotionConsistent(c.frame_results, map, standingFace(0, 0), FaceResult(),
                                          c.group, z_range, 1.0));
  const FaceGroup first_frame_only{{0, 0}};
  EXPECT_EQ(checkconditionOf([&] {
              detector.isMotionConsistent(c.frame_results, map, standingFace(10, 10), b,
                                          first_frame_only, z_range, 4.0);
            }),
            checkconditionFailed("!l_locations.empty()"));
}

/// A pose whose face frame (the pose composed with the cascade orientation) has the camera's
/// axes, at the given point and turned by `roll` about the optical axis.
dEuclidean3D facingPose(const FaceDetector& detector, const dVector3& t, double roll = 0.0)
{
  return dEuclidean3D(rollRotation(roll, detector.detectionWindow().reference_rotation), t);
}

// The synthetic model's window: extent (0.12, 0.1) m, anchor (0.5, 0.4). A face at depth 1
// centred 0.15 and 0.35 px off the principal point (159.5, 119.5) keeps the rectangle's edges
// off whole pixels.
const dVector3 kFaceCentre(0.0003, 0.0007, 1.0);

TEST_F(FaceDetectorMotionModels, PredictedRegionsComeFromEachFacesNewestPose)
{
  const ImageTransformChain chain = pinholeChain(kCols, kRows, kFocal);
  std::vector<ov::geom::iRect2D> regions{ov::geom::iRect2D(1, 2, 3, 4)};
  detector.predictedFaceRegions(chain, regions);
  EXPECT_EQ(regions.size(), 1u) << "an empty history appends nothing";

  FaceHistory& history = Access::faceResultHistory(detector);
  const dVector3 far_away(1.0, 1.0, 1.0);
  history.push({{facingPose(detector, far_away), 5}, {facingPose(detector, far_away), 2}});
  history.push({{facingPose(detector, kFaceCentre), 2}});
  history.push({});

  // With v = factor × 1.2 × 0.5: x from −v·0.12 to v·0.12 m, y from (−0.1 − v)·0.1 to
  // (−0.1 + v)·0.1 m, at 500 px per metre around (159.65, 119.85).
  struct Row
  {
    double factor;
    ov::geom::iRect2D face_2;
  } rows[] = {{1.5, ov::geom::iRect2D(105, 69, 110, 92)},
              {1.0, ov::geom::iRect2D(123, 84, 74, 62)}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.factor);
    FaceDetector::Settings s;
    s.motion_search_factor = r.factor;
    detector.setSettings(s);
    regions.clear();
    detector.predictedFaceRegions(chain, regions);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0], r.face_2);
    // Face 5 comes second, from its only pose.
    std::vector<ov::geom::iRect2D> face_5;
    FaceDetector alone{String(kSyntheticBundleList)};
    alone.setSettings(s);
    Access::faceResultHistory(alone).push({{facingPose(detector, far_away), 5}});
    alone.predictedFaceRegions(chain, face_5);
    ASSERT_EQ(face_5.size(), 1u);
    EXPECT_EQ(regions[1], face_5[0]);
  }
}

TEST_F(FaceDetectorMotionModels, CropAroundAPredictedFace)
{
  const auto level = drawnImage(
      kCols, kRows, [](int x, int y) { return static_cast<std::uint8_t>((x * 3 + y * 7) % 256); });

  // α = 0: the square of 1.5 window extents, x ±0.09 m and y −0.085 to 0.065 m.
  ov::image::Image<ov::image::GRAY_8U> cropped;
  ASSERT_TRUE(
      detector.cropAroundPredictedFace(*level, facingPose(detector, kFaceCentre), 0.0, cropped));
  EXPECT_EQ(cropped.size(), ov::vector::iVector2(92, 77));
  EXPECT_EQ(cropped.rowPointer(0)[0], level->rowPointer(77)[114]);
  const dVector3 d0 = cropped.c_dir_p(dVector2(0, 0));
  const dVector3 d1 = level->c_dir_p(dVector2(114, 77));
  EXPECT_NEAR(d0.x() / d0.z(), d1.x() / d1.z(), 1e-12);
  EXPECT_NEAR(d0.y() / d0.z(), d1.y() / d1.z(), 1e-12);

  // A face turned by 0.3 rad, scanned at roll 0.3: α = 0, so the square turns with the face
  // and its bounding rectangle grows. Scanned at roll 0, α = −0.3 turns it back upright.
  ov::image::Image<ov::image::GRAY_8U> turned, upright;
  ASSERT_TRUE(detector.cropAroundPredictedFace(*level, facingPose(detector, kFaceCentre, 0.3), 0.3,
                                               turned));
  EXPECT_GT(turned.cols(), 92);
  EXPECT_GT(turned.rows(), 77);
  ASSERT_TRUE(detector.cropAroundPredictedFace(*level, facingPose(detector, kFaceCentre, 0.3), 0.0,
                                               upright));
  EXPECT_EQ(upright.size(), ov::vector::iVector2(92, 77));

  // Off the level, or overlapping it by less than the 9-pixel window: no crop, and the output
  // is left as it was. The square spans 90 px across; its right edge at x = 4.3 leaves 6
  // columns, at 10.3 it leaves 12.
  struct Row
  {
    double right_edge_x;
    bool cropped;
  } rows[] = {{2504.3, false}, {4.3, false}, {10.3, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.right_edge_x);
    ov::image::Image<ov::image::GRAY_8U> out(ov::vector::iVector2(5, 5));
    const double centre_x = r.right_edge_x - 45.0;
    const dVector3 t((centre_x - (kCols - 1) / 2.0) / kFocal, kFaceCentre.y(), 1.0);
    EXPECT_EQ(detector.cropAroundPredictedFace(*level, facingPose(detector, t), 0.0, out),
              r.cropped);
    if (!r.cropped)
      EXPECT_EQ(out.size(), ov::vector::iVector2(5, 5));
    else
      EXPECT_EQ(out.cols(), 12);
  }
}

} // namespace face_detector_motion_models_test
