/*
 * Checks how the searcher turns detector and level-1 output into results, and how constraints,
 * options and validation then thin those results out. The first fixture scripts the detected
 * faces, sees them through a camera that is moved and turned against the world, and compares
 * poses, face-frame points and pixels with values computed from the same transforms. The second
 * fixture builds on it with the lip and eyebrow landmarks off, and also reads the debug log to see
 * which step dropped a face. Settings stay on the searcher between runs, so the order of the calls
 * inside a test matters.
 */
#include "posekit/facedetection/FaceSearchFilter.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/facesearchv2/FaceSearcherV2.h"
#include "posekit/facesearchv2/FaceSearcherV2AlgorithmSettings.h"
#include "posekit/facesearchv2/tests/SearcherFakes.h"
#include "posekit/foundation/tests/LogRecorder.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/outputdata/HeadOutputDataV2.h"

#include <gtest/gtest.h>

#include <set>

namespace face_searcher_v2_conversion_test {

using namespace ov::facesearchv2;
using namespace ov::facesearchv2::test;
using ov::facesearch::FaceSearcherResult;
using ov::facesearch::FaceSearcherResults;
using ov::facesearch::dRange;

// Degrees per radian, 180 / pi.
constexpr double kDeg = 57.29577951308232;

// Collects only the ids, so that tests can compare which landmarks a face record holds without
// regard to their coordinates.
std::set<std::int32_t> faceRecordIds(const FaceSearcherResult& r)
{
  std::set<std::int32_t> ids;
  for (const auto& [id, lm] : r.faceOutputData->landmarks())
    ids.insert(id);
  return ids;
}

// The ids a face record should hold: the nine reference landmarks, 14 more for the lips and 6 more
// for the eyebrows, so 29 with both.
std::set<std::int32_t> withModelIds(bool lips, bool brows)
{
  std::set<std::int32_t> ids(nineIds().begin(), nineIds().end());
  if (lips)
    for (int id : {100, 101, 102, 103, 104, 105, 200, 201, 202, 203, 204, 205, 206, 207})
      ids.insert(id);
  if (brows)
    for (int id : {300, 301, 302, 400, 401, 402})
      ids.insert(id);
  return ids;
}

// The default max_faces is the largest 32-bit value, so no test reaches the limit unless it passes
// its own.
ov::facesearch::FaceSearcherResultOptions options(bool lips, bool brows, bool glasses = false,
                                                  std::uint32_t max_faces = 0xFFFFFFFFu)
{
  ov::facesearch::FaceSearcherResultOptions o;
  o.define_lip_points = lips;
  o.define_eyebrow_points = brows;
  o.detect_glasses = glasses;
  o.max_faces = max_faces;
  return o;
}

void expectNear(const dVector3& a, const dVector3& b, double tolerance)
{
  EXPECT_NEAR(a[0], b[0], tolerance);
  EXPECT_NEAR(a[1], b[1], tolerance);
  EXPECT_NEAR(a[2], b[2], tolerance);
}

// The record stores floats, so a value read back here can differ from the computed double by float
// rounding. The lookup throws if the id is absent.
dVector3 faceCoordinate(const FaceSearcherResult& r, std::int32_t id)
{
  const ov::eod::FaceLandmark& lm = r.faceOutputData->landmarks().at(id);
  return dVector3(lm.x, lm.y, lm.z);
}

// Member order matters here: the searcher is built from the rig's parts and c_T_w from the camera,
// so rig and camera have to be declared before them.
class FaceSearcherV2Conversion : public ::testing::Test
{
protected:
  Rig rig;
  FaceSearcherV2 searcher{ov::string::String("synthetic"), rig.parts()};
  const std::vector<dVector3> mean = meanReferencePoints();
  // A camera moved 0.2 m along x and turned 10 degrees about y against the world.
  const ov::geom::Transform3DParameters camera{0.9961946980917455, 0.0, 0.08715574274765817, 0.0,
                                               0.2, 0.0, 0.0};
  // Maps world to camera, so its inverse takes a camera pose into the world. The quaternion in
  // camera holds the cosine and sine of 5 degrees, half of the 10-degree turn.
  const dEuclidean3D c_T_w = ov::image::coords::toEuclidean3D(camera);

