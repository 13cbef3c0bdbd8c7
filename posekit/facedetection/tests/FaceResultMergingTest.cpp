/*
 * Tests how labelled groups of raw results become face results, and how two face results that show
 * the same face are merged. A fake fitter replaces the motion fit: it answers as configured and
 * records the groups it was asked to fit, so the tests can follow the decisions without real
 * poses. Face counts and labels live in the raw results of the frames as well as in the result
 * map, and the tests check that a merge or a dropped group leaves both in agreement.
 */
#include "posekit/facedetection/FaceResultMerging.h"

#include "posekit/facedetection/FaceCountConfidence.h"
#include "posekit/facedetection/FaceCounter.h"
#include "posekit/facedetection/FrameResult.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"

#include <gtest/gtest.h>

#include <set>

namespace face_result_merging_test {

using namespace ov_ks_fsv2::facedetector;
using ov::facedetection::test::preconditionFailed;
using ov::facedetection::test::preconditionOf;
using ov::timer::PreciseTimeValue;

// Frame i at 40·i ms, with `per_frame` raw results, none of them labelled or counted yet.
std::vector<FrameResult> frames(int count, int per_frame)
{
  std::vector<FrameResult> f(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    f[i].time = PreciseTimeValue::fromMilliseconds(40 * i);
    f[i].raw_results.resize(static_cast<std::size_t>(per_frame));
  }
  return f;
}

// A fit that records its groups: the trail holds the group's distinct frame times; groups
// containing a raw result of `failing`, or of fail_from_size raw results or more, do not fit.
// Consistency answers from a table by ratio.
struct FakeFitter
{
  // Must point to the frames before the first fit, because the fit looks up the frame times
  // through it. The frames stay owned by the test and have to outlive the fitter's use.
  const std::vector<FrameResult>* frame_results = nullptr;
  std::set<std::pair<std::uint32_t, std::uint32_t>> failing;
  // The conversion of -1 gives the largest size, so by default no group is too large to fit.
  std::size_t fail_from_size = static_cast<std::size_t>(-1);
  bool consistent_within_4 = true;
  bool consistent_within_1_414 = true;
  std::vector<FaceGroup> fitted;
  int consistency_calls = 0;

  // Both callbacks capture this, so the fake must stay alive and in place while the returned
  // fitter is used. Fitters from repeated calls share the same records and switches.
  FaceResultFitter fitter()
  {
    FaceResultFitter f;
    f.fit = [this](const FaceGroup& group, FaceResult& result) {
      // Recorded before any refusal, so failed attempts are counted as well.
      fitted.push_back(group);
      if (group.size() >= fail_from_size)
        return false;
      // The set merges raw results of one frame and sorts by time: the group {2,0}, {2,1}, {1,1}
      // gives a trail of two entries, at 40 and 80 ms.
      std::set<PreciseTimeValue> times;
      for (const RawResultIndex& index : group) {
        // Refuses before the result is touched, so a failed fit leaves the caller's result as it
        // was.
        if (failing.count({index.frame_index, index.raw_result_index}))
          return false;
        times.insert((*frame_results)[index.frame_index].time);
      }
      result.raw_result_count = static_cast<std::uint32_t>(group.size());
      for (const auto& t : times)
        result.trail.emplace_back(ov::projgeom::dEuclidean3D(), t);
      return true;
    };
    f.isMotionConsistent = [this](const FaceResult&, const FaceResult&, const FaceGroup&,
                                  double ratio) {
      ++consistency_calls;
      // A ratio of exactly 4 selects the first switch and any other value the second, which lets a
      // test fail the comparison of the two motions and the check of the joint motion separately.
      return ratio == 4.0 ? consistent_within_4 : consistent_within_1_414;
    };
    return f;
  }
};

// Returns a reference into the frames, so tests can prepare counts and labels through it as well
// as read them.
RawResult& raw(std::vector<FrameResult>& f, const RawResultIndex& index)
{
  return f[index.frame_index].raw_results[index.raw_result_index];
}

TEST(FaceResultMergingTest, GroupsGivenOneFaceCountBecomeOneFaceResult)
{
  std::vector<FrameResult> f = frames(3, 4);
  // Groups 2 and 5 both vote for face count 3; group 7 carries none and draws a new one.
  const FaceGroups groups = {{2, {{0, 0}, {1, 0}}}, {5, {{2, 0}, {2, 1}, {1, 1}}}, {7, {{0, 2}}}};
  // The entry {1,1} of group 5 is left without a count. Two of its three raw results vote for 3,
  // and the test later expects the third to have taken over that count.
  for (const auto& index : FaceGroup{{0, 0}, {1, 0}, {2, 0}, {2, 1}})
    raw(f, index).face_count = 3;
  FaceCounter counter;
  // With 5 as the last count given, the group without votes must get 6.
  counter.setCurrentFaceCount(5);
  FakeFitter fake;
  fake.frame_results = &f;
  // The entry under 9 is left over from before; two results at the end mean that the map was
  // cleared first.
  FaceResultMap results = {{9, {}}};
  initialFaceResults(groups, f, fake.fitter(), counter, FaceCountConfidence(), results);

  ASSERT_EQ(results.size(), 2u);
  const auto& [three, three_group] = results.at(3);
  EXPECT_EQ(three.face_count, 3u);
  EXPECT_EQ(three.raw_result_count, 5u) << "fitted to both groups";
  // The raw results of the later group are appended to those of the first, each in its own order.
  EXPECT_EQ(three_group, (FaceGroup{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}}));
  for (const auto& index : three_group) {
    EXPECT_EQ(raw(f, index).label, 2) << "the first group's label";
    EXPECT_EQ(raw(f, index).face_count, 3u);
  }
  EXPECT_EQ(results.at(6).first.face_count, 6u);
  EXPECT_EQ(raw(f, {0, 2}).face_count, 6u);
  EXPECT_EQ(fake.fitted.size(), 4u); // each group, then the two together
}

