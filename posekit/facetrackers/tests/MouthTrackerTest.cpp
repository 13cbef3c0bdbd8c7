/*
 * Runs the mouth tracker from loading its model file to fitting drawn lips frame by frame. A
 * tracker needs templates from a face search result and a neutral shape from the face landmarks
 * before track yields a mouth. While the head pose passes the gate on rotation and depth, frames
 * build up a history that feeds feature tracks and, from the third frame, the minimiser. Outside
 * the gate the history is dropped and the output fades to the neutral mouth through a blend
 * weight. The remaining tests call the single steps: blending, region image, feature tracks and
 * jaw motion.
 */
#include "posekit/facetrackers/MouthTracker.h"
#include "posekit/facetrackers/MouthModelResource.h"
#include "posekit/facetrackers/MouthTrackerSettings.h"

#include "FatalTesting.h"
#include "support/DrawnLips.h"
#include "support/MouthContourTables.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/outputdata/FaceLandmarkIds.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/rendering/LinearShapeModel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace mouth_tracker_test {

using FaceTrackerPack::MouthTracker;
using HeadModelPack::MouthV2;
using ov::vector::dVector2;
using ov::vector::dVector3;
using posekit::test::ResourceTree;

QByteArray syntheticModelBytes() { return posekit::test::mouthShapeModelFile(*posekit::test::syntheticMouthShapeModel()); }

// Builds a tracker from the file and turns the outcome into text that a table can hold. Only a
// ProgramError is caught; another exception would fail the calling test. Details are written only
// when an error occurs and the caller passed a pointer.
std::string ioErrorOf(const QString& file, std::string* details = nullptr)
{
  try {
    MouthTracker tracker(file);
  } catch (const Debug::ProgramError& e) {
    if (details)
      *details = e.details();
    return e.title() + ": " + e.message();
  }
  return "(nothing thrown)";
}

MouthV2 mouthOf(const std::vector<double>& coefficients) { return posekit::test::syntheticMouth(coefficients); }

// A tracker over the synthetic model and contour tables, and a face search result of drawn
// lips: the face record holds the core landmarks 0 to 7 and the mouth landmarks of `neutral`.
struct Scene
{
  Scene()
      : model_tree(syntheticModelBytes()),
        tables(posekit::test::catalogueTables()), face(std::make_shared<ov::eod::FaceOutputDataV2>())
  {
    posekit::test::setLipLandmarks(*face, neutral);
  }

  // The result shares the scene's face record instead of copying it, so a test that changes *face
  // sees the change in results built later.
  ov::facesearch::FaceSearcherResult result() const
  {
    ov::facesearch::FaceSearcherResult r = *posekit::test::lipSearchResult(pose, neutral);
    r.faceOutputData = face;
    return r;
  }

  // A failed ASSERT leaves this function but not the test that called it, which then goes on with
  // an uninitialised tracker. ASSERT also requires the void return type.
  void initialise()
  {
    ASSERT_TRUE(tracker.initialiseTemplates(result()));
    ASSERT_TRUE(tracker.initialiseShape(*face));
    ASSERT_TRUE(tracker.isInitialised());
  }

  // Members are built in the order of declaration, so both resource trees exist before the tracker
  // and outlive it. neutral is ready when the constructor body sets the landmarks from it.
  posekit::test::MouthModelTree model_tree;
  posekit::test::ContourTableTree tables;
  MouthTracker tracker;
  MouthV2 neutral = mouthOf({0.2});
  MouthTracker::Pose pose = posekit::test::lipHeadPose();
  std::shared_ptr<ov::eod::FaceOutputDataV2> face;
};

