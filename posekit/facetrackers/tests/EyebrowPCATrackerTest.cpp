/*
 * Runs EyebrowPCATracker on drawn eyebrow scenes whose true curve points are known. A tracker
 * loads its model on construction, takes its reference from a search result in initialise, and
 * then follows the shape with one track call per image. The fixture wraps the last two steps with
 * default settings and keeps the points of both eyebrows in out, so a test mostly changes a scene
 * and compares out with browCurvePoints. Since the tracker carries state from one call to the
 * next, the order of the track calls within a test matters.
 */
#include "posekit/facetrackers/EyebrowPCATracker.h"
#include "posekit/facetrackers/EyebrowPCAShapeModel.h"

#include "FatalTesting.h"
#include "support/DrawnBrows.h"
#include "support/EyebrowModel.h"
#include "support/ResourceTree.h"

#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/outputdata/FaceOutputDataV2.h"

#include <QtCore/QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace eyebrow_pca_tracker_test {

using FaceTrackerPack::EyebrowPCATracker;
using ov::vector::dVector3;
using posekit::test::BrowScene;
using Points = std::vector<dVector3>;

// Angles go to the tracker in radians; kAngle, the largest view angle allowed in these tests, is
// about 0.873.
constexpr double kDegree = std::numbers::pi / 180.0;
const double kAngle = 50.0 * kDegree;

// Gives the largest distance between points of equal index. The loop follows a, so b needs at
// least as many points or at() throws; an empty a gives 0.
double largestError(const Points& a, const Points& b)
{
  double e = 0.0;
  for (std::size_t j = 0; j < a.size(); ++j)
    e = std::max(e, (a.at(j) - b.at(j)).length());
  return e;
}

class EyebrowPCATrackerTest : public ::testing::Test
{
protected:
  // Returns the Image by value because the frame that holds the pyramid ends with this function.
  static EyebrowPCATracker::Image level1(const BrowScene& scene)
  {
    auto frame = std::make_shared<ov::camera::VideoFrame>();
    frame->setSourceImage(posekit::test::drawnBrowImage(scene));
    return EyebrowPCATracker::Image(*frame->sourceImage().grayImageAtLevel(1));
  }

  bool initialise(const BrowScene& scene, unsigned dim = 5, unsigned points = 9, bool force = true)
  {
    return tracker.initialise(*posekit::test::browSearchResult(scene), dim, points, kAngle, force);
  }

  bool track(const BrowScene& scene, unsigned dim = 5, unsigned points = 9, double angle = kAngle)
  {
    // The literal 1 selects the motion algorithm and is not the pyramid level; MisuseIsFatal
    // passes 2 in this place and gets a fatal error.
    return tracker.track(level1(scene), scene.pose, dim, points, angle, 1, out[0], out[1]);
  }

  // Must stay declared before tracker: members are built in this order, and the tracker's
  // constructor already opens the file that the tree provides.
  posekit::test::ResourceTree tree{QStringLiteral("/test_eyebrowtracker"),
                                   {{"eyebrowmodel.bin", posekit::test::syntheticEyebrowModelFile()}}};
  EyebrowPCATracker tracker{QStringLiteral(":/test_eyebrowtracker/eyebrowmodel.bin")};
  Points out[2];
};

TEST_F(EyebrowPCATrackerTest, StartsFromTheMeanShapeAndFollowsARaise)
{
  const BrowScene neutral;
  ASSERT_TRUE(initialise(neutral));
  ASSERT_TRUE(tracker.isInitialised());
  // force is true by default in the fixture, so the fit starts at zero for all five parameters
  // whatever shape the scene shows.
  EXPECT_EQ(tracker.initialParameters(), std::vector<double>(5, 0.0));
  const auto mean = posekit::test::browCurvePoints(neutral.eyeCorners, std::vector<double>(5, 0.0));
  for (unsigned k = 0; k < 2; ++k) {
    EXPECT_LT(largestError(tracker.hInitialEyebrowPoints(k), mean[k]), 1e-4) << k;
    EXPECT_EQ(tracker.warpImage(k).cols(), 64);
    EXPECT_EQ(tracker.warpImage(k).rows(), 48);
  }

  BrowScene raised;
  // Each step starts from the result of the one before. A step of 0.05 in the first parameter
  // moves the model points by 0.05 / sqrt(6), about 0.02, so the whole raise of 0.2 is reached in
  // four small motions.
  for (double raise : {0.05, 0.1, 0.15, 0.2}) {
    raised.shape = {raise, 0.0, 0.0, 0.0, 0.0};
    ASSERT_TRUE(track(raised)) << raise;
    const auto truth = posekit::test::browCurvePoints(raised.eyeCorners, raised.shape);
    for (unsigned k = 0; k < 2; ++k) {
      EXPECT_TRUE(tracker.isTracking(k));
      EXPECT_LT(largestError(out[k], truth[k]), 0.0015) << raise << " eyebrow " << k;
    }
  }
  EXPECT_NEAR(tracker.fittedParameters()[0], 0.2, 0.03);
  EXPECT_EQ(tracker.state(), tracker.fittedParameters());
}