TEST(FaceResultMergingTest, AGroupThatCannotBeFittedIsDropped)
{
  std::vector<FrameResult> f = frames(2, 3);
  // Groups 0 and 1 share count 4, with one and two raw results, while the raw result of group 2
  // has no count.
  for (const auto& index : FaceGroup{{0, 0}, {1, 0}, {1, 1}})
    raw(f, index).face_count = 4;
  const FaceGroups groups = {{0, {{0, 0}}}, {1, {{1, 0}, {1, 1}}}, {2, {{0, 1}}}};
  FaceCounter counter;
  counter.setCurrentFaceCount(4);
  FakeFitter fake;
  fake.frame_results = &f;
  fake.failing = {{0, 1}};
  FaceResultMap results;
  initialFaceResults(groups, f, fake.fitter(), counter, FaceCountConfidence(), results);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results.at(4).first.raw_result_count, 3u);
  EXPECT_EQ(raw(f, {0, 1}).face_count, 0u) << "no face count for a dropped group";
  // A group that cannot be fitted must not use up a count, so the counter still stands at 4.
  EXPECT_EQ(counter.currentFaceCount(), 4u);

  // A failed joint fit keeps what the earlier group gave.
  fake.failing.clear();
  // Groups 0 and 1 fit alone with one and two raw results, but together they have three and fail.
  // Group 2 can be fitted this time, so the check looks for the entry of count 4 and not at the
  // size of the map.
  fake.fail_from_size = 3;
  initialFaceResults(groups, f, fake.fitter(), counter, FaceCountConfidence(), results);
  ASSERT_EQ(results.count(4), 1u);
  EXPECT_EQ(results.at(4).second, (FaceGroup{{0, 0}}));
}

// Two face results over frames 0-3 (4 raw results a frame): count 2 with the raw results 0 of
// frames in `frames2`, count 5 with the raw results 1 of frames in `frames5`.
struct Pair
{
  // The fake holds a pointer to this vector, so a copied Pair would still read the frames of the
  // original.
  std::vector<FrameResult> f = frames(4, 4);
  FaceResultMap results;
  FakeFitter fake;

  Pair(const std::vector<std::uint32_t>& frames2, const std::vector<std::uint32_t>& frames5)
  {
    fake.frame_results = &f;
    // The smaller count gets the larger label, 4 against 1, so a merge that simply kept the label
    // of the smaller count would be noticed.
    add(2, 0, frames2, 4);
    add(5, 1, frames5, 1);
  }
  void add(std::uint32_t face_count, std::uint32_t entry, const std::vector<std::uint32_t>& in,
           int label)
  {
    FaceGroup group;
    for (const std::uint32_t frame : in) {
      group.push_back({frame, entry});
      raw(f, group.back()).face_count = face_count;
      raw(f, group.back()).label = label;
    }
    FaceResult r;
    // Fitting through the fake fills in the number of raw results and the trail of frame times, as
    // for a result that came from a real fit.
    fake.fitter().fit(group, r);
    r.face_count = face_count;
    results[face_count] = {r, group};
  }
  bool merge(std::uint32_t a = 2, std::uint32_t b = 5)
  {
    // Forgets the fits made during setup, so that what is recorded afterwards belongs to the
    // merge.
    fake.fitted.clear();
    tryMergeFaceResults(a, b, f, fake.fitter(), FaceCountConfidence(), results);
    // The pair starts with two results, so a single one left means that they were merged.
    return results.size() == 1;
  }
};