  // Scripts the detector to return these faces for every search, each stamped with the frame being
  // searched. That is why the tests can pass nullptr as the frame of a detection.
  void detect(const std::vector<FaceResult>& faces)
  {
    // The faces are captured by copy because the argument is usually a temporary that is gone by
    // the time a search calls the script.
    rig.detector->search = [faces](const VideoFramePtr& frame) {
      FaceResults out = faces;
      for (auto& f : out)
        f.frame = frame;
      return out;
    };
  }
  FaceSearcherResults run(int level, const VideoFramePtr& frame)
  {
    FaceSearcherResults results;
    searcher.search(level, frame, results);
    return results;
  }
};

TEST_F(FaceSearcherV2Conversion, LevelZeroResultCarriesTheMeanFaceAtTheDetectedPose)
{
  const VideoFramePtr frame = makeFrame(1.0, 1, camera);
  const dEuclidean3D c_pose = facingPose(0.05, -0.02, 0.8);
  detect({detection(nullptr, 3, c_pose, 0.7)});
  const FaceSearcherResults results = run(0, frame);
  ASSERT_EQ(results.size(), 1u);
  const FaceSearcherResult& r = *results[0];
  EXPECT_EQ(r.searchLevel(), 0);
  EXPECT_EQ(r.videoFrame, frame);
  EXPECT_EQ(r.faceOutputData->faceId(), 3);
  EXPECT_EQ(r.faceOutputData->glasses(), 2);
  EXPECT_TRUE(r.headOutputData->trackState());
  EXPECT_DOUBLE_EQ(r.headOutputData->headConfidence(), 0.7);

  // The detector gives the pose relative to the camera, while the head output holds it relative to
  // the world. With a camera at the world origin the two would coincide and a missing conversion
  // would go unnoticed.
  const dEuclidean3D w_pose = c_T_w.inverse().compose(c_pose);
  const dEuclidean3D stored = ov::facesearch::headPoseFromOutputData(*r.headOutputData);
  expectNear(stored.translation(), w_pose.translation(), 1e-12);
  const auto chain = pinholeChain(camera);
  for (std::size_t i = 0; i < nineIds().size(); ++i) {
    const std::int32_t id = nineIds()[i];
    const ov::eod::FaceLandmark& lm = r.faceOutputData->landmarks().at(id);
    // Exact comparison works because the record is expected to hold the mean point itself, merely
    // narrowed to float. No pose is applied to it.
    EXPECT_EQ(lm.x, static_cast<float>(mean[i][0]));
    EXPECT_EQ(lm.y, static_cast<float>(mean[i][1]));
    EXPECT_EQ(lm.z, static_cast<float>(mean[i][2]));
    // u and v stay zero in the record; the pixel positions are in the result's own landmarks map,
    // checked below.
    EXPECT_EQ(lm.u, 0.0f);
    EXPECT_EQ(lm.v, 0.0f);
    const dVector2 expected = chain.p_from_c(c_pose.transformPoint(mean[i]));
    EXPECT_NEAR(r.landmarks.at(id)[0], expected[0], 1e-6) << id;
    EXPECT_NEAR(r.landmarks.at(id)[1], expected[1], 1e-6) << id;
  }
  const std::vector<double> eye0 = r.headOutputData->eyeballPos(0);
  const std::vector<double> eye1 = r.headOutputData->eyeballPos(1);
  // Each eyeball is expected midway between two reference points, points 0 and 1 for the first and
  // 2 and 3 for the second, carried into the world by the head pose.
  expectNear(dVector3(eye0[0], eye0[1], eye0[2]), w_pose.transformPoint((mean[0] + mean[1]) * 0.5), 1e-12);
  expectNear(dVector3(eye1[0], eye1[1], eye1[2]), w_pose.transformPoint((mean[2] + mean[3]) * 0.5), 1e-12);
  // Both model-landmark options are on by default.
  EXPECT_EQ(faceRecordIds(r), withModelIds(true, true));
  // 9 reference landmarks, 14 for the lips and 6 for the eyebrows: the pixel map has the same
  // number of entries as the face record.
  EXPECT_EQ(r.landmarks.size(), 29u);
}

TEST_F(FaceSearcherV2Conversion, ModelLandmarkIdsFollowTheOptionsOfAFreshSearch)
{
  detect({detection(nullptr, 1, facingPose(0.0, 0.0, 0.8))});
  const std::vector<std::pair<bool, bool>> cases{{true, true}, {true, false}, {false, true}, {false, false}};
  for (const auto& [lips, brows] : cases) {
    searcher.setResultOptions(options(lips, brows));
    // Both levels are searched under each setting, because each level makes its results from
    // different input but has to follow the same options.
    for (int level : {0, 1}) {
      const FaceSearcherResults results = run(level, makeFrame(1.0));
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(faceRecordIds(*results[0]), withModelIds(lips, brows)) << lips << brows << level;
    }
  }
}

TEST_F(FaceSearcherV2Conversion, LevelOneResultCarriesItsOwnFittedPointsInTheFaceFrame)
{
  searcher.setResultOptions(options(false, false));
  // The fitted points: the mean face moved out of its face frame by a rigid transform.
  const dEuclidean3D moved(ov::projgeom::dRotationQuaternion(0.9914448613738104, 0.0, 0.13052619222005157, 0.0),
                           dVector3(0.01, 0.02, -0.005));
  // The scripted points are replaced as a whole, in the order of `mean`. `moved` turns them by 15
  // degrees about y, its quaternion holding the cosine and sine of 7.5 degrees, and shifts them by
  // up to 2 cm.
  rig.level1->h_points.clear();
  for (const dVector3& h : mean)
    rig.level1->h_points.push_back(moved.transformPoint(h));
  rig.level1->not_fitted = {4};
  const dEuclidean3D c_pose = facingPose(-0.05, 0.03, 0.9);
  // The face that cannot be fitted comes first, so the test also shows that the search goes on to
  // the next face after skipping one.
  detect({detection(nullptr, 4, facingPose(0.2, 0.0, 0.9)), detection(nullptr, 2, c_pose, 0.3)});
  const VideoFramePtr frame = makeFrame(1.0, 1, camera);
  const FaceSearcherResults results = run(1, frame);
  ASSERT_EQ(results.size(), 1u); // the unfitted face is skipped
  const FaceSearcherResult& r = *results[0];
  EXPECT_EQ(r.searchLevel(), 1);
  EXPECT_EQ(r.faceOutputData->faceId(), 2);
  EXPECT_EQ(r.faceOutputData->glasses(), 2);
  // Not the 0.3 given to the detection: a level-1 result does not take over the detector's
  // confidence.
  EXPECT_DOUBLE_EQ(r.headOutputData->headConfidence(), 0.8);
  EXPECT_EQ(faceRecordIds(r), withModelIds(false, false));
  const auto chain = pinholeChain(camera);
  for (std::size_t i = 0; i < nineIds().size(); ++i) {
    // Back in the face frame, and seen where the fitted point was.
    expectNear(faceCoordinate(r, nineIds()[i]), mean[i], 1e-6);
    // The pixels come from the fitted points under the unadjusted pose. Moving points and pose
    // together must not shift the landmarks in the image.
    const dVector2 expected = chain.p_from_c(c_pose.transformPoint(rig.level1->h_points[i]));
    EXPECT_NEAR(r.landmarks.at(nineIds()[i])[0], expected[0], 1e-6);
    EXPECT_NEAR(r.landmarks.at(nineIds()[i])[1], expected[1], 1e-6);
  }
  // The stored pose is the camera pose in the world, composed with the inverse adjustment.
  const dEuclidean3D w_pose = c_T_w.inverse().compose(c_pose).compose(moved);
  expectNear(ov::facesearch::headPoseFromOutputData(*r.headOutputData).translation(),
             w_pose.translation(), 1e-9);
}

TEST_F(FaceSearcherV2Conversion, LevelOneOutputWithoutAllReferencePointsFailsItsCheck)
{
  rig.level1->missing = {500};
  detect({detection(nullptr, 1, facingPose(0.0, 0.0, 0.8))});
  // The expected text contains the checked expression itself, so rewording that condition or
  // renaming its variables in the searcher changes this message too.
  EXPECT_EQ(ov::facedetection::test::messageOf<ov::debug::detail::CheckconditionException>(
                [&] { run(1, makeFrame(1.0)); }),
            "An internal error has occured: Checkcondition failed: ok && h_reference_points.size() == 9");
}

TEST_F(FaceSearcherV2Conversion, UpdatedResultsTakeTheirModelIdsFromTheEarlierResultOfTheirFace)
{
  searcher.setResultOptions(options(true, false));
  detect({detection(nullptr, 1, facingPose(-0.2, 0.0, 0.8)), detection(nullptr, 2, facingPose(0.2, 0.0, 0.8))});
  for (int level : {0, 1}) {
    FaceSearcherResults results = run(level, makeFrame(1.0));
    ASSERT_EQ(results.size(), 2u);
    // Both options on now: an update still takes the ids from the earlier results alone.
    searcher.setResultOptions(options(true, true));
    // Face 2 comes back under a face count that no earlier result has.
    rig.detector->update = [](const VideoFramePtr& frame, FaceResults& faces) {
      for (auto& f : faces) {
        f.frame = frame;
        // Only the face count changes while the face itself stays, so the searcher finds no
        // earlier result for 9 and has no model ids to carry over.
        if (f.face_count == 2)
          f.face_count = 9;
      }
    };
    searcher.update(makeFrame(2.0), results);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]->faceOutputData->faceId(), 1);
    EXPECT_EQ(faceRecordIds(*results[0]), withModelIds(true, false)) << level;
    EXPECT_EQ(results[1]->faceOutputData->faceId(), 9);
    // Without an earlier result the face keeps just the nine reference landmarks, even though both
    // options are on.
    EXPECT_EQ(faceRecordIds(*results[1]), withModelIds(false, false)) << level;
    // Options and update script are put back for the level-1 round. With both options left on, its
    // fresh search would give face 1 the eyebrow ids and the check above would fail.
    searcher.setResultOptions(options(true, false));
    rig.detector->update = DetectorScript().update;
  }
}