TEST_F(EyebrowPCATrackerTest, AFailedStepMakesTheNextMatchOnlyTheReference)
{
  const BrowScene neutral;
  ASSERT_TRUE(initialise(neutral));
  // Right after initialise both passes run: the frame-to-frame pass fills the current
  // positions and renews the previous image.
  ASSERT_TRUE(track(neutral));
  EXPECT_EQ(tracker.eyebrowData(0).currentPositions.size(), 9u);
  EXPECT_EQ(tracker.pMotions(0).size(), 9u);

  // Both eyebrows turned beyond the angle: the step fails and the state empties.
  BrowScene turned;
  // At 70 degrees both eyebrows lie beyond the 50 degree limit, so there is no seen eyebrow left
  // from which the other could be mirrored.
  turned.pose = BrowScene::browHeadPose(70.0 * kDegree);
  EXPECT_FALSE(track(turned));
  EXPECT_TRUE(tracker.state().empty());

  BrowScene raised;
  raised.shape = {0.1, 0.0, 0.0, 0.0, 0.0};
  // Keeps the image from before the step, while after below refers to the tracker's own member.
  // With an empty state there is no previous position to start from, so the step matches against
  // the reference alone and leaves the previous image as it was. One row of 64 pixels, the width
  // of the warped image, is compared.
  const EyebrowPCATracker::Image before(tracker.eyebrowData(0).previousImage);
  ASSERT_TRUE(track(raised));
  const EyebrowPCATracker::Image& after = tracker.eyebrowData(0).previousImage;
  EXPECT_EQ(std::memcmp(before.rowPointer(20), after.rowPointer(20), 64), 0) << "previous image renewed";
  // The next step runs both passes again.
  ASSERT_TRUE(track(raised));
  // Once a step has succeeded the state is filled again, and the next one stores its warped image
  // as the new previous image, so both rows are equal.
  EXPECT_EQ(std::memcmp(tracker.warpImage(0).rowPointer(20), tracker.eyebrowData(0).previousImage.rowPointer(20), 64),
            0);
}

TEST_F(EyebrowPCATrackerTest, FitsOnlyTheConfiguredParameters)
{
  BrowScene drawn;
  drawn.shape = {0.1, 0.1, 0.05, 0.05, 0.05};
  // D = 1 from the mean shape: the others stay 0.
  ASSERT_TRUE(initialise(BrowScene{}, 1));
  ASSERT_TRUE(track(drawn, 1));
  for (std::size_t k = 1; k < 5; ++k)
    EXPECT_EQ(tracker.fittedParameters()[k], 0.0) << k;
  EXPECT_GT(tracker.fittedParameters()[0], 0.05);

  // From the seen shape with all five, then D lowered to 2: the rest hold the initial values.
  ASSERT_TRUE(initialise(drawn, 5, 9, false));
  const std::vector<double> initial = tracker.initialParameters();
  for (std::size_t k = 0; k < 5; ++k)
    EXPECT_NEAR(initial[k], drawn.shape[k], 0.01) << k;
  // Parameters beyond the dimension are held, not reset: 2, 3 and 4 must equal their initial
  // values exactly, which are near 0.05 and not 0.
  ASSERT_TRUE(track(drawn, 2));
  for (std::size_t k = 2; k < 5; ++k)
    EXPECT_EQ(tracker.fittedParameters()[k], initial[k]) << k;
}

TEST_F(EyebrowPCATrackerTest, AnEyebrowTurnedAwayIsTheMirrorOfTheOther)
{
  ASSERT_TRUE(initialise(BrowScene{}));
  BrowScene turned;
  // The two eyebrow planes face different ways, so at a head turn of 38 degrees just one of them
  // passes the 50 degree limit.
  turned.pose = BrowScene::browHeadPose(38.0 * kDegree);
  ASSERT_TRUE(track(turned));
  ASSERT_NE(tracker.isTracking(0), tracker.isTracking(1));
  const unsigned lost = tracker.isTracking(0) ? 1 : 0;
  const Points& seen = out[1 - lost];
  // Mirroring at x = 0 also reverses the order of the points: point 0 of the lost eyebrow comes
  // from point 2 of the seen one, and the middle point from the middle. The values are copied with
  // only the sign of x changed, hence the exact comparison.
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(out[lost][j][0], -seen[2 - j][0]);
    EXPECT_EQ(out[lost][j][1], seen[2 - j][1]);
    EXPECT_EQ(out[lost][j][2], seen[2 - j][2]);
  }
  const auto truth = posekit::test::browCurvePoints(turned.eyeCorners, turned.shape);
  EXPECT_LT(largestError(seen, truth[1 - lost]), 0.0015);
}

