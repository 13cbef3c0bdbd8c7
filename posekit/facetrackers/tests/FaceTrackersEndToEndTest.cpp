// A face with drawn lips and eyebrows under a slowly moving head: the mouth and eyebrow
// processors, side by side as in the head tracking pipe, follow a jaw opening and an eyebrow
// raise from the face search result of the first frame on.

#include "posekit/facetrackers/EyebrowProcessorV3.h"
#include "posekit/facetrackers/MouthModelResource.h"
#include "posekit/facetrackers/MouthProcessorV3.h"

#include "support/DrawnBrows.h"
#include "support/DrawnLips.h"
#include "support/EyebrowModel.h"
#include "support/MouthContourTables.h"
#include "support/ResourceTree.h"

#include "posekit/headmodel/MouthV2.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/rendering/LinearShapeModel.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"
#include "posekit/videopipe/tests/support/ScriptedCamera.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace face_trackers_end_to_end_test {

using ov::vector::dVector3;

dVector3 landmark(const std::shared_ptr<VideoPipePack::VideoData>& item, int id)
{
  const ov::eod::FaceLandmark& l = item->engineOutputData()->faceOutputData()->landmarks().at(id);
  return dVector3(l.x, l.y, l.z);
}

// The mouth states of the sequence: jaw openings from the generator's reference shape on, in
// steps of 0.06, with the head offsets -0.005, 0 and 0.005.
constexpr int kJawStates = 13;
double jawOpening(int state)
{
  return posekit::test::generatorReferenceCoefficients()[0] + 0.06 * state;
}
HeadModelPack::MouthV2 jawMouth(double opening)
{
  std::vector<double> c = posekit::test::generatorReferenceCoefficients();
  c[0] = opening;
  return posekit::test::generatorMouth(c);
}
posekit::test::ContourTables jawTables()
{
  std::vector<std::vector<double>> states;
  const auto reference = posekit::test::generatorReferenceCoefficients();
  for (int j = 0; j < kJawStates; ++j)
    states.push_back({jawOpening(j), reference[1], reference[2]});
  return posekit::test::contourTables(states, std::vector<std::pair<double, double>>(kJawStates, {-0.005, 0.005}));
}

