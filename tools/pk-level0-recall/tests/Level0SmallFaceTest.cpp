// The level-0 detector with the shipped model on a small, dark, low-contrast face:
// data/salley-320x240-frame0.png is the first frame of John Salley's face-only
// movie at 320 x 240 of the held-out acquisition set (tools/pk-acquisition-check,
// where the photo's source and licence are given), decoded from the movie: the
// head faces the camera on the optical axis 0.8 m away, the cascade's box about
// 66 pixels wide.
//
// The cascade passes few windows there, by small margins: from the pyramid
// level nearest to each detection image (Gauss 5 x 5 steps up to it) 2 windows a
// frame, fewer than the 5 a face group needs, so that no face was ever found in
// it; from one level finer, the detector's default, 6.
#include "Level0Recall.h"
#include "SampleTesting.h"

#include "posekit/facedetection/FaceDetector.h"
#include "posekit/facedetection/FaceDetectorSettings.h"
#include "posekit/facedetection/FaceSearcherConstraints.h"
#include "posekit/image/LensParameters.h"
#include "posekit/imagetransform/VideoFrame.h"

#include <gtest/gtest.h>

#include <memory>

namespace level0_small_face_test {

using namespace posekit::level0recall;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov_ks_fsv2::facedetector::FaceDetector;
using ov_ks_fsv2::facedetector::FaceDetectorSettings;

// The frame with the lens of the movie tools: focal length the image width, negative as the
// library's cameras give it, the principal point at the centre.
std::shared_ptr<const Image<GRAY_8U>> movieFrame()
{
  auto gray =
      std::make_shared<Image<GRAY_8U>>(loadGray(PK_LEVEL0_TEST_DATA "/salley-320x240-frame0.png"));
  const double focal = -gray->cols();
  gray->setLensParameters(ov::image::coords::LensParameters(focal, focal, (gray->cols() - 1) / 2.0,
                                                            (gray->rows() - 1) / 2.0, 0.0, 0.0,
                                                            gray->cols(), gray->rows()));
  return gray;
}

FaceDetector::FramePtr videoFrame(const std::shared_ptr<const Image<GRAY_8U>>& image, int number)
{
  auto frame = std::make_shared<ov::camera::VideoFrame>();
  frame->setFrameNumber(static_cast<std::uint32_t>(number));
  frame->setUpTime(ov::timer::PreciseTimeValue(number / 25.0));
  frame->setSourceImage(image);
  frame->setReadOnly();
  return frame;
}

// Two frames searched whole, as auto-initialisation starts, with its rolls (within ±20°) over
// the whole depth range; whether a face was found and the search's state.
bool searchTwice(std::uint32_t finer_levels, FaceDetector::SearchState& state)
{
  FaceDetector detector(ov::string::String("facesearchv2_level0=ir"));
  FaceDetectorSettings settings = detector.settings();
  settings.finer_detection_levels = finer_levels;
  detector.setSettings(settings);
  ov::facesearch::FaceSearcherConstraints constraints;
  constraints.c_roll_deg = ov::facesearch::dRange(-20.0, 20.0);
  detector.setConstraints(constraints);
  const auto image = movieFrame();
  bool found = false;
  for (int i = 0; i < 2; ++i)
    found = detector.search({videoFrame(image, i)}, state);
  return found;
}

TEST(Level0SmallFace, ADarkFaceAt320x240IsFoundFromOneLevelFiner)
{
  const test::ScopedBundleFolder folder(PK_LIBRARY_DIR);
  const std::uint32_t levels = FaceDetectorSettings().finer_detection_levels;
  ASSERT_EQ(levels, 1u);

  FaceDetector::SearchState state;
  ASSERT_TRUE(searchTwice(levels, state));
  ASSERT_EQ(state.face_results.size(), 1u);
  const auto& face = state.face_results.front();
  const auto& chain = state.frame_results.back().transform_chain;
  const ov::vector::dVector2 centre = chain.p_from_c(face.pose.translation());
  // The head frame's origin, between the eyes, lies on the optical axis.
  EXPECT_NEAR(centre.x(), 159.5, 5.0);
  EXPECT_NEAR(centre.y(), 119.5, 5.0);
  EXPECT_NEAR(face.pose.translation().z(), 0.8, 0.08);

  // From the nearest levels the same frames give no face.
  FaceDetector::SearchState nearest;
  EXPECT_FALSE(searchTwice(0, nearest));
  EXPECT_TRUE(nearest.face_results.empty());
}

} // namespace level0_small_face_test