TEST_F(EyebrowPCATrackerTest, AChangedPointCountRegeneratesTheReferencePositions)
{
  ASSERT_TRUE(initialise(BrowScene{}));
  // The reference was taken with 9 points and the step asks for 5. All per-point lists have to
  // follow the new count, or they would no longer match by index.
  ASSERT_TRUE(track(BrowScene{}, 5, 5));
  for (unsigned k = 0; k < 2; ++k) {
    EXPECT_EQ(tracker.eyebrowData(k).referencePositions.size(), 5u);
    EXPECT_EQ(tracker.pCurrState(k).size(), 5u);
    EXPECT_EQ(tracker.pTemplateRois(k).size(), 5u);
  }
}

TEST_F(EyebrowPCATrackerTest, InitialisationNeedsEveryLandmark)
{
  struct Case
  {
    const char* what;
    int face_id;     // removed from the face record
    int landmark_id; // removed from the 2D landmarks
  };
  // An id of -1 removes nothing, so each case takes away exactly one landmark. The face record is
  // rebuilt without the unwanted id, then assigned over the old one.
  for (const Case& c : {Case{"eye corner 2", 2, -1}, Case{"eyebrow 401", -1, 401}, Case{"eyebrow 300", -1, 300}}) {
    auto result = posekit::test::browSearchResult(BrowScene{});
    if (c.face_id >= 0) {
      ov::eod::FaceOutputDataV2 face;
      for (const auto& [id, landmark] : result->faceOutputData->landmarks())
        if (id != c.face_id)
          face.setLandmark(landmark);
      *result->faceOutputData = face;
    }
    result->landmarks.erase(c.landmark_id);
    EXPECT_FALSE(tracker.initialise(*result, 5, 9, kAngle, true)) << c.what;
    EXPECT_FALSE(tracker.isInitialised()) << c.what;
  }
}

TEST_F(EyebrowPCATrackerTest, MisuseIsFatal)
{
  const EyebrowPCATracker::Image image = level1(BrowScene{});
  const auto pose = BrowScene::browHeadPose();
  // The calls before initialise have to come first, since the fixture's tracker is still
  // uninitialised here. The unknown algorithm is tested last because track checks for
  // initialisation too.
  EXPECT_EQ(posekit::test::fatalOf([&] { tracker.track(image, pose, 5, 9, kAngle, 1, out[0], out[1]); }).message,
            "Precondition failure: _initialised");
  EXPECT_EQ(posekit::test::fatalOf([&] { tracker.compute3DEyebrowPoints(pose, {}, out[0], out[1]); }).message,
            "Precondition failure: _initialised");
  EXPECT_EQ(posekit::test::fatalOf([&] { tracker.hInitialEyebrowPoints(2); }).message,
            "Precondition failure: eyebrow_index<_eyebrow_data.size()");
  EXPECT_EQ(posekit::test::fatalOf([&] {
              // Too few tracking points is a caller's error and fatal, unlike an incomplete search
              // result, for which initialise returns false.
              tracker.initialise(*posekit::test::browSearchResult(BrowScene{}), 5, 2, kAngle, true);
            }).message,
            "Precondition failure: num_tracking_points>=3");
  ASSERT_TRUE(initialise(BrowScene{}));
  EXPECT_EQ(posekit::test::fatalOf([&] { tracker.track(image, pose, 5, 9, kAngle, 2, out[0], out[1]); }).message,
            "Motion algorithm not implemented");
}

// Uses no fixture, because that one always builds a tracker from a good file.
TEST(EyebrowPCATrackerModel, AMissingFileFailsAndADamagedOneCannotInitialise)
{
  try {
    EyebrowPCATracker tracker{QStringLiteral(":/no_such_folder/eyebrowmodel.bin")};
    FAIL() << "nothing thrown";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.title(), "IO::IOError");
    EXPECT_EQ(error.message(), "Unable to open file: ");
    EXPECT_EQ(error.details(), ":/no_such_folder/eyebrowmodel.bin");
  }
  QByteArray bytes = posekit::test::syntheticEyebrowModelFile();
  // The file can be opened, so the constructor succeeds; the damage leaves a model without bases,
  // and it only shows when initialise returns false.
  qToBigEndian(quint32{2}, bytes.data() + 4); // the shape model's version
  posekit::test::ResourceTree tree{QStringLiteral("/test_damaged_eyebrow"), {{"eyebrowmodel.bin", bytes}}};
  EyebrowPCATracker tracker{QStringLiteral(":/test_damaged_eyebrow/eyebrowmodel.bin")};
  EXPECT_FALSE(tracker.initialise(*posekit::test::browSearchResult(BrowScene{}), 5, 9, kAngle, true));
  EXPECT_FALSE(tracker.isInitialised());
}

} // namespace eyebrow_pca_tracker_test
