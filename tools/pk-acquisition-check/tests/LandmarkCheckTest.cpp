// The landmark check: where the truth of the level-1 landmarks lies in a movie, and that the
// shipped cascades find it on a held-out face that suits them, rendered from the committed
// labels and the fetched photos.
#include "AcquisitionSet.h"
#include "LandmarkCheck.h"
#include "SampleTesting.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace landmark_check_test {

using namespace posekit::acquisition;

const std::string kFaces = PK_ACQUISITION_FACES;

/// The set's movie of the name.
MovieRecipe movieNamed(const std::string& name)
{
  const std::vector<AcquisitionMovie> set = readAcquisitionSet(kFaces + "/acquisition-set.txt");
  const auto found = std::find_if(set.begin(), set.end(), [&](const AcquisitionMovie& m) {
    return m.recipe.movieName() == name;
  });
  if (found == set.end())
    throw AcquisitionError("the set has no movie " + name);
  return found->recipe;
}

// A reduced pixel is the mean of its block, so its centre lies at the block's centre: the truth
// of a movie reduced four times is the full-size truth mapped so, not merely divided by four.
TEST(LandmarkTruth, OfAReducedMovieLiesAtTheBlockCentres)
{
  const FaceMesh mesh = readFaceMesh(PK_FACE_MESH);
  MovieRecipe full;
  MovieRecipe small = full;
  small.reduction = 4;
  HeadPose pose;
  pose.yaw = 12.0;
  pose.pitch = -7.0;
  pose.position = dVector3(0.02, -0.01, 0.55);
  const std::vector<dVector2> a = truthLandmarks(full, mesh, pose),
                              b = truthLandmarks(small, mesh, pose);
  ASSERT_EQ(a.size(), 9u);
  ASSERT_EQ(b.size(), 9u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(b[i].x(), (a[i].x() + 0.5) / 4 - 0.5, 1e-9) << i;
    EXPECT_NEAR(b[i].y(), (a[i].y() + 0.5) / 4 - 0.5, 1e-9) << i;
  }
  // The subject's right eye (landmarks 0, 1) shows on the image's left, the eyes above the mouth.
  EXPECT_LT(a[0].x(), a[3].x());
  EXPECT_LT(a[0].y(), a[4].y());
}

// A held-out face without glasses or beard at 320 x 240, searched under its true pose: the
// eye corners are found within a tenth of their span and the fit lies within 10 degrees; with
// the start 30 % too near, as some level-0 faces are, the cascades see a face smaller than
// any they were trained on and the mouth and nose are found farther off.
TEST(LandmarkCheck, FindsACooperativeFaceNearItsTruth)
{
  const posekit::level0recall::test::ScopedBundleFolder bundles(PK_LIBRARY_DIR);
  const FaceMesh mesh = readFaceMesh(PK_FACE_MESH);
  const MovieRecipe recipe = movieNamed("voc2470e_320x240_textured_z45");
  const FaceRenderer renderer =
      faceRenderer(recipe.source, mesh, {posekit::level0recall::sampleFolder()});
  LandmarkCheckSettings settings;
  settings.firstFrame = 3;
  settings.lastFrame = 7;
  const std::vector<LandmarkFrame> frames = measureLandmarks(recipe, renderer, mesh, settings);
  ASSERT_EQ(frames.size(), 5u);
  for (const LandmarkFrame& f : frames) {
    ASSERT_EQ(f.errors.size(), 9u);
    for (std::size_t i = 0; i < 4; ++i) {
      ASSERT_TRUE(f.errors[i]) << "frame " << f.frame << " landmark " << i;
      EXPECT_LT(*f.errors[i], 0.1) << "frame " << f.frame << " landmark " << i;
    }
    ASSERT_TRUE(f.fitError) << "frame " << f.frame;
    EXPECT_LT(*f.fitError, 10.0) << "frame " << f.frame;
  }
  settings.depthScale = 0.7;
  const std::vector<LandmarkFrame> near = measureLandmarks(recipe, renderer, mesh, settings);
  // Landmarks 4 to 8, the mouth corners and the nose, in poseLandmarkIds order.
  const auto lower_face_error = [](const std::vector<LandmarkFrame>& fs) {
    double sum = 0.0;
    for (const LandmarkFrame& f : fs)
      for (std::size_t i = 4; i < 9; ++i)
        sum += f.errors[i].value_or(1.0);
    return sum;
  };
  EXPECT_GT(lower_face_error(near), 2.0 * lower_face_error(frames));
}

} // namespace landmark_check_test