TEST(MouthTracker, ModelFileMustOpenAndBeUsable)
{
  const auto model = posekit::test::syntheticMouthShapeModel();
  // Both shortened models are consistent in themselves, so the reader has to reject them for their
  // number of modes or points and not for a broken stream.
  std::vector<std::vector<dVector2>> three_bases(model->bases().begin(), model->bases().begin() + 3);
  std::vector<dVector2> short_mean(model->mean().begin(), model->mean().end() - 1);
  std::vector<std::vector<dVector2>> short_bases;
  for (const auto& basis : model->bases())
    short_bases.emplace_back(basis.begin(), basis.end() - 1);
  QByteArray truncated = syntheticModelBytes();
  truncated.chop(20);
  // Basis 0 of 13 points (its count at byte 236, its points from 240), the stream otherwise whole.
  const QByteArray good = syntheticModelBytes();
  // A point takes 16 bytes. The new count 13 is followed by 13 * 16 = 208 bytes of points, and
  // reading resumes at 240 + 14 * 16 = 464, which drops the 14th point. The explicit length 4 is
  // needed because the literal starts with zero bytes.
  QByteArray short_basis = good.left(236) + QByteArray("\0\0\0\x0d", 4) + good.mid(240, 13 * 16) + good.mid(240 + 14 * 16);

  struct Case
  {
    const char* what;
    QByteArray bytes;
    std::string error;
  };
  const Case cases[] = {
      {"usable", syntheticModelBytes(), "(nothing thrown)"},
      {"cut short", truncated, "IO::IOError: Unable to read file: "},
      {"three modes",
       posekit::test::mouthShapeModelFile(HeadModelPack::LinearShapeModel<dVector2>(model->mean(), three_bases)),
       "IO::IOError: Unable to read file: "},
      {"13 points",
       posekit::test::mouthShapeModelFile(HeadModelPack::LinearShapeModel<dVector2>(short_mean, short_bases)),
       "IO::IOError: Unable to read file: "},
      {"a basis of 13 points", short_basis, "IO::IOError: Unable to read file: "},
      {"version 2", QByteArray("\0\0\0\2", 4) + syntheticModelBytes().mid(4), "IO::IOError: Unable to read file: "},
  };
  for (const Case& c : cases) {
    // The tree lives for one pass of the loop, so the same path can carry different bytes in the
    // next case.
    ResourceTree tree(QStringLiteral("/mouth_tracker_test"), {{"model.bin", c.bytes}});
    std::string details;
    EXPECT_EQ(ioErrorOf(QStringLiteral(":/mouth_tracker_test/model.bin"), &details), c.error) << c.what;
    if (c.error != "(nothing thrown)") {
      EXPECT_EQ(details, ":/mouth_tracker_test/model.bin") << c.what;
    }
  }
  std::string details;
  // A file that is not there gives a different message from one that opens but cannot be used.
  EXPECT_EQ(ioErrorOf(QStringLiteral(":/mouth_tracker_test/none.bin"), &details), "IO::IOError: Unable to open file: ");
  EXPECT_EQ(details, ":/mouth_tracker_test/none.bin");
}

TEST(MouthTracker, InitialisationNeedsEveryLandmark)
{
  // Each of these is needed for the templates, while the shape needs only 4 and 104 of them.
  // Landmark 4 therefore serves both steps.
  for (int missing : {2, 7, 4, 104}) {
    Scene scene;
    ov::eod::FaceOutputDataV2 face;
    for (const auto& [id, landmark] : scene.face->landmarks())
      if (id != missing)
        face.setLandmark(landmark);
    *scene.face = face;
    EXPECT_FALSE(scene.tracker.initialiseTemplates(scene.result())) << missing;
    const bool mouth_landmark = missing == 4 || missing == 104;
    // The shape can succeed although the templates have just failed, so the two steps do not
    // depend on one another. The tracker still counts as initialised only when both have worked.
    EXPECT_EQ(scene.tracker.initialiseShape(face), !mouth_landmark) << missing;
    EXPECT_FALSE(scene.tracker.isInitialised()) << missing;
  }
}

TEST(MouthTracker, TracksNothingWhenOffOrUninitialised)
{
  Scene scene;
  ov::image::ImagePyramid pyramid;
  pyramid.setSourceImage(posekit::test::drawnLipsImage(scene.pose, &scene.neutral));
  MouthV2 mouth;
  EXPECT_FALSE(scene.tracker.track(pyramid, scene.pose, mouth));
  EXPECT_TRUE(mouth.hShape().empty());

  scene.initialise();
  // Switched off after a full initialisation, so the setting alone can be what makes track return
  // false. The output mouth stays untouched in both cases.
  scene.tracker.settings()->mouthTrackingConfig.set(0);
  EXPECT_FALSE(scene.tracker.track(pyramid, scene.pose, mouth));
  EXPECT_TRUE(mouth.hShape().empty());
}

