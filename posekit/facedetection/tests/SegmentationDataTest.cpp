/*
 * Follows raw results from frame results into clustering input and on to face groups. The builders
 * fill one SegmentationData, in which labels, raw_result_indices and samples run in parallel, one
 * row per raw result. The labels are starting groups: a known face's number, or a response
 * region's label shifted so that regions of different frames stay apart. The last test runs the
 * whole segmentation on raw results at a single spot, where the count per frame decides what
 * becomes a face.
 */
#include "posekit/facedetection/SegmentationData.h"

#include "posekit/facedetection/FaceDetectorSettings.h"
#include "posekit/facedetection/FrameResult.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"

#include <gtest/gtest.h>

namespace segmentation_data_test {

using namespace ov_ks_fsv2::facedetector;
using ov::facedetection::test::checkconditionFailed;
using ov::facedetection::test::checkconditionOf;
using ov::facedetection::test::preconditionFailed;
using ov::facedetection::test::preconditionOf;

// The defaults let a case name just what matters: {1} is region 1 with face count 0, {1, 7} the
// same region with face count 7.
struct Raw
{
  int response_label;
  std::uint32_t face_count = 0;
  double x = 0.0;
  double y = 0.0;
};

// The number of groups is passed separately from the raw results, so a case can also hold a label
// above it, which the builders must refuse.
FrameResult frame(int number_of_groups, const std::vector<Raw>& raws)
{
  FrameResult f;
  f.number_of_groups = number_of_groups;
  for (const Raw& r : raws) {
    RawResult raw;
    raw.response_label = r.response_label;
    raw.face_count = r.face_count;
    raw.x = r.x;
    raw.y = r.y;
    f.raw_results.push_back(raw);
  }
  return f;
}

using Indices = std::vector<RawResultIndex>;
const ov::vector::iVector2 kVga(640, 480);

TEST(SegmentationDataTest, AFramesGroupsAreItsResponseRegions)
{
  const std::vector<FrameResult> frames = {
      frame(3, {{2, 0, 10.25, 20.5}, {1, 0, 11, 21}, {3, 9, 300, 40}}), frame(2, {{2, 0, 12, 22}})};
  SegmentationData data;
  // A leftover label shows that the builder replaces the old contents instead of appending to
  // them.
  data.labels = {42};
  build2DSegmentationDataWith2DGroupPrior({frames[0]}, data);
  EXPECT_EQ(data.labels, (std::vector<int>{2, 1, 3})); // face counts play no part
  EXPECT_EQ(data.raw_result_indices, (Indices{{0, 0}, {0, 1}, {0, 2}}));
  ASSERT_EQ(data.samples.rows(), 3u);
  ASSERT_EQ(data.samples.cols(), 2u);
  EXPECT_EQ(data.samples(0, 0), 10.25f);
  EXPECT_EQ(data.samples(0, 1), 20.5f);
  EXPECT_EQ(data.samples(2, 0), 300.0f);

  // Regions of a later frame result are numbered after the earlier ones.
  build2DSegmentationDataWith2DGroupPrior(frames, data);
  // The second frame's region 2 becomes 3 + 2 = 5, shifted by the first frame's number of groups.
  EXPECT_EQ(data.labels, (std::vector<int>{2, 1, 3, 5}));

  build2DSegmentationDataWith2DGroupPrior({frame(0, {})}, data);
  EXPECT_TRUE(data.labels.empty());
  EXPECT_TRUE(data.raw_result_indices.empty());
  EXPECT_TRUE(data.samples.empty());
}

TEST(SegmentationDataTest, KnownFacesKeepTheirGroupAcrossFrames)
{
  // Current face count 4: unclaimed regions of the first frame start at 5 + label, those of
  // the second after the first frame's 3 regions.
  const std::vector<FrameResult> frames = {frame(3, {{1}, {2, 3}, {3}}),
                                           frame(2, {{2}, {1, 3}, {1, 4}})};
  SegmentationData data;
  build2DSegmentationDataWithFaceCountAnd2DGroupPrior(frames, 4, data);
  // Raw results with a face count take it as their group, so the two with 3 share a group across
  // frames. The others are shifted past the current face count: region 1 becomes 5 + 1 = 6, and
  // region 2 of the second frame 2 + 8 = 10.
  EXPECT_EQ(data.labels, (std::vector<int>{6, 3, 8, 2 + (4 + 1 + 3), 3, 4}));
  EXPECT_EQ(data.raw_result_indices, (Indices{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
  EXPECT_EQ(data.samples.rows(), 6u);
}

TEST(SegmentationDataTest, OneKnownFaceTakesItsEarlierAndTheNewRawResults)
{
  const std::vector<FrameResult> frames = {frame(2, {{1, 7}, {2}, {2, 7}}), frame(1, {{1, 5}}),
                                           frame(3, {{2}, {1, 7}, {3, 2}})};
  SegmentationData data;
  // New raw results are given with frame index 0 but belong to the last frame, so {0, 1} comes
  // back as {2, 1}. From the earlier frames only those with face count 7 join, which leaves out
  // all of frame 1.
  build2DSegmentationDataWithFaceCountAnd2DGroupPrior(frames, 7, {{0, 0}, {0, 1}, {0, 2}}, data);
  EXPECT_EQ(data.raw_result_indices, (Indices{{0, 0}, {0, 2}, {2, 0}, {2, 1}, {2, 2}}));
  // A new raw result of region 2 without face count 7 starts in group 2 + 7 + 1.
  EXPECT_EQ(data.labels, (std::vector<int>{7, 7, 10, 7, 11}));

  // No new raw results: no rows.
  build2DSegmentationDataWithFaceCountAnd2DGroupPrior(frames, 7, {}, data);
  EXPECT_TRUE(data.labels.empty());
  EXPECT_TRUE(data.samples.empty());
}

TEST(SegmentationDataTest, BrokenInputFailsWithItsCondition)
{
  const std::vector<FrameResult> frames = {frame(2, {{1, 7}}), frame(1, {{1}})};
  SegmentationData data;
  // No earlier raw result has face count 6, so there is no known face to extend.
  EXPECT_EQ(checkconditionOf([&] {
              build2DSegmentationDataWithFaceCountAnd2DGroupPrior(frames, 6, {{0, 0}}, data);
            }),
            checkconditionFailed("!labels.empty()"));
  EXPECT_EQ(checkconditionOf([&] {
              build2DSegmentationDataWithFaceCountAnd2DGroupPrior(frames, 7, {{1, 0}}, data);
            }),
            checkconditionFailed("new_raw_result_index.frame_index == 0"));
  EXPECT_EQ(preconditionOf([&] {
              build2DSegmentationDataWithFaceCountAnd2DGroupPrior({frames[0]}, 7, {{0, 0}}, data);
            }),
            preconditionFailed("frame_results.size() > 1"));
  EXPECT_EQ(checkconditionOf([&] {
              build2DSegmentationDataWith2DGroupPrior({frame(1, {{1}, {2}})}, data);
            }),
            checkconditionFailed("label <= number_of_groups"));
  EXPECT_EQ(
      checkconditionOf([&] {
        build2DSegmentationDataWithFaceCountAnd2DGroupPrior({frame(1, {{2}}), frames[1]}, 0, data);
      }),
      checkconditionFailed("label <= number_of_groups"));
  // What was appended before the failure stays.
  EXPECT_EQ(data.labels, (std::vector<int>{}));

  FaceGroups groups;
  std::vector<FrameResult> copies = frames;
  std::vector<FrameResult> one = {frames[0]};
  // An empty list of new raw results breaks a precondition here, whereas the builder accepts it
  // and returns no rows.
  EXPECT_EQ(preconditionOf([&] { segment(kVga, {}, 7, {}, copies, groups); }),
            preconditionFailed("!new_raw_result_indices.empty()"));
  EXPECT_EQ(preconditionOf([&] {
              segment(kVga, {}, 7, {{0, 0}}, one, groups);
            }),
            preconditionFailed("frame_results.size() > 1"));
}

// n raw results of region 1 at one spot in one frame.
FrameResult spot(int n, std::uint32_t face_count = 0)
{
  // Identical positions put no distance between the raw results, so position cannot split them
  // into several segments.
  return frame(1, std::vector<Raw>(static_cast<std::size_t>(n), Raw{1, face_count, 320, 240}));
}

TEST(SegmentationDataTest, ASegmentIsAFaceWhenOneFrameHoldsEnoughOfIt)
{
  // A group from an earlier call shows when the output is left alone and when it is replaced.
  FaceGroups groups = {{3, {{0, 0}}}};
  std::vector<FrameResult> empty = {frame(0, {}), frame(0, {})};
  segmentFrames(kVga, {}, 0, empty, groups);
  EXPECT_EQ(groups.size(), 1u) << "nothing to cluster: the groups stay as given";

  // Twelve raw results in all, but no more than four in one frame: the total does not make a face.
  std::vector<FrameResult> spread = {spot(4), spot(4), spot(4)};
  segmentFrames(kVga, {}, 0, spread, groups);
  EXPECT_TRUE(groups.empty());
  for (const FrameResult& f : spread)
    for (const RawResult& r : f.raw_results)
      EXPECT_EQ(r.label, 0); // one segment, not a face

  // The five in the middle frame are enough, and the face then takes in the members from the other
  // frames too: 4 + 5 + 3 = 12.
  std::vector<FrameResult> dense = {spot(4), spot(5), spot(3)};
  segmentFrames(kVga, {}, 0, dense, groups);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups.at(0).size(), 12u);

  // The update of a known face: its earlier raw results and the new ones form one face.
  std::vector<FrameResult> known = {spot(3, 2), spot(2, 2), spot(5)};
  segment(kVga, {}, 2, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}, known, groups);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups.at(0).size(), 10u);
}

} // namespace segmentation_data_test
