/*
 * Checks how a group of raw results gets one face count by vote, how new counts are drawn, and
 * which confidence goes with the result. The assignment tests build their input with Frames, whose
 * group holds index pairs into its own frame vector; the functions under test read the votes
 * through those pairs and write the winner back to the raw results. A FaceCounter is passed along
 * and changes only when a new count is drawn, so tests set it first and read it afterwards. The
 * remaining tests cover refused input, which must leave the state alone, and draws from several
 * threads.
 */
#include "posekit/facedetection/FaceCountAssignment.h"

#include "posekit/facedetection/FaceCountConfidence.h"
#include "posekit/facedetection/FaceCounter.h"
#include "posekit/facedetection/FaceResult.h"
#include "posekit/facedetection/FrameResult.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace face_count_assignment_test {

using namespace ov_ks_fsv2::facedetector;
using ov::facedetection::test::preconditionFailed;
using ov::facedetection::test::preconditionOf;

// Frame results whose frame i holds one raw result per entry of face_counts[i], with that face
// count, and the group of all of them.
struct Frames
{
  std::vector<FrameResult> frames;
  FaceGroup group;

  // An empty inner list still takes up a frame index but adds nothing to the group. For example,
  // {{0, 0}, {0}} gives the group (0, 0), (0, 1), (1, 0).
  explicit Frames(const std::vector<std::vector<std::uint32_t>>& face_counts)
  {
    for (std::uint32_t f = 0; f < face_counts.size(); ++f) {
      FrameResult frame;
      for (std::uint32_t r = 0; r < face_counts[f].size(); ++r) {
        RawResult raw;
        raw.face_count = face_counts[f][r];
        frame.raw_results.push_back(raw);
        group.push_back({f, r});
      }
      frames.push_back(frame);
    }
  }
};

TEST(FaceCountAssignmentTest, TheMostFrequentKnownFaceCountWins)
{
  struct Case
  {
    const char* what;
    std::vector<std::vector<std::uint32_t>> face_counts;
    std::uint32_t expected;
  };
  // In the first case ten zeros stand against two sevens, so a plain majority would pick 0. In the
  // second, 2 and 4 have three votes each. In the third, 3 and 9 are level in frames 0 and 2, and
  // frame 1 decides for 9 by three votes to two.
  const std::vector<Case> cases = {
      {"unassigned votes never win", {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 7, 7}}, 7},
      {"equal votes: the smaller face count", {{4, 2, 4}, {2, 4, 2}}, 2},
      {"most votes across frames", {{3, 9}, {9}, {3, 9, 0}}, 9},
  };
  for (const Case& c : cases) {
    Frames f(c.face_counts);
    FaceCounter counter;
    // 20 is above the counts in the table, so a needless draw would show up as 21.
    counter.setCurrentFaceCount(20);
    FaceResult result;
    assignFaceCountAuto(f.group, f.frames, result, counter, FaceCountConfidence());
    EXPECT_EQ(result.face_count, c.expected) << c.what;
    EXPECT_EQ(counter.currentFaceCount(), 20u) << c.what << ": no new count drawn";
    // The winner overwrites the whole group, including the zeros and the votes that lost.
    for (const FrameResult& frame : f.frames)
      for (const RawResult& raw : frame.raw_results)
        EXPECT_EQ(raw.face_count, c.expected) << c.what;
  }
}

TEST(FaceCountAssignmentTest, AGroupOfUnassignedRawResultsDrawsTheNextFaceCount)
{
  Frames f({{0, 0}, {0}});
  FaceCounter counter;
  // Starting from 41, one draw gives 42, and the result, the counter and the raw results must
  // agree on it. A draw per raw result would end at 44.
  counter.setCurrentFaceCount(41);
  FaceResult result;
  assignFaceCountAuto(f.group, f.frames, result, counter, FaceCountConfidence());
  EXPECT_EQ(result.face_count, 42u);
  EXPECT_EQ(counter.currentFaceCount(), 42u);
  EXPECT_EQ(f.frames[1].raw_results[0].face_count, 42u);
}