TEST(MouthTracker, FramesBuildTheirHistoryAndTheMinimiserStartsOnTheThird)
{
  Scene scene;
  scene.initialise();
  const MouthV2 open = mouthOf({0.3});
  struct Step
  {
    bool previous_before;
    bool minimiser;
  };
  // Before the first frame there is no previous one. The second has one predecessor, enough for
  // feature tracks; the third has two, and the minimiser joins in.
  const Step steps[] = {{false, false}, {true, false}, {true, true}, {true, true}};
  for (std::size_t k = 0; k < std::size(steps); ++k) {
    ov::image::ImagePyramid pyramid;
    pyramid.setSourceImage(posekit::test::drawnLipsImage(scene.pose, &open));
    EXPECT_EQ(scene.tracker.hasPreviousFrame(), steps[k].previous_before) << k;
    MouthV2 mouth;
    ASSERT_TRUE(scene.tracker.track(pyramid, scene.pose, mouth)) << k;
    EXPECT_EQ(mouth.hShape().size(), 14u);
    EXPECT_EQ(scene.tracker.minimiserRan(), steps[k].minimiser) << k;
    // Without a previous frame there is nothing to measure motion against, so the tracks stay
    // empty and the jaw motion is 0.
    if (k == 0) {
      EXPECT_TRUE(scene.tracker.featureTracks().empty());
      EXPECT_EQ(scene.tracker.lastJawMotion(), 0.0);
    } else {
      EXPECT_EQ(scene.tracker.featureTracks().size(), 8u) << k;
    }
  }
  EXPECT_EQ(scene.tracker.blendWeight(), 1.0);
}

TEST(MouthTracker, OutsideTheGateTheMouthFadesToTheNeutralOne)
{
  Scene scene;
  scene.initialise();
  ov::image::ImagePyramid pyramid;
  pyramid.setSourceImage(posekit::test::drawnLipsImage(scene.pose, &scene.neutral));
  MouthV2 mouth;
  ASSERT_TRUE(scene.tracker.track(pyramid, scene.pose, mouth));
  // Copied now, as the reference for the fade: the next call fails the gate and drops the previous
  // frame.
  const MouthV2 tracked = scene.tracker.previousMouth();

  // A limit of 0 degrees: the angle 0 is exactly at it, and the test is strictly less.
  scene.tracker.settings()->maxRotationY.set(0.0f);
  // track still returns true outside the gate, because a blended mouth is delivered. The lost
  // history is what shows that the gate was closed.
  ASSERT_TRUE(scene.tracker.track(pyramid, scene.pose, mouth));
  EXPECT_FALSE(scene.tracker.hasPreviousFrame());
  // One frame outside takes 0.02 off the weight: 1 - 0.02 = 0.98. The weight belongs to the
  // tracked mouth, the remaining 0.02 to the neutral one.
  EXPECT_NEAR(scene.tracker.blendWeight(), 0.98, 1e-12);
  std::vector<dVector3> expected;
  scene.tracker.filterMouth(tracked, scene.tracker.neutralMouth(), 0.98).translatedHShape(expected);
  std::vector<dVector3> got;
  mouth.translatedHShape(got);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_LT((got[i] - expected[i]).length(), 1e-9);

  // At 0.02 a frame the fade takes 50 frames, so 60 more go well past its end. The weight must
  // then be exactly 0, which also rules out a rounding remainder or a negative value.
  for (int k = 0; k < 60; ++k)
    scene.tracker.track(pyramid, scene.pose, mouth);
  EXPECT_EQ(scene.tracker.blendWeight(), 0.0);
  mouth.translatedHShape(got);
  std::vector<dVector3> neutral;
  scene.tracker.neutralMouth().translatedHShape(neutral);
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_LT((got[i] - neutral[i]).length(), 1e-9);

  // Back inside the gate, the first frame blends the fit with the neutral mouth at 0.04.
  scene.tracker.settings()->maxRotationY.set(40.0f);
  // The weight rises by 0.04 a frame, twice as fast as it falls, so it goes from 0 to 0.04 here
  // and the pose at depth 0 below takes it back to 0.02.
  ASSERT_TRUE(scene.tracker.track(pyramid, scene.pose, mouth));
  EXPECT_NEAR(scene.tracker.blendWeight(), 0.04, 1e-12);
  // previousMouth holds the fit before blending. If it held the blended output, blending it again
  // here would not reproduce the mouth returned.
  scene.tracker.filterMouth(scene.tracker.previousMouth(), scene.tracker.neutralMouth(), 0.04).translatedHShape(expected);
  mouth.translatedHShape(got);
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_LT((got[i] - expected[i]).length(), 1e-9);

  // A pose at depth 0 fails the gate as well.
  const MouthTracker::Pose flat(scene.pose.rotation(), dVector3(0.0, 0.0, 0.0));
  ASSERT_TRUE(scene.tracker.track(pyramid, flat, mouth));
  EXPECT_NEAR(scene.tracker.blendWeight(), 0.02, 1e-12);
}