// ---- Constraints, options, validation ----

class FaceSearcherV2Thinning : public FaceSearcherV2Conversion
{
protected:
  void SetUp() override { searcher.setResultOptions(options(false, false)); }

  /// Roll, pitch, yaw (degrees) and depth of a result as the constraints see them.
  static dVector3 anglesOf(const FaceSearcherResult& r)
  {
    // The ZXY order yields roll at index 0, pitch at 1 and yaw at 2, in radians until scaled by
    // kDeg.
    return ov::facesearch::headPoseFromOutputData(*r.headOutputData).rotation().toEulerAngles(ov::geom::ZXY) * kDeg;
  }
};

TEST_F(FaceSearcherV2Thinning, AngleRangesIncludeTheirBounds)
{
  // A head turned a little about each axis.
  const ov::projgeom::dRotationQuaternion q(0.999, 0.03, 0.02, 0.01, ov::projgeom::normalizeComponents);
  // The components of q do not have unit length as written, hence the normalizing constructor. All
  // three angles come out different from zero, so each range below tests a real value.
  detect({detection(nullptr, 1, dEuclidean3D(q, dVector3(0.0, 0.0, 0.8)))});
  // The angles are read from a run without constraints, so that a range can start or end exactly
  // on the value the face has.
  const dVector3 a = anglesOf(*run(0, makeFrame(1.0)).at(0));
  using Member = std::optional<dRange> ov::facesearch::FaceSearcherConstraints::*;
  // Pointers to members let one loop put the same four ranges on roll, pitch and yaw, which makes
  // twelve searches.
  const std::vector<std::pair<Member, double>> members{
      {&ov::facesearch::FaceSearcherConstraints::c_roll_deg, a[0]},
      {&ov::facesearch::FaceSearcherConstraints::c_pitch_deg, a[1]},
      {&ov::facesearch::FaceSearcherConstraints::c_yaw_deg, a[2]}};
  for (const auto& [member, value] : members) {
    // Two ranges have the angle as their bound and keep the face; the other two miss it by a
    // millionth of a degree and drop it.
    for (const auto& [range, kept] : std::vector<std::pair<dRange, bool>>{
             {dRange(value, value + 5), true},
             {dRange(value - 5, value), true},
             {dRange(value + 1e-6, value + 5), false},
             {dRange(value - 5, value - 1e-6), false}}) {
      // Starts from empty constraints each time, so only the range under test can drop the face.
      ov::facesearch::FaceSearcherConstraints c;
      c.*member = range;
      searcher.setConstraints(c);
      EXPECT_EQ(run(0, makeFrame(1.0)).size(), kept ? 1u : 0u) << value << " " << range.min;
    }
  }
}