TEST(FaceResultMergingTest, OneFaceUnderTwoCountsIsMergedIntoTheSmaller)
{
  Pair p({0, 1}, {2, 3});
  ASSERT_TRUE(p.merge());
  const auto& [merged, group] = p.results.at(2);
  EXPECT_EQ(merged.face_count, 2u);
  EXPECT_EQ(merged.raw_result_count, 4u);
  EXPECT_EQ(group, (FaceGroup{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
  for (const auto& index : group) {
    EXPECT_EQ(raw(p.f, index).face_count, 2u);
    EXPECT_EQ(raw(p.f, index).label, 1) << "the smaller first label";
  }
}

TEST(FaceResultMergingTest, MergesNeedMotionThatAgreesAndFewSharedFrames)
{
  struct Case
  {
    const char* what;
    std::vector<std::uint32_t> frames2, frames5;
    bool within_4, within_1_414, fit_fails, merged;
  };
  // One frame in common is tolerated, two are not. Two raw results in all are too few for a merge,
  // while one and two together suffice. The last three cases have enough separate frames and fail
  // on one condition each: the two motions, the joint motion, or the joint fit.
  const std::vector<Case> cases = {
      {"one shared frame", {0, 1}, {1, 2}, true, true, false, true},
      {"two shared frames", {0, 1, 2}, {1, 2}, true, true, false, false},
      {"a frame each", {0}, {1}, true, true, false, false},
      {"one frame and two", {0}, {1, 2}, true, true, false, true},
      {"motions disagree", {0, 1}, {2, 3}, false, true, false, false},
      {"the joint motion explains neither", {0, 1}, {2, 3}, true, false, false, false},
      {"the joint fit fails", {0, 1}, {2, 3}, true, true, true, false},
  };
  for (const Case& c : cases) {
    Pair p(c.frames2, c.frames5);
    p.fake.consistent_within_4 = c.within_4;
    p.fake.consistent_within_1_414 = c.within_1_414;
    // Set after the pair has been built, so the results were fitted on their own and just the
    // joint fit meets the failing raw result.
    if (c.fit_fails)
      p.fake.failing = {{c.frames5.back(), 1}};
    EXPECT_EQ(p.merge(), c.merged) << c.what;
    if (!c.merged) {
      EXPECT_EQ(p.results.size(), 2u) << c.what;
      // A refused merge must leave the raw results alone too, not just the map.
      EXPECT_EQ(raw(p.f, {c.frames5.front(), 1}).face_count, 5u) << c.what;
    }
  }

  Pair p({0, 1}, {2, 3});
  EXPECT_EQ(preconditionOf([&] { p.merge(5, 2); }),
            preconditionFailed("face_count0 < face_count1"));
  EXPECT_EQ(preconditionOf([&] { p.merge(2, 2); }),
            preconditionFailed("face_count0 < face_count1"));
  EXPECT_FALSE(p.merge(2, 9)) << "a face count without a result";
  // Neither the refused arguments nor the missing face count got as far as comparing motions.
  EXPECT_EQ(p.fake.consistency_calls, 0);
}

TEST(FaceResultMergingTest, AnUnlabelledGroupTakesTheOthersLabel)
{
  Pair p({0, 1}, {2, 3});
  // Compared as signed numbers -1 would win over 1 and the merged face would lose its label.
  raw(p.f, {0, 0}).label = -1; // -1 is the largest label when compared unsigned
  ASSERT_TRUE(p.merge());
  for (const auto& index : p.results.at(2).second)
    EXPECT_EQ(raw(p.f, index).label, 1);
}

TEST(FaceResultMergingTest, EveryPairIsTriedOnceWithTheMergedResult)
{
  // 2 and 8 are a frame each and could never merge on their own; 2 first takes in 5, and the
  // merged 2 then takes in 8. The pair (5, 8) finds both gone.
  Pair p({0}, {1, 2});
  // Adds a third result, of count 8, with a single raw result in frame 3.
  p.add(8, 2, {3}, 6);
  p.fake.fitted.clear();
  mergeFaceResults(p.f, p.fake.fitter(), FaceCountConfidence(), p.results);
  ASSERT_EQ(p.results.size(), 1u);
  EXPECT_EQ(p.results.at(2).second, (FaceGroup{{0, 0}, {1, 1}, {2, 1}, {3, 2}}));
  // One fit joins 2 with 5 and gives three raw results, the next adds 8 and gives four; no fit is
  // spent on the pair (5, 8).
  EXPECT_EQ(p.fake.fitted.size(), 2u);

  // Creates a new entry whose key 7 disagrees with its count 6, which the merge must refuse
  // because it relies on the two being equal.
  p.results[7].first.face_count = 6; // keyed under another count
  EXPECT_THROW(mergeFaceResults(p.f, p.fake.fitter(), FaceCountConfidence(), p.results),
               ov::debug::detail::CheckconditionException);
}

} // namespace face_result_merging_test