TEST(MouthTracker, TheGateTakesAHeadTurnedLessThanTheLimitsFromFacingTheCamera)
{
  // The drawn pose faces the camera with the identity rotation; each case turns it by
  // `degrees` about the head's own axis `axis` (3: a half turn about the view first, the
  // head upside down in the camera's frame, then `degrees` about z).
  const auto turned = [](const MouthTracker::Pose& pose, unsigned axis, double angle) {
    ov::projgeom::RotationQuaternion<double> q = pose.rotation();
    // The quaternion (0, 0, 0, 1) is a half turn about z, since cos 90 = 0 and sin 90 = 1. The 30
    // degrees that follow make 210, or -150, still far beyond the limit of 60.
    if (axis == 3)
      q.multiply(ov::projgeom::RotationQuaternion<double>(0.0, 0.0, 0.0, 1.0));
    double v[3] = {0.0, 0.0, 0.0};
    v[axis == 3 ? 2 : axis] = std::sin(angle / 2.0);
    // A quaternion carries half the angle: a turn of 30 degrees about y gives cos 15 = 0.966 and
    // sin 15 = 0.259 in the y part. The translation is kept, so depth cannot be what closes the
    // gate.
    q.multiply(ov::projgeom::RotationQuaternion<double>(std::cos(angle / 2.0), v[0], v[1], v[2]));
    return MouthTracker::Pose(q, pose.translation());
  };
  constexpr double kDegree = 0.017453292519943295;
  struct Case
  {
    const char* what;
    unsigned axis;
    double degrees;
    bool inside;
  };
  // The limits: 50 degrees about x, 40 about y, 60 about z.
  const Case cases[] = {
      {"facing the camera", 1, 0.0, true},     {"turned 30 about y", 1, 30.0, true},
      {"turned 45 about y", 1, 45.0, false},   {"turned -45 about y", 1, -45.0, false},
      {"turned 45 about x", 0, 45.0, true},    {"turned 55 about x", 0, 55.0, false},
      {"rolled 50", 2, 50.0, true},            {"rolled -90", 2, -90.0, false},
      {"upside down", 3, 0.0, false},          {"upside down, rolled 30", 3, 30.0, false},
  };
  // 45 degrees passes about x but not about y, which shows that the limits belong to the right
  // axes, and -45 shows that the size of the angle counts and not its sign.
  for (const Case& c : cases) {
    // A new scene for each case leaves no history from the one before, so hasPreviousFrame reports
    // the gate's decision on this single frame.
    Scene scene;
    scene.initialise();
    const MouthTracker::Pose pose = turned(scene.pose, c.axis, c.degrees * kDegree);
    ov::image::ImagePyramid pyramid;
    pyramid.setSourceImage(posekit::test::drawnLipsImage(pose, &scene.neutral));
    MouthV2 mouth;
    ASSERT_TRUE(scene.tracker.track(pyramid, pose, mouth)) << c.what;
    EXPECT_EQ(scene.tracker.hasPreviousFrame(), c.inside) << c.what;
  }
}

TEST(MouthTracker, FilterMouthBlendsPointsOfEqualCounts)
{
  Scene scene;
  const MouthV2 a = mouthOf({0.1});
  const MouthV2 b = mouthOf({0.4});
  std::vector<dVector3> pa, pb, blended;
  a.translatedHShape(pa);
  b.translatedHShape(pb);
  // The weight belongs to the first mouth: 0.25 of a and 0.75 of b.
  scene.tracker.filterMouth(a, b, 0.25).translatedHShape(blended);
  ASSERT_EQ(blended.size(), 14u);
  for (std::size_t i = 0; i < blended.size(); ++i)
    EXPECT_LT((blended[i] - (pa[i] * 0.25 + pb[i] * 0.75)).length(), 1e-12) << i;

  // A default mouth has no points, so the counts 0 and 14 differ and the blend must stop rather
  // than read past the end.
  EXPECT_EQ(posekit::test::fatalOf([&] { (void)scene.tracker.filterMouth(a, MouthV2(), 0.5); }).message,
            "Condition failure: h_points1.size() == h_points2.size()");
}

