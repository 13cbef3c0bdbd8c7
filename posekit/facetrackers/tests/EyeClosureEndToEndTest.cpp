// One viewer blinking in front of the camera, judged by models trained on drawn eyes.

#include "posekit/facetrackers/EyeClosureClassifierV2.h"
#include "posekit/facetrackers/EyeClosureProcessor.h"
#include "posekit/facetrackers/tests/support/DrawnFaceFrames.h"
#include "posekit/facetrackers/tests/support/EyeModels.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EyeClosureOutputData.h"
#include "posekit/outputdata/EyeOutputData.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"
#include "posekit/videopipe/tests/support/ScriptedCamera.h"

#include <gtest/gtest.h>

namespace eye_closure_end_to_end_test {

using posekit::test::FaceScene;

// Features of drawn eyes, taken by a classifier over placeholder models the way the
// processor takes them: the level-1 image, the left eye mirrored.
posekit::test::EyeModelFiles trainOnDrawnEyes()
{
  // Constant models are enough here, because only the features are kept and the judgement is
  // dropped.
  const posekit::test::EyeModelTree placeholder(posekit::test::constantEyeModels());
  EyeTrackerPack::EyeClosureClassifierV2 classifier;
  std::vector<std::vector<double>> features;
  std::vector<double> targets;
  // Four degrees of openness, three skin tones, three head positions and two eyes give 4 * 3 * 3 *
  // 2 = 72 training rows.
  for (const double openness : {1.0, 0.7, 0.3, 0.0}) {
    for (const int skin : {130, 150, 170}) {
      for (const double x : {-0.01, 0.0, 0.012}) {
        FaceScene scene;
        scene.openness = {openness, openness};
        scene.skin = skin;
        scene.headPosition = ov::vector::dVector3(x, 0.0, 0.5);
        const auto image = posekit::test::drawnFaceImage(scene);
        ov::image::ImagePyramid pyramid;
        pyramid.setSourceImage(image);
        const auto gray = pyramid.grayImageAtLevel(1);
        const auto& corners = posekit::test::eyeCornerPoints();
        for (unsigned e = 0; e < 2; ++e) {
          // The corner points are offsets from the head, so the head position is added before
          // projecting. The result is in lens coordinates, which is why the chain of the full
          // image can serve for the level-1 image too.
          auto lens = [&](const ov::vector::dVector3& h) {
            return image->transformChain().l_from_w(h + scene.headPosition);
          };
          ov::image::Image<ov::image::GRAY_8U> eye;
          bool warped = false;
          EyeTrackerPack::EyeJudgement judgement;
          EXPECT_TRUE(classifier.classifyEye(true, true, false, e == 1, *gray, lens(corners[2 * e]),
                                             lens(corners[2 * e + 1]), eye, warped, judgement));
          // The features are copied straight after the call that produced them, so that row k of
          // features keeps belonging to target k.
          features.emplace_back(classifier.features().begin(), classifier.features().end());
          targets.push_back(openness);
        }
      }
    }
  }
  return posekit::test::trainedEyeModels(features, targets);
}

TEST(EyeClosureEndToEndTest, ABlinkingViewerIsCalibratedAndItsBlinksSeen)
{
  // The trained models must be in place before the processor is built, since it decides on
  // construction whether it has usable models.
  const posekit::test::EyeModelTree tree(trainOnDrawnEyes());
  const auto camera =
      std::make_shared<testing_support::ScriptedCamera>(640, 480, ov::image::GRAY_8U, 30.0);
  testing_support::FakeVideoPipe pipe(CameraPack::SynchronizedCameraSet::CameraList{camera});
  EyeTrackerPack::EyeClosureProcessor processor(pipe);
  ASSERT_TRUE(processor.enabledByModels());

  double open_sum = 0.0;
  double closed_sum = 0.0;
  int open_frames = 0;
  int closed_frames = 0;
  for (int frame = 1; frame <= 600; ++frame) {
    FaceScene scene;
    // Closed are frames 1 to 3 and then four frames from each multiple of 45, such as 45 to 48. At
    // 30 Hz that is a blink of about 0.13 s every 1.5 s.
    const bool closed = frame % 45 < 4;
    scene.openness = closed ? std::array<double, 2>{0.0, 0.0} : std::array<double, 2>{1.0, 1.0};
    const auto item = posekit::test::drawnFaceFrame(scene);
    processor.processVideoData(item);
    const auto record =
        item->engineOutputData()->eyeOutputData()->subObject<ov::eod::EyeClosureOutputData>(
            ov::eod::EyeClosureOutputData::OBJECT_ID);
    ASSERT_TRUE(record);
    // Calibration has to end on frame 450 exactly, which is 15 s at 30 Hz, neither earlier nor
    // later.
    if (frame < 450) {
      ASSERT_LT(record->calibStatus(), 1.0f) << frame;
    } else if (frame == 450) {
      EXPECT_EQ(record->calibStatus(), 1.0f);
    }
    // Only calibrated frames are averaged. Of frames 451 to 600, 15 are closed (451 to 453, 495 to
    // 498, 540 to 543, 585 to 588) and 135 are open.
    if (frame > 450) {
      const double closure = 0.5 * (record->eyeClosure(0) + record->eyeClosure(1));
      (closed ? closed_sum : open_sum) += closure;
      ++(closed ? closed_frames : open_frames);
    }
  }
  // Both counts are divisors below, so neither may be zero.
  ASSERT_GT(closed_frames, 0);
  ASSERT_GT(open_frames, 0);
  // The difference of the means is tested, not their levels, so a constant offset in the closure
  // does not matter.
  EXPECT_GT(closed_sum / closed_frames - open_sum / open_frames, 0.5);
}

} // namespace eye_closure_end_to_end_test