TEST(FaceTrackersEndToEnd, LipsAndEyebrowsFollowADrawnSequence)
{
  auto camera = std::make_shared<testing_support::ScriptedCamera>(640, 480, ov::image::GRAY_8U, 30.0);
  testing_support::FakeVideoPipe pipe{CameraPack::SynchronizedCameraSet::CameraList{camera}};
  // The models as resources of their own: the build may compile in others at the default paths.
  const posekit::test::ResourceTree mouth_model{
      QStringLiteral("/end_to_end_mouth"),
      {{FaceTrackerPack::kMouthModelFile, posekit::test::mouthShapeModelFile(*posekit::test::syntheticMouthShapeModel())}}};
  const posekit::test::ContourTableTree tables{jawTables()};
  const posekit::test::ResourceTree eyebrow_model{QStringLiteral("/end_to_end_eyebrow"),
                                                  {{"eyebrowmodel.bin", posekit::test::syntheticEyebrowModelFile()}}};
  FaceTrackerPack::MouthProcessorV3 lips{pipe, ":/end_to_end_mouth/mouthmodel.bin"};
  FaceTrackerPack::EyebrowProcessorV3 brows{pipe, ":/end_to_end_eyebrow/eyebrowmodel.bin"};
  ASSERT_TRUE(lips.enabledByModel());
  ASSERT_TRUE(brows.enabledByModel());

  // The eye corners in the order of the head model's reference points, as the mouth needs them.
  const std::vector<dVector3> corners(posekit::test::lipReferencePoints().begin(),
                                      posekit::test::lipReferencePoints().begin() + 4);
  // The lower lip and chin move with the jaw, carrying their skin along.
  const HeadModelPack::MouthV2 closed_mouth = jawMouth(jawOpening(0));
  constexpr int kFrames = 40;
  double lip_error = 0.0;
  double brow_error = 0.0;
  double lip_opening = 0.0;
  double brow_raise = 0.0;
  dVector3 first_lip, first_brow;
  for (int k = 0; k < kFrames; ++k) {
    // Still for 10 frames, then the jaw opens and the eyebrows rise over 20, then both hold;
    // the head turns and moves slowly throughout.
    const double ramp = std::clamp((k - 10) / 20.0, 0.0, 1.0);
    const HeadModelPack::MouthV2 mouth = jawMouth(jawOpening(0) + 0.24 * ramp);
    posekit::test::BrowScene scene;
    scene.eyeCorners = corners;
    scene.shape = {0.2 * ramp, 0.0, 0.0, 0.0, 0.0};
    scene.mouth = &mouth;
    scene.restMouth = &closed_mouth;
    scene.pose = posekit::test::BrowScene::browHeadPose(0.002 * k, dVector3(0.0003 * k, 0.0, 0.0));
    const auto item = posekit::test::drawnBrowFrame(scene, 4, k == 0);
    lips.processVideoData(item);
    brows.processVideoData(item);

    const auto face = item->engineOutputData()->faceOutputData();
    for (const auto& [id, index] : FaceTrackerPack::MouthProcessorV3::mouthLandmarkTable())
      ASSERT_TRUE(face->hasLandmark(id)) << "frame " << k << " id " << id;
    for (int id : {300, 301, 302, 400, 401, 402})
      ASSERT_TRUE(face->hasLandmark(id)) << "frame " << k << " id " << id;

    std::vector<dVector3> outer;
    mouth.translatedOuterHShape(outer);
    const dVector3 lower_lip = landmark(item, 104);
    const auto truth = posekit::test::browCurvePoints(corners, scene.shape);
    for (std::size_t j = 0; j < 3; ++j) {
      brow_error = std::max(brow_error, (landmark(item, 300 + static_cast<int>(j)) - truth[0][j]).length());
      brow_error = std::max(brow_error, (landmark(item, 400 + static_cast<int>(j)) - truth[1][j]).length());
    }
    if (k == 0) {
      first_lip = lower_lip;
      first_brow = landmark(item, 301);
    }
    lip_opening = (lower_lip - first_lip).length();
    brow_raise = (landmark(item, 301) - first_brow).length();
  }
  std::vector<dVector3> closed, open;
  jawMouth(jawOpening(0)).translatedOuterHShape(closed);
  jawMouth(jawOpening(0) + 0.24).translatedOuterHShape(open);
  const auto rest = posekit::test::browCurvePoints(corners, {0.0, 0.0, 0.0, 0.0, 0.0});
  const auto raised = posekit::test::browCurvePoints(corners, {0.2, 0.0, 0.0, 0.0, 0.0});
  const double drawn_opening = (open[6] - closed[6]).length();
  const double drawn_raise = (raised[0][1] - rest[0][1]).length();
  // The eyebrows follow the raise within 3 mm, and really move with it.
  EXPECT_LT(brow_error, 0.003) << "drawn raise " << drawn_raise << ", followed " << brow_raise;
  EXPECT_GT(drawn_raise, 0.004);
  EXPECT_NEAR(brow_raise, drawn_raise, 0.002);
  // The lower lip middle stays within 3 mm of the drawn one while the jaw opens, and really
  // opens with it. A state of the contour tables is 2 mm of jaw, about one pixel of the fitter's
  // mouth image, so the fit may sit a state off at either end (about 4 of the 7.9 mm followed).
  EXPECT_GT(drawn_opening, 0.006);
  EXPECT_LT(lip_error, 0.003) << "drawn opening " << drawn_opening << ", followed " << lip_opening;
  EXPECT_GT(lip_opening, 0.4 * drawn_opening);
}

} // namespace face_trackers_end_to_end_test
