#include "posekit/facedetection/DRange.h"
#include "posekit/facedetection/FaceSearcherResultOptions.h"
#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>

namespace {

using namespace ov::facesearch;
using ov::facedetection::test::preconditionFailed;
using ov::facedetection::test::preconditionOf;

TEST(FaceSearcherRecordsTest, RangesRefuseAMinimumAboveTheMaximum)
{
  const dRange point(2.0, 2.0);
  EXPECT_EQ(point.min, 2.0);
  EXPECT_EQ(point.max, 2.0);
  EXPECT_EQ(preconditionOf([] { dRange(1.0, 0.5); }), preconditionFailed("min <= max"));
  EXPECT_EQ(preconditionOf([] { dRange(std::nan(""), 1.0); }), preconditionFailed("min <= max"));
}

TEST(FaceSearcherRecordsTest, MaxFacesOfZeroOrAllBitsSetLimitsNothing)
{
  FaceSearcherResultOptions options;
  EXPECT_TRUE(options.detect_glasses);
  EXPECT_TRUE(options.define_lip_points);
  EXPECT_TRUE(options.define_eyebrow_points);
  EXPECT_EQ(options.max_faces, static_cast<std::uint32_t>(-1));
  EXPECT_EQ(options.resultCount(7), 7u);
  options.max_faces = 0;
  EXPECT_EQ(options.resultCount(7), 7u);
  options.max_faces = 2;
  EXPECT_EQ(options.resultCount(7), 2u);
  EXPECT_EQ(options.resultCount(1), 1u);
  options.max_faces = 0xFFFFFFFEu;
  EXPECT_EQ(options.resultCount(7), 7u);
}

TEST(FaceSearcherRecordsTest, ThreadCountsStartAtTwoAndGiveOpenMpAValidTeam)
{
  using namespace ov_ks_fsv2;
  const OpenMpThreadCount* counts[] = {&omp_threads_face_detector_search,
                                       &omp_threads_face_detector_search_frames,
                                       &omp_threads_segmentation,
                                       &omp_threads_level1_search,
                                       &omp_threads_level1_search_single_frame,
                                       &omp_threads_detect_features,
                                       &omp_threads_pose_shape_optimiser};
  const char* keys[] = {"omp_threads_face_detector_search",
                        "omp_threads_face_detector_search_frames",
                        "omp_threads_segmentation",
                        "omp_threads_level1_search",
                        "omp_threads_level1_search_single_frame",
                        "omp_threads_detect_features",
                        "omp_threads_pose_shape_optimiser"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(std::string(counts[i]->key()), keys[i]);
    EXPECT_EQ(counts[i]->requested(), 2);
    EXPECT_EQ(counts[i]->numThreads(), 2);
  }
  OpenMpThreadCount count("test");
  count.setRequested(0);
  EXPECT_EQ(count.requested(), 0);
  EXPECT_EQ(count.numThreads(), 1);
  count.setRequested(-3);
  EXPECT_EQ(count.numThreads(), 1);
  count.setRequested(5);
  EXPECT_EQ(count.numThreads(), 5);
  // Loops that read 0 as the run time's default.
  EXPECT_EQ(count.teamSize(), 5);
  count.setRequested(-3);
  EXPECT_EQ(count.teamSize(), 1);
  count.setRequested(0);
  EXPECT_EQ(count.teamSize(), omp_get_max_threads());
}

} // namespace
