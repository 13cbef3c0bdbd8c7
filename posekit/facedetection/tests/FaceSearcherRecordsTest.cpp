/*
 * Checks the small value types that configure a face search: ranges, the limit on the number of
 * results and the thread count of each parallel loop. Ranges and options are built anew in each
 * test, whereas the thread counts are globals that have to be put back after use.
 */
#include "posekit/facedetection/DRange.h"
#include "posekit/facedetection/FaceSearcherResultOptions.h"
#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>

namespace face_searcher_records_test {

using namespace ov::facesearch;
using ov::facedetection::test::preconditionFailed;
using ov::facedetection::test::preconditionOf;

TEST(FaceSearcherRecordsTest, RangesRefuseAMinimumAboveTheMaximum)
{
  // Equal bounds are allowed and make a range of a single point.
  const dRange point(2.0, 2.0);
  EXPECT_EQ(point.min, 2.0);
  EXPECT_EQ(point.max, 2.0);
  EXPECT_EQ(preconditionOf([] { dRange(1.0, 0.5); }), preconditionFailed("min <= max"));
  // Every ordered comparison with NaN is false, so min <= max refuses it without a separate test.
  EXPECT_EQ(preconditionOf([] { dRange(std::nan(""), 1.0); }), preconditionFailed("min <= max"));
}

TEST(FaceSearcherRecordsTest, MaxFacesOfZeroOrAllBitsSetLimitsNothing)
{
  FaceSearcherResultOptions options;
  EXPECT_TRUE(options.detect_glasses);
  EXPECT_TRUE(options.define_lip_points);
  EXPECT_TRUE(options.define_eyebrow_points);
  // The default has all 32 bits set, one of the two values that mean no limit.
  EXPECT_EQ(options.max_faces, static_cast<std::uint32_t>(-1));
  EXPECT_EQ(options.resultCount(7), 7u);
  options.max_faces = 0;
  EXPECT_EQ(options.resultCount(7), 7u);
  options.max_faces = 2;
  // A real limit caps the count, so 7 becomes 2, while 1 below stays as it is.
  EXPECT_EQ(options.resultCount(7), 2u);
  EXPECT_EQ(options.resultCount(1), 1u);
  // One less than all bits set is an ordinary limit again, merely too large to cut 7.
  options.max_faces = 0xFFFFFFFEu;
  EXPECT_EQ(options.resultCount(7), 7u);
}

// One rule for every loop's count: 2 until set, 0 the run time's default, any other count
// itself; a negative count is refused where it is set and the count stays.
TEST(FaceSearcherRecordsTest, EveryLoopsThreadCountFollowsOneRule)
{
  using namespace ov_ks_fsv2;
  // Points at the global count itself, so changes made through a row affect the real setting.
  struct Row
  {
    OpenMpThreadCount* count;
    const char* key;
  } rows[] = {{&omp_threads_face_detector_search, "omp_threads_face_detector_search"},
              {&omp_threads_face_detector_search_frames, "omp_threads_face_detector_search_frames"},
              {&omp_threads_segmentation, "omp_threads_segmentation"},
              {&omp_threads_level1_search, "omp_threads_level1_search"},
              {&omp_threads_level1_search_single_frame, "omp_threads_level1_search_single_frame"},
              {&omp_threads_detect_features, "omp_threads_detect_features"},
              {&omp_threads_pose_shape_optimiser, "omp_threads_pose_shape_optimiser"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    OpenMpThreadCount& count = *r.count;
    EXPECT_EQ(std::string(count.key()), r.key);
    EXPECT_EQ(count.requested(), 2);
    EXPECT_EQ(count.teamSize(), 2);
    count.setRequested(0);
    EXPECT_EQ(count.teamSize(), omp_get_max_threads());
    count.setRequested(1);
    EXPECT_EQ(count.teamSize(), 1);
    count.setRequested(5);
    EXPECT_EQ(count.teamSize(), 5);
    EXPECT_EQ(preconditionOf([&] { count.setRequested(-1); }), preconditionFailed("requested >= 0"));
    EXPECT_EQ(count.requested(), 5);
    // Restores the initial 2, which a repeated run in the same process expects to find.
    count.setRequested(2);
  }
}

} // namespace face_searcher_records_test