TEST_F(FaceSearcherV2Thinning, FaceWidthSwitchesTheDepthTestOff)
{
  detect({detection(nullptr, 1, facingPose(0.0, 0.0, 0.8))});
  const FaceSearcherResults plain = run(0, makeFrame(1.0));
  // The face width that the constraint measures is the pixel distance between landmarks 0 and 3.
  // The test takes it from an unconstrained result to place its ranges around it.
  const double width = (plain.at(0)->landmarks.at(0) - plain.at(0)->landmarks.at(3)).length();

  ov::facesearch::FaceSearcherConstraints c;
  c.c_z = dRange(0.1, 0.5); // would drop the face
  searcher.setConstraints(c);
  EXPECT_TRUE(run(0, makeFrame(1.0)).empty());
  // c_z is still set to a range that excludes the depth of 0.8, so the face can come back only if
  // a width range replaces the depth test.
  c.l_face_width_pixels = dRange(width - 1, width + 1);
  searcher.setConstraints(c);
  EXPECT_EQ(run(0, makeFrame(1.0)).size(), 1u);

  // Created after the earlier runs, so the discard by depth is not among the recorded messages and
  // exactly one is expected.
  const posekit::test::LogRecorder log(3);
  c.l_face_width_pixels = dRange(width + 1, width + 2);
  searcher.setConstraints(c);
  EXPECT_TRUE(run(0, makeFrame(1.0)).empty());
  const auto dropped = log.containing("Discarding result");
  ASSERT_EQ(dropped.size(), 1u);
  // The numbers are formatted with the same String class instead of being typed in, because the
  // width is a computed value with many digits.
  EXPECT_EQ(dropped[0].text, ov::string::String("Discarding result, l_face_width %1 not in [%2,%3]")
                                 .arg(ov::string::String::number(width),
                                      ov::string::String::number(width + 1),
                                      ov::string::String::number(width + 2))
                                 .toStdString());
  EXPECT_EQ(dropped[0].function, "ov::facesearchv2::FaceSearcherV2::Impl::applyConstraints");
}