TEST(FaceCountAssignmentTest, RawResponseCountAndConfidenceComeFromTheLatestFrameOfTheGroup)
{
  struct Case
  {
    std::uint32_t latest;
    double confidence;
  };
  // The group also holds 30 raw results of an earlier frame, which must not count.
  const std::vector<Case> cases = {{1, 0.0},        {7, 0.0},        {8, 0.0222687},
                                   {10, 0.0966088}, {20, 0.4079445}, {40, 0.7782318},
                                   {99, 0.9781757}, {150, 0.9781757}};
  // The expected values are 0 up to 7 responses, rise after that, and are equal at 99 and 150, so
  // the table pins both flat ends as well as the curve between them.
  for (const Case& c : cases) {
    // Frame 0 has 30 raw results, frame 1 has none and frame 2 has c.latest. Counting the whole
    // group would give 31 instead of 1 in the first case.
    Frames f({std::vector<std::uint32_t>(30, 0), {}, std::vector<std::uint32_t>(c.latest, 0)});
    // The group lists the latest frame first: the latest frame is the largest index, not the
    // last entry.
    std::rotate(f.group.begin(), f.group.begin() + 30, f.group.end());
    FaceResult result;
    assignFaceCount(f.group, 3, f.frames, result, FaceCountConfidence());
    EXPECT_EQ(result.raw_response_count, c.latest);
    EXPECT_NEAR(result.confidence, c.confidence, 1e-6) << c.latest;
    EXPECT_EQ(result.face_count, 3u);
  }
  // The cubic is negative at 0 and clamped.
  EXPECT_EQ(FaceCountConfidence().confidence(0), 0.0);
}

TEST(FaceCountAssignmentTest, EmptyGroupsAndABackwardCounterAreRefused)
{
  std::vector<FrameResult> frames(1);
  FaceResult result;
  FaceCounter counter;
  const FaceCountConfidence confidence;
  EXPECT_EQ(preconditionOf([&] { assignFaceCountAuto({}, frames, result, counter, confidence); }),
            preconditionFailed("!face_group.empty()"));
  EXPECT_EQ(preconditionOf([&] { assignFaceCount({}, 1, frames, result, confidence); }),
            preconditionFailed("!face_group.empty()"));
  // The refusal has to come before any draw or write, so both counts are still at their initial 0.
  EXPECT_EQ(result.face_count, 0u);
  EXPECT_EQ(counter.currentFaceCount(), 0u);

  // Setting the same value twice is accepted because the check is >=. Only a smaller value is
  // refused, and the counter then keeps its 5.
  counter.setCurrentFaceCount(5);
  counter.setCurrentFaceCount(5);
  EXPECT_EQ(counter.currentFaceCount(), 5u);
  EXPECT_EQ(preconditionOf([&] { counter.setCurrentFaceCount(4); }),
            preconditionFailed("current_face_count >= _current_face_count"));
  EXPECT_EQ(counter.currentFaceCount(), 5u);
}

TEST(FaceCountAssignmentTest, ConcurrentDrawsNeverShareAFaceCount)
{
  // Two counters drawing at once from many threads: each counter's counts are distinct and
  // dense, whichever thread drew them.
  constexpr int kDraws = 4000;
  FaceCounter a, b;
  std::vector<std::uint32_t> from_a(kDraws), from_b(kDraws);
#pragma omp parallel for num_threads(8) schedule(dynamic, 1)
  // Even i draws from a and odd i from b, and i / 2 is the slot: 6 fills from_a[3] and 7 fills
  // from_b[3]. No two iterations write the same element, so the counters are the only state the
  // threads share.
  for (int i = 0; i < 2 * kDraws; ++i) {
    if (i % 2 == 0)
      from_a[i / 2] = a.drawNew();
    else
      from_b[i / 2] = b.drawNew();
  }
  for (auto* drawn : {&from_a, &from_b}) {
    // A set of 4000 rules out duplicates. With 1 as the smallest and 4000 as the largest, 4000
    // distinct integers also leave no gap.
    const std::set<std::uint32_t> distinct(drawn->begin(), drawn->end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kDraws));
    EXPECT_EQ(*distinct.begin(), 1u);
    EXPECT_EQ(*distinct.rbegin(), static_cast<std::uint32_t>(kDraws));
  }
}

} // namespace face_count_assignment_test
