/*
 * Checks that the CPU detector adaptor passes settings, constraints, hints, the face count,
 * searches and resets on to its detector. The bundle named here is not installed, so the detector
 * finds nothing and the test needs no model files. The steps share one adaptor and run in order:
 * the face count set midway is checked again after the final reset.
 */
#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/facesearchv2/FaceDetectorAdaptor.h"
#include "posekit/facesearchv2/tests/SearcherFakes.h"

#include <gtest/gtest.h>

namespace face_detector_adaptor_test {

using namespace ov::facesearchv2::test;

// A level-0 bundle that is not installed: the detector is disabled but keeps its records.
const ov::string::String kMissingModels("facesearchv2_level0=missing");

TEST(NonCudaFaceDetectorAdaptor, ForwardsToItsDetector)
{
  const ov_ks_fsv2::FaceDetectorAdaptorPtr adaptor =
      ov_ks_fsv2::makeNonCudaFaceDetectorAdaptor(kMissingModels);
  EXPECT_FALSE(adaptor->usesCuda());

  ov_ks_fsv2::facedetector::FaceDetectorSettings s;
  s.epsilon_2d_clustering = 0.02;
  s.number_of_frames_temporal_filtering = 6;
  adaptor->setSettings(s);
  EXPECT_EQ(adaptor->settings().epsilon_2d_clustering, 0.02);
  EXPECT_EQ(adaptor->settings().number_of_frames_temporal_filtering, 6u);
  // Zero lies outside the accepted clustering range, so the detector's precondition must surface
  // through the adaptor; the other fields keep the values accepted above.
  s.epsilon_2d_clustering = 0.0;
  EXPECT_THROW(adaptor->setSettings(s), ov::debug::detail::PreconditionException);

  ov::facesearch::FaceSearcherConstraints c;
  c.min_level0_head_position_confidence = 0.25f;
  // The setter returns the constraints as well as storing them, so both routes are checked; hints
  // work likewise.
  EXPECT_EQ(adaptor->setConstraints(c).min_level0_head_position_confidence, 0.25f);
  EXPECT_EQ(adaptor->constraints().min_level0_head_position_confidence, 0.25f);
  ov::facesearch::FaceSearcherHints h;
  h.num_faces_hint = 2u;
  EXPECT_EQ(adaptor->setHints(h).num_faces_hint, 2u);
  EXPECT_EQ(adaptor->hints().num_faces_hint, 2u);

  // The count may stay or grow but not fall: after 4, asking for 3 breaks the precondition.
  adaptor->setCurrentFaceCount(4);
  EXPECT_EQ(adaptor->currentFaceCount(), 4u);
  EXPECT_EQ(ov::facedetection::test::preconditionOf([&] { adaptor->setCurrentFaceCount(3); }),
            ov::facedetection::test::preconditionFailed("current_face_count >= _current_face_count"));

  // Disabled: nothing found; an update leaves the given faces as they were.
  FaceResults faces{detection(makeFrame(1.0), 1, facingPose(0.0, 0.0, 0.8))};
  // The list starts with one face to show that a failed search empties it.
  EXPECT_FALSE(adaptor->search(makeFrame(1.0), faces));
  EXPECT_TRUE(faces.empty());
  // The search above cleared the list, so the update needs its face put back.
  faces = {detection(makeFrame(1.0), 1, facingPose(0.0, 0.0, 0.8))};
  EXPECT_FALSE(adaptor->update(makeFrame(2.0), faces));
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].face_count, 1u);
  adaptor->reset();
  // A reset leaves the face count at 4, and the refused 3 left no trace.
  EXPECT_EQ(adaptor->currentFaceCount(), 4u);
}

} // namespace face_detector_adaptor_test