TEST_F(FaceSearcherV2Thinning, DebugTextsOfTheConstraints)
{
  // The depths of 0.8 and 2.0 are far enough apart for a depth range to drop the second face
  // alone.
  detect({detection(nullptr, 1, facingPose(0.0, 0.0, 0.8)), detection(nullptr, 2, facingPose(0.3, 0.0, 2.0))});
  {
    const posekit::test::LogRecorder log(3);
    ov::facesearch::FaceSearcherConstraints c;
    c.c_z = dRange(0.5, 1.0);
    searcher.setConstraints(c);
    EXPECT_EQ(run(0, makeFrame(1.0)).size(), 1u);
    // Whole numbers print without decimals: the depth 2.0 appears as "2" and the bound 1.0 as "1".
    EXPECT_EQ(log.containing("Discarding").at(0).text, "Discarding result, c_z 2 not in [0.5,1]");
    EXPECT_EQ(log.containing("reduced").at(0).text, "FaceSearcherV2 constraints reduced 2 results to 1.");
  }
  {
    const posekit::test::LogRecorder log(3);
    ov::facesearch::FaceSearcherConstraints c;
    // A region of zero width, which no landmark can lie in. The text gives its last pixel as start
    // + size - 1, so x runs from 10 to 10 + 0 - 1 = 9 and y from 20 to 20 + 10 - 1 = 29.
    c.landmark_rois = {ov::geom::iRect2D(10, 20, 0, 10)};
    searcher.setConstraints(c);
    const FaceSearcherResults results = run(0, makeFrame(1.0));
    EXPECT_TRUE(results.empty());
    const auto discarded = log.containing("Discarding");
    // One message for each face, not one for each of its nine landmarks: the first landmark
    // outside ends the test of that face.
    ASSERT_EQ(discarded.size(), 2u);
    // The lowest landmark id is the first one tested.
    EXPECT_EQ(discarded[0].text.rfind("Discarding result, landmark id 0 at [", 0), 0u);
    EXPECT_NE(discarded[0].text.find("] not in roi [10,20]-[9,29]"), std::string::npos);
    EXPECT_EQ(log.containing("reduced").at(0).text, "FaceSearcherV2 constraints reduced 2 results to 0.");
  }
  {
    // Nothing dropped, nothing logged; and below level 3 nothing either.
    ov::facesearch::FaceSearcherConstraints c;
    // Covers the whole 640 x 480 image, and the depth range takes in both 0.8 and 2.0, so both
    // constraints are active without dropping a face.
    c.landmark_rois = {ov::geom::iRect2D(0, 0, 640, 480)};
    c.c_z = dRange(0.5, 3.0);
    searcher.setConstraints(c);
    {
      const posekit::test::LogRecorder log(3);
      EXPECT_EQ(run(0, makeFrame(1.0)).size(), 2u);
      EXPECT_TRUE(log.containing("Discarding").empty());
      EXPECT_TRUE(log.containing("reduced").empty());
    }
    // The range drops the second face again, so the empty log below is due to the logging level
    // and not to a lack of anything to report.
    c.c_z = dRange(0.5, 1.0);
    searcher.setConstraints(c);
    const posekit::test::LogRecorder quiet(2);
    EXPECT_EQ(run(0, makeFrame(1.0)).size(), 1u);
    EXPECT_TRUE(quiet.entries().empty());
  }
}