TEST(MouthTracker, MouthRegionImageHas55PixelsPer6cm)
{
  Scene scene;
  ov::image::ImagePyramid pyramid;
  pyramid.setSourceImage(posekit::test::drawnLipsImage(scene.pose, &scene.neutral));
  MouthTracker::Image region;
  scene.tracker.buildMouthRegionImage(pyramid, scene.pose, region);
  // At 55 pixels per 6 cm, 220 pixels span 24 cm at the depth of the head. The tolerance of 2
  // leaves room for rounding at the edges.
  EXPECT_NEAR(region.cols(), 220, 2);
  EXPECT_NEAR(region.rows(), 220, 2);
  const dVector3& t = scene.pose.translation();
  const auto& chain = region.transformChain();
  // Two points 0.03 to either side of the head origin are 0.06, or 6 cm, apart, measured across
  // the view at the head's own depth.
  EXPECT_NEAR((chain.p_from_w(t + dVector3(0.03, 0, 0)) - chain.p_from_w(t - dVector3(0.03, 0, 0))).length(), 55.0,
              0.5);
  // The mouth lies inside the region.
  std::vector<dVector3> outer;
  scene.neutral.translatedOuterHShape(outer);
  for (const dVector3& h : outer) {
    const dVector2 p = chain.p_from_w(scene.pose.transformPoint(h));
    EXPECT_GT(p[0], 0.0);
    EXPECT_LT(p[0], region.cols());
    EXPECT_GT(p[1], 0.0);
    EXPECT_LT(p[1], region.rows());
  }
}

TEST(MouthTracker, LowerLipTracksTakeTheJawVectorOrTheirOwnSearches)
{
  Scene scene;
  ov::image::ImagePyramid pyramid;
  pyramid.setSourceImage(posekit::test::drawnLipsImage(scene.pose, &scene.neutral));
  MouthTracker::Image region;
  scene.tracker.buildMouthRegionImage(pyramid, scene.pose, region);
  std::vector<dVector3> outer;
  scene.neutral.translatedOuterHShape(outer);
  const auto& frame_chain = pyramid.sourceImage()->transformChain();

  std::vector<dVector3> tracks;
  // The same region image and pose serve as previous and current frame, so the true motion is
  // zero. Tracks of (2, 1) can then come only from the jaw vector passed in.
  scene.tracker.estimateFeatureTracks(frame_chain, region, scene.pose, region, scene.pose, outer, dVector2(2.0, 1.0),
                                      tracks);
  ASSERT_EQ(tracks.size(), 8u);
  for (std::size_t i = 5; i < 8; ++i)
    EXPECT_EQ(tracks[i], dVector3(2.0, 1.0, 1.0)) << i;
  // A jaw vector of zero makes the lower lip points 5 to 7 search for themselves like the others.
  // On identical images they must find next to no motion.
  scene.tracker.estimateFeatureTracks(frame_chain, region, scene.pose, region, scene.pose, outer, dVector2(0.0, 0.0),
                                      tracks);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(tracks[i][2], 1.0) << i;
    EXPECT_NEAR(tracks[i][0], 0.0, 0.5) << i;
    EXPECT_NEAR(tracks[i][1], 0.0, 0.5) << i;
  }

  // Both outputs start far from the expected zeros, so the checks below also show that
  // estimateJawMotion writes them.
  double jaw = 1.0;
  dVector2 jaw_vector(9.0, 9.0);
  // Point 6 is the middle one of the three lower lip points, 5 to 7.
  scene.tracker.estimateJawMotion(frame_chain, region, scene.pose, region, scene.pose, outer[6], jaw, jaw_vector);
  EXPECT_NEAR(jaw, 0.0, 1e-6);
  EXPECT_NEAR(jaw_vector.length(), 0.0, 0.5);
}

} // namespace mouth_tracker_test
