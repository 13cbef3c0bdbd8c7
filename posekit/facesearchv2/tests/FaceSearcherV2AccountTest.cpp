/*
 * Drives the whole searcher with scripted detector and level-1 parts, then reads the record it
 * keeps of its last search. The main test runs a table of scripted faces, each of which is kept or
 * refused at a known step, and checks that step together with the figures stored for the face.
 * Candidates and detections come from the same pose, so widths, centres and residuals can be
 * worked out by hand. The other tests cover how the record is replaced by the next search, its
 * one-line description and the texts of the steps.
 */
#include "posekit/facesearchv2/FaceSearcherV2.h"
#include "posekit/facesearchv2/SearchAccount.h"
#include "posekit/facesearchv2/tests/SearcherFakes.h"

#include <gtest/gtest.h>

namespace face_searcher_v2_account_test {

using namespace ov::facesearchv2;
using namespace ov::facesearchv2::test;
using ov::facesearch::dRange;
using ov::facesearch::FaceSearcherResults;
using ov_ks_fsv2::facialfeaturedetector::LandmarkCandidate;
using ov_ks_fsv2::facialfeaturedetector::LandmarkDetection;

constexpr double kDegree = 3.14159265358979323846 / 180.0;

/// Detections of the nine landmarks, those of `found` with one candidate of response 100
/// where the mean face at the given camera pose shows the landmark.
std::vector<LandmarkDetection> detections(const std::vector<std::int32_t>& found, const dEuclidean3D& pose)
{
  const ov::image::coords::ImageTransformChain chain = pinholeChain({});
  const std::vector<dVector3> h = meanReferencePoints();
  std::vector<LandmarkDetection> out;
  for (std::size_t i = 0; i < nineIds().size(); ++i) {
    LandmarkDetection d;
    d.landmarkId = nineIds()[i];
    if (std::find(found.begin(), found.end(), d.landmarkId) != found.end())
      d.candidates.push_back(LandmarkCandidate{100, chain.p_from_c(pose.transformPoint(h[i]))});
    // Added even when no candidate was found, so the list keeps nine entries in the order of
    // nineIds() and a missing landmark shows as an entry without candidates.
    out.push_back(d);
  }
  return out;
}

/// The facing pose turned about the head's own y axis.
dEuclidean3D turned(double yaw_deg, double z)
{
  // A rotation quaternion takes half the angle: for 60 degrees h is 30 degrees, which gives
  // (0.866, 0, 0.5, 0).
  const double h = yaw_deg * kDegree / 2;
  const ov::projgeom::dRotationQuaternion about_y(std::cos(h), 0.0, std::sin(h), 0.0);
  // The turn is composed on the right, so it acts on head points before the facing pose does. With
  // its zero translation the head origin stays at (0, 0, z).
  return facingPose(0.0, 0.0, z).compose(dEuclidean3D(about_y, dVector3(0.0, 0.0, 0.0)));
}

ov::facesearch::FaceSearcherResultOptions noFeatures()
{
  ov::facesearch::FaceSearcherResultOptions o;
  o.define_lip_points = false;
  o.define_eyebrow_points = false;
  o.detect_glasses = false;
  return o;
}

struct Case
{
  const char* what;
  dEuclidean3D pose;
  std::vector<std::int32_t> found;
  // False makes the test list the face in the level-1 script's not_fitted. The expected step then
  // depends on how many landmarks were found: Landmarks for none or two, PoseFit for five.
  bool fitted;
  RefusalStep refused;
  // Text that must occur in the account's detail. An empty string is found in every text, so those
  // cases leave the detail unchecked.
  const char* detail;
};

TEST(FaceSearcherV2Account, SaysWhichStepRefusedEachFaceAndWithWhatFigures)
{
  const std::vector<std::int32_t> all = nineIds();
  const std::vector<Case> cases{
      {"a face the steps keep", facingPose(0.0, 0.0, 0.8), all, true, RefusalStep::None, ""},
      {"a face turned 60 degrees", turned(60.0, 0.8), all, true, RefusalStep::PoseRange, "yaw"},
      {"a blank patch: no cascade finds a landmark", facingPose(0.0, 0.0, 0.8), {}, false, RefusalStep::Landmarks, ""},
      {"two landmarks: too few for a pose", facingPose(0.0, 0.0, 0.8), {1, 2}, false, RefusalStep::Landmarks, ""},
      {"five landmarks the pose fit refused", facingPose(0.0, 0.0, 0.8), {0, 1, 2, 3, 500}, false,
       RefusalStep::PoseFit, ""},
      // What the cascades find on a face turned far away, fitted as a frontal face: one eye,
      // the nose and a mouth corner, and nothing where the fit puts the other eye.
      {"a frontal fit of one side's landmarks", facingPose(0.0, 0.0, 0.8), {0, 1, 4, 6, 7, 500}, true,
       RefusalStep::UnsupportedEye, "eye corners 2 and 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rig and searcher are built anew for each case, so no script or constraint carries over.
    Rig rig;
    FaceSearcherV2 searcher{ov::string::String("synthetic"), rig.parts()};
    searcher.setResultOptions(noFeatures());
    ov::facesearch::FaceSearcherConstraints constraints;
    // The facing poses lie inside this range, and the one turned by 60 degrees falls outside.
    constraints.c_yaw_deg = dRange(-15, 15);
    searcher.setConstraints(constraints);
    const dEuclidean3D pose = c.pose;
    rig.detector->search = [pose](const VideoFramePtr& frame) { return FaceResults{detection(frame, 7, pose, 0.9)}; };
    rig.level1->detections = detections(c.found, pose);
    if (!c.fitted)
      rig.level1->not_fitted = {7};
    FaceSearcherResults results;
    searcher.search(1, makeFrame(1.0), results);

    const SearchAccount& account = searcher.lastSearchAccount();
    // A refused face must still be listed in the account although it is absent from the results.
    // The assertion also guards the access to faces[0].
    ASSERT_EQ(account.faces.size(), 1u);
    const FaceAccount& face = account.faces[0];
    EXPECT_EQ(face.faceCount, 7);
    EXPECT_EQ(face.refused, c.refused) << describe(face);
    EXPECT_EQ(results.empty(), c.refused != RefusalStep::None);
    EXPECT_NE(face.detail.find(c.detail), std::string::npos) << face.detail;
    // The level-0 face: 14 cm at 0.8 m through a focal length of 600 pixels.
    EXPECT_NEAR(face.width, 600 * 0.14 / 0.8, 0.5);
    // Every pose in the table has its head origin at x = 0, the turned one included, so the same
    // column is expected for all. The width is likewise 105 pixels whatever the yaw.
    EXPECT_NEAR(face.centre.x(), 320, 1e-6);
    EXPECT_DOUBLE_EQ(face.confidence, 0.9);
    ASSERT_EQ(face.landmarks.size(), 9u);
    EXPECT_EQ(face.landmarksFound(), static_cast<int>(c.found.size()));
    EXPECT_EQ(face.fitted, c.fitted);
    EXPECT_EQ(face.fitResidual.has_value(), c.fitted);
    // The residual is an optional that is empty without a fit, so it is read only for fitted
    // cases.
    if (c.fitted) {
      EXPECT_NEAR(*face.fitResidual, 0.0, 1e-6);
    }
  }
}

TEST(FaceSearcherV2Account, IsEmptyWhenTheDetectorFindsNoFace)
{
  Rig rig;
  FaceSearcherV2 searcher{ov::string::String("synthetic"), rig.parts()};
  rig.detector->search = [](const VideoFramePtr& frame) { return FaceResults{detection(frame, 1, facingPose(0, 0, 0.8))}; };
  FaceSearcherResults results;
  searcher.search(1, makeFrame(1.0), results);
  // Shows that the account was filled first. The empty one below then proves that a search
  // replaces the account instead of adding to it or leaving the old one.
  EXPECT_EQ(searcher.lastSearchAccount().faces.size(), 1u);
  rig.detector->search = [](const VideoFramePtr&) { return FaceResults{}; };
  searcher.search(1, makeFrame(2.0), results);
  EXPECT_TRUE(searcher.lastSearchAccount().faces.empty());
}

TEST(FaceSearcherV2Account, DescribesAFaceInOneLine)
{
  FaceAccount face;
  face.centre = dVector2(312.4, 240.6);
  face.width = 141.2;
  face.confidence = 0.934;
  face.landmarks = {{0, 87}, {1, std::nullopt}, {500, 120}};
  face.refused = RefusalStep::PoseRange;
  face.fitted = true;
  face.fitResidual = 1.234;
  face.detail = "yaw 61.2 not in [-15,15]";
  // Pins the rounding: 312.4 and 240.6 become 312 and 241, 0.934 becomes 0.93 and 1.234 becomes
  // 1.23. A landmark without a response prints as "-" and is left out of the "2 of 3".
  EXPECT_EQ(describe(face), "pose range; level-0 face at (312, 241), 141 px wide, confidence 0.93; level-1 "
                            "landmarks 2 of 3 found (0: 87, 1: -, 500: 120); pose fit residual 1.23 px; yaw 61.2 "
                            "not in [-15,15]");
  // fitted and fitResidual stay set, yet the text expected below has no residual: it is left out
  // when the face has no landmarks.
  face.landmarks.clear();
  face.detail.clear();
  face.refused = RefusalStep::Suppressed;
  EXPECT_EQ(describe(face), "suppressed; level-0 face at (312, 241), 141 px wide, confidence 0.93");
}

TEST(FaceSearcherV2Account, RefusalStepsHaveTextsBothWays)
{
  // The list is written by hand, so a new step is covered only once it is added here.
  for (RefusalStep step : {RefusalStep::None, RefusalStep::Landmarks, RefusalStep::PoseFit, RefusalStep::PoseRange,
                           RefusalStep::UnsupportedEye,
                           RefusalStep::FaceWidth, RefusalStep::LandmarkRegion, RefusalStep::Suppressed,
                           RefusalStep::ResultCount, RefusalStep::EyeValidation, RefusalStep::Filter})
    EXPECT_EQ(refusalStepFromText(toText(step)), step) << toText(step);
  // "pose" is merely the beginning of "pose range", so this shows that a partial text gives no
  // step.
  EXPECT_FALSE(refusalStepFromText("pose"));
}

} // namespace face_searcher_v2_account_test