TEST_F(FaceSearcherV2Thinning, MaxFacesCountsBeforeValidation)
{
  std::vector<FaceResult> five;
  // Puts faces 1 to 5 side by side at x = -0.4, -0.2, 0, 0.2 and 0.4, in the order in which the
  // limit is expected to keep them.
  for (int i = 0; i < 5; ++i)
    five.push_back(detection(nullptr, static_cast<std::uint32_t>(i + 1), facingPose(-0.4 + 0.2 * i, 0.0, 1.0)));
  detect(five);
  searcher.setResultOptions(options(false, false, false, 2));
  FaceSearcherResults results = run(1, makeFrame(1.0));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]->faceOutputData->faceId(), 1);
  EXPECT_EQ(results[1]->faceOutputData->faceId(), 2);
  // Without strict the validator is not even created.
  EXPECT_EQ(rig.features->made_validation, 0); // not strict

  auto s = std::dynamic_pointer_cast<FaceSearcherV2AlgorithmSettings>(searcher.algorithmSettings());
  s->strict = true;
  // The changed settings are handed back through the setter before the next search.
  searcher.setVersionSpecificSettings(s);
  // Refuses face 1, which is among the two faces that the limit keeps.
  rig.features->validation = [](const FaceSearcherResult& r, double) { return r.faceOutputData->faceId() != 1; };
  const posekit::test::LogRecorder log(3);
  results = run(1, makeFrame(1.0));
  // The limit cuts 5 faces to 2, then validation cuts 2 to 1. In the opposite order faces 2 and 3
  // would both remain, so a refused face is not replaced by a later one.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->faceOutputData->faceId(), 2);
  // One entry per validated face: the validator saw just the two faces left by the limit, each
  // with the threshold 0.6.
  EXPECT_EQ(rig.features->thresholds, (std::vector<double>{0.6, 0.6}));
  EXPECT_EQ(log.containing("result options").at(0).text, "FaceSearcherV2 result options reduced 5 results to 2.");
  EXPECT_EQ(log.containing("validation").at(0).text, "FaceSearcherV2 validation reduced 2 results to 1.");
  // Level 0 is never validated.
  results = run(0, makeFrame(1.0));
  EXPECT_EQ(results.size(), 2u);
  // Still the two calls from the level-1 search, and still one validator made, although strict
  // remains set.
  EXPECT_EQ(rig.features->thresholds.size(), 2u);
  EXPECT_EQ(rig.features->made_validation, 1);
}

} // namespace face_searcher_v2_conversion_test
