/*
 * Runs searches, updates, refinements and tracking on a FaceSearcherV2 built from fakes, with the
 * feature searches switched off so that only the flow of faces is seen. Tests script rig.detector,
 * pass in frames with chosen times, then check the returned faces, the detector calls in rig.log
 * and the results kept by searcher.resultFilter(). The searcher carries state between calls, so
 * the order of calls, the faces found before and the time between frames decide whether track()
 * searches in full or updates.
 */
#include "posekit/facedetection/FaceSearchFilter.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/facesearchv2/FaceSearcherV2.h"
#include "posekit/facesearchv2/FaceSearcherV2AlgorithmSettings.h"
#include "posekit/facesearchv2/tests/SearcherFakes.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/tests/LogRecorder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace face_searcher_v2_flows_test {

using namespace ov::facesearchv2;
using namespace ov::facesearchv2::test;
using ov::facesearch::FaceSearcherResult;
using ov::facesearch::FaceSearcherResults;
using ov::timer::PreciseTimeValue;

// A new searcher has these three searches on, so they must be turned off here, or their log
// entries and moved landmarks would mix with what the flow tests check.
ov::facesearch::FaceSearcherResultOptions noFeatures()
{
  ov::facesearch::FaceSearcherResultOptions o;
  o.define_lip_points = false;
  o.define_eyebrow_points = false;
  o.detect_glasses = false;
  return o;
}

std::vector<std::int32_t> faceIds(const FaceSearcherResults& results)
{
  std::vector<std::int32_t> ids;
  for (const auto& r : results)
    ids.push_back(r->faceOutputData->faceId());
  return ids;
}

class FaceSearcherV2Flows : public ::testing::Test
{
protected:
  Rig rig;
  FaceSearcherV2 searcher{ov::string::String("synthetic"), rig.parts()};

  void SetUp() override { searcher.setResultOptions(noFeatures()); }

  // Makes later searches find these faces. The list is captured by value, so a temporary can be
  // passed, and each returned copy gets the searched frame, because the tests build their
  // detections with a null frame.
  void detect(const std::vector<FaceResult>& faces)
  {
    rig.detector->search = [faces](const VideoFramePtr& frame) {
      FaceResults out = faces;
      for (auto& f : out)
        f.frame = frame;
      return out;
    };
  }
  /// The detector calls of the log since the last call, then forgets them.
  std::vector<std::string> detectorCalls()
  {
    std::vector<std::string> calls;
    for (const auto& c : rig.log->calls)
      if (c == "detector.search" || c == "detector.update")
        calls.push_back(c.substr(9));
    // Drops the entries of the other parts as well, so a test that needs those must read the log
    // before calling this.
    rig.log->calls.clear();
    return calls;
  }
};

TEST_F(FaceSearcherV2Flows, UnknownLevelsAreRefusedBeforeAnythingChanges)
{
  detect({detection(nullptr, 1, facingPose(0.0, 0.0, 0.8))});
  FaceSearcherResults results;
  // Puts one result into the filter, the baseline that must still be there after the refused
  // calls.
  ASSERT_TRUE(searcher.search(0, makeFrame(1.0), results));
  const FaceSearcherResults stored = searcher.resultFilter().lastResults();
  const std::string expected = "This feature is not yet implemented: Unimplemented face search level";
  // 3 and -1 lie just outside levels 0 to 2, which the other tests search with.
  for (int level : {3, -1}) {
    rig.log->calls.clear();
    FaceSearcherResults out;
    EXPECT_EQ(ov::facedetection::test::messageOf<ov::exception::NotImplementedException>(
                  [&] { searcher.search(level, makeFrame(2.0), out); }),
              expected);
    FaceSearcherResults refined = results;
    EXPECT_EQ(ov::facedetection::test::messageOf<ov::exception::NotImplementedException>(
                  [&] { searcher.refine(level, refined); }),
              expected);
    FaceSearcherResults updated = results;
    // update() takes no level argument and reads it from the results. Copying the list copies
    // pointers, so this also changes the object held by results, and the level must be set back to
    // 0 before the next round.
    updated[0]->setSearchLevel(level);
    EXPECT_EQ(ov::facedetection::test::messageOf<ov::exception::NotImplementedException>(
                  [&] { searcher.update(makeFrame(2.0), updated); }),
              expected);
    updated[0]->setSearchLevel(0);
    // An empty log shows that the level was refused before the detector or another part was
    // called.
    EXPECT_TRUE(rig.log->calls.empty());
    EXPECT_EQ(searcher.resultFilter().lastResults().size(), stored.size());
    EXPECT_EQ(searcher.resultFilter().lastResults()[0]->videoFrame, stored[0]->videoFrame);
  }
}

TEST_F(FaceSearcherV2Flows, LevelZeroSuppressionKeepsTheFirstOfTwoCloseFaces)
{
  // 10 cm at 1 m is 60 pixels: faces 5 cm apart overlap, 15 cm apart do not.
  detect({detection(nullptr, 1, facingPose(0.0, 0.0, 1.0)), detection(nullptr, 2, facingPose(0.05, 0.0, 0.9)),
          detection(nullptr, 3, facingPose(0.15, 0.0, 1.0))});
  FaceSearcherResults results;
  searcher.search(0, makeFrame(1.0), results);
  // Face 2 is nearer (0.9 against 1.0) but comes after face 1, so at level 0 the order decides and
  // not the depth. Face 3 is 15 cm from face 1, or 90 pixels at 1 m, and stays.
  EXPECT_EQ(faceIds(results), (std::vector<std::int32_t>{1, 3}));
}

TEST_F(FaceSearcherV2Flows, LevelOneSuppressionKeepsTheNearerInInputOrder)
{
  detect({detection(nullptr, 1, facingPose(-0.3, 0.0, 1.0)), detection(nullptr, 2, facingPose(0.0, 0.0, 1.0)),
          detection(nullptr, 3, facingPose(0.03, 0.0, 0.9)), detection(nullptr, 4, facingPose(0.3, 0.0, 1.0))});
  FaceSearcherResults results;
  searcher.search(1, makeFrame(1.0), results);
  // Faces 2 and 3 are 3 cm apart, and 3 wins with depth 0.9. It takes its place between 1 and 4; a
  // list left in depth order would start with 3.
  EXPECT_EQ(faceIds(results), (std::vector<std::int32_t>{1, 3, 4}));
  // At equal depth the first one given survives, whatever the sort does.
  detect({detection(nullptr, 5, facingPose(0.0, 0.0, 1.0)), detection(nullptr, 6, facingPose(0.01, 0.0, 1.0)),
          detection(nullptr, 7, facingPose(0.02, 0.0, 1.0))});
  // Searched at level 2, which shows that the same suppression rule holds above level 1.
  searcher.search(2, makeFrame(2.0), results);
  EXPECT_EQ(faceIds(results), (std::vector<std::int32_t>{5}));
  EXPECT_EQ(results[0]->searchLevel(), 2);
}

TEST_F(FaceSearcherV2Flows, TrackSwitchesBetweenFullSearchesAndUpdates)
{
  bool face = false;
  // Captures face by reference, so flipping the variable changes what later frames contain without
  // a new script.
  rig.detector->search = [&face](const VideoFramePtr& frame) {
    return face ? FaceResults{detection(frame, 1, facingPose(-0.2, 0.0, 0.8)),
                              detection(frame, 2, facingPose(0.2, 0.0, 0.8))}
                : FaceResults{};
  };
  FaceSearcherResults results;
  std::uint32_t n = 0;
  double t = 10.0;
  // Tracks one new frame, 0.04 s after the last and so well inside the 2 s limit, and returns the
  // detector calls of that frame alone.
  auto track = [&] {
    searcher.track(1, makeFrame(t, ++n), results);
    t += 0.04;
    return detectorCalls();
  };
  using Calls = std::vector<std::string>;
  face = true;
  EXPECT_EQ(track(), Calls{"search"});
  EXPECT_EQ(track(), Calls{"search"}); // tracking from here
  EXPECT_EQ(track(), Calls{"update"});
  EXPECT_EQ(results.size(), 2u);
  // Face 2 is lost: its frame still returns face 1, the next frame searches in full.
  rig.detector->update = [](const VideoFramePtr& frame, FaceResults& faces) {
    // face_count carries the number given to detection(), so this removes the second face and
    // leaves the first.
    std::erase_if(faces, [](const FaceResult& f) { return f.face_count == 2; });
    for (auto& f : faces)
      f.frame = frame;
  };
  EXPECT_EQ(track(), Calls{"update"});
  EXPECT_EQ(faceIds(results), std::vector<std::int32_t>{1});
  // Takes the fake's standard update from a fresh script, which ends the loss of face 2.
  rig.detector->update = DetectorScript().update;
  // A full search without faces counts while the filter still holds faces: the next full
  // search with faces starts tracking.
  face = false;
  EXPECT_EQ(track(), Calls{"search"});
  EXPECT_TRUE(results.empty());
  face = true;
  EXPECT_EQ(track(), Calls{"search"});
  EXPECT_EQ(track(), Calls{"update"});
  // The tracked level comes from the stored results.
  EXPECT_EQ(results[0]->searchLevel(), 1);

  // Frames more than 2 s apart are always searched in full.
  searcher.clear();
  // The frames are 2.54 s apart: 2.5 added here and 0.04 in track(). At short distances the third
  // round would be an update, so it is the one that shows the limit at work.
  for (int i = 0; i < 3; ++i) {
    t += 2.5;
    EXPECT_EQ(track(), Calls{"search"}) << i;
  }
}

TEST_F(FaceSearcherV2Flows, TrackingStartsAfterTheSecondConsecutiveFullSearchWithFaces)
{
  detect({detection(nullptr, 1, facingPose(0.0, 0.0, 0.8))});
  FaceSearcherResults results;
  std::vector<std::string> calls;
  // Frames 0.1 s apart, at times 1.0 to 1.3. The first two are searched in full and the last two
  // updated, at level 0 as well as at level 1.
  for (std::uint32_t i = 0; i < 4; ++i) {
    searcher.track(0, makeFrame(1.0 + 0.1 * i, i), results);
    const auto c = detectorCalls();
    calls.insert(calls.end(), c.begin(), c.end());
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"search", "search", "update", "update"}));
  EXPECT_EQ(results.at(0)->searchLevel(), 0);
}

TEST_F(FaceSearcherV2Flows, RefineKeepsLevelOneResultsAndRefinesEachFrameOnItsOwn)
{
  detect({detection(nullptr, 1, facingPose(-0.2, 0.0, 0.8)), detection(nullptr, 2, facingPose(0.2, 0.0, 0.8))});
  const VideoFramePtr f1 = makeFrame(1.0, 1), f2 = makeFrame(2.0, 2);
  FaceSearcherResults level1, a, b;
  searcher.search(1, f1, level1);
  FaceSearcherResults copy = level1;
  EXPECT_TRUE(searcher.refine(1, copy));
  // The lists hold the same objects: a result already at the requested level is passed through and
  // not computed again.
  EXPECT_EQ(copy, level1);
  searcher.search(0, f1, a);
  searcher.search(0, f2, b);

  // Mixed: level 0 of frame 2, level 1, level 0 of frame 1, level 0 of frame 2.
  rig.level1->calls.clear();
  FaceSearcherResults mixed{b[0], level1[0], a[1], b[1]};
  EXPECT_TRUE(searcher.refine(1, mixed));
  // Two calls for three level 0 results: b[0] and b[1] share frame 2 and go together although
  // other results stand between them. Frame 2 comes first because its result is met first.
  ASSERT_EQ(rig.level1->calls.size(), 2u);
  EXPECT_TRUE(rig.level1->calls[0].single_frame);
  EXPECT_EQ(rig.level1->calls[0].frame, f2);
  ASSERT_EQ(rig.level1->calls[0].faces.size(), 2u);
  EXPECT_EQ(rig.level1->calls[0].faces[0].face_count, 1u);
  EXPECT_EQ(rig.level1->calls[0].faces[1].face_count, 2u);
  // The x position 0.2 shows that the level 1 search starts from the pose found at level 0 for
  // that face.
  EXPECT_NEAR(rig.level1->calls[0].faces[1].c_Rt_h.translation()[0], 0.2, 1e-12);
  EXPECT_EQ(rig.level1->calls[1].frame, f1);
  ASSERT_EQ(rig.level1->calls[1].faces.size(), 1u);
  EXPECT_EQ(rig.level1->calls[1].faces[0].face_count, 2u);
  ASSERT_EQ(mixed.size(), 4u);
  // Results that need no work move to the front, here level1[0] from second place. The refined
  // ones follow frame by frame: b[0], b[1], then a[1].
  EXPECT_EQ(mixed[0], level1[0]);
  EXPECT_EQ(mixed[1]->videoFrame, f2);
  EXPECT_EQ(mixed[2]->videoFrame, f2);
  EXPECT_EQ(mixed[3]->videoFrame, f1);
  for (std::size_t i = 1; i < 4; ++i)
    EXPECT_EQ(mixed[i]->searchLevel(), 1);

  // Level 0 leaves the list; a negative level in the list fails while it is split.
  FaceSearcherResults same{a[0]};
  EXPECT_TRUE(searcher.refine(0, same));
  EXPECT_EQ(same, FaceSearcherResults{a[0]});
  a[0]->setSearchLevel(-1);
  FaceSearcherResults broken{a[0]};
  EXPECT_THROW(searcher.refine(1, broken), ov::debug::detail::CheckconditionException);
  // The caller's list is unchanged after the exception, so refine() must not write to it before
  // the split has succeeded.
  EXPECT_EQ(broken, FaceSearcherResults{a[0]});
}

TEST_F(FaceSearcherV2Flows, UpdateReusesTheStoredDetectionsOfTheGivenFacesWithoutConstraints)
{
  detect({detection(nullptr, 1, facingPose(-0.2, 0.0, 0.8)), detection(nullptr, 2, facingPose(0.2, 0.0, 0.8)),
          detection(nullptr, 3, facingPose(0.0, 0.2, 0.8))});
  FaceSearcherResults results;
  searcher.search(0, makeFrame(1.0), results);
  ov::facesearch::FaceSearcherConstraints c;
  c.c_z = ov::facesearch::dRange(2.0, 3.0); // would drop every face
  searcher.setConstraints(c);
  // Leaves out face 2 and turns the order round, so the test can tell the given faces from all the
  // stored ones.
  FaceSearcherResults two{results[2], results[0]};
  const VideoFramePtr next = makeFrame(2.0);
  EXPECT_TRUE(searcher.update(next, two));
  ASSERT_EQ(rig.detector->updates_given.size(), 1u);
  const FaceResults& given = rig.detector->updates_given[0];
  ASSERT_EQ(given.size(), 2u);
  EXPECT_EQ(given[0].face_count, 3u);
  EXPECT_EQ(given[1].face_count, 1u);
  EXPECT_EQ(faceIds(two), (std::vector<std::int32_t>{3, 1}));
  EXPECT_EQ(two[0]->videoFrame, next);
  // The filter now holds the two updated faces in place of the three from the search.
  EXPECT_EQ(searcher.resultFilter().lastResults().size(), 2u);
}

TEST_F(FaceSearcherV2Flows, SearchFramesLowersTheTemporalSettingsForTheCallOnly)
{
  detect({detection(nullptr, 1, facingPose(0.0, 0.0, 0.8))});
  std::vector<std::uint32_t> min_frames;
  std::vector<std::pair<double, double>> periods;
  // Runs inside the detector's search, the moment at which the lowered settings can be seen; after
  // the call they are back to normal.
  rig.detector->on_search = [&] {
    min_frames.push_back(rig.detector->settings.min_number_of_used_frames_temporal_filtering);
    const auto& f = searcher.resultFilter().settings();
    periods.emplace_back(f.min_period_to_accept_target_pose.toSeconds(),
                         f.min_period_to_accept_non_target_pose.toSeconds());
  };
  FaceSearcherResults results;
  EXPECT_TRUE(searcher.searchFrames(0, {makeFrame(1.0, 1)}, results));
  // One frame can never supply the usual minimum of 2, so the minimum drops to 1. A single frame
  // spans 0 s, which makes both periods 0.
  EXPECT_EQ(min_frames, std::vector<std::uint32_t>{1});
  EXPECT_EQ(periods, (std::vector<std::pair<double, double>>{{0.0, 0.0}}));
  EXPECT_EQ(results.size(), 1u);
  EXPECT_EQ(rig.detector->settings.min_number_of_used_frames_temporal_filtering, 2u);
  EXPECT_EQ(searcher.resultFilter().settings().min_period_to_accept_target_pose, PreciseTimeValue(1.0));
  EXPECT_EQ(searcher.resultFilter().settings().min_period_to_accept_non_target_pose, PreciseTimeValue(5.0));

  // Three frames over 0.2 s: enough frames, the periods lowered to (0, span).
  min_frames.clear();
  periods.clear();
  searcher.searchFrames(0, {makeFrame(1.0, 1), makeFrame(1.1, 2), makeFrame(1.2, 3)}, results);
  EXPECT_EQ(min_frames, (std::vector<std::uint32_t>{2, 2, 2}));
  ASSERT_EQ(periods.size(), 3u);
  // The frames span 1.2 - 1.0 = 0.2 s, so the 5 s period becomes 0.2. The tolerance is needed
  // because this difference is not exact in binary floating point.
  EXPECT_NEAR(periods[0].second, 0.2, 1e-9);
  EXPECT_EQ(periods[0].first, 0.0);
}

TEST_F(FaceSearcherV2Flows, SearchFramesRestoresTheSettingsWhenASearchThrows)
{
  // Throws while the lowered settings are in force, so the checks below fail unless they are
  // restored on the exception path too.
  rig.detector->on_search = [] { throw std::runtime_error("detector failed"); };
  FaceSearcherResults results;
  EXPECT_THROW(searcher.searchFrames(0, {makeFrame(1.0, 1)}, results), std::runtime_error);
  EXPECT_EQ(rig.detector->settings.min_number_of_used_frames_temporal_filtering, 2u);
  // The minimum is kept both in the detector and in the searcher's own settings record, and both
  // must be back at 2.
  auto s = std::dynamic_pointer_cast<FaceSearcherV2AlgorithmSettings>(searcher.algorithmSettings());
  EXPECT_EQ(s->min_number_of_used_frames_temporal_filtering, 2);
  EXPECT_EQ(searcher.resultFilter().settings().min_period_to_accept_target_pose, PreciseTimeValue(1.0));
  EXPECT_EQ(searcher.resultFilter().settings().min_period_to_accept_non_target_pose, PreciseTimeValue(5.0));
}

TEST_F(FaceSearcherV2Flows, SearchFramesResetsThePartsAndPicksFromTheFilter)
{
  detect({detection(nullptr, 1, facingPose(0.0, 0.0, 0.8))});
  rig.log->calls.clear();
  FaceSearcherResults results;
  searcher.searchFrames(0, {makeFrame(1.0, 1), makeFrame(1.5, 2)}, results);
  // The reset happens once, before the first frame. A reset between the frames would lose what the
  // detector had gathered from earlier ones.
  EXPECT_EQ(rig.log->calls, (std::vector<std::string>{"detector.reset", "level1.reset",
                                                        "detector.search", "detector.search"}));
  ASSERT_EQ(results.size(), 1u);
  // Afterwards the filter judges its results by the restored periods (1 s and 5 s) again.
  FaceSearcherResults preferred;
  // The two frames span 0.5 s, less than either restored period, so no result is accepted yet.
  EXPECT_FALSE(searcher.findPreferredResults(preferred));
  ov::facesearch::FaceSearcherConstraints c;
  c.min_period_to_accept_target_pose = PreciseTimeValue(0.0);
  c.min_period_to_accept_non_target_pose = PreciseTimeValue(0.0);
  searcher.setConstraints(c);
  EXPECT_TRUE(searcher.findPreferredResults(preferred));
  ASSERT_EQ(preferred.size(), results.size());
  // With both periods at 0 the filter prefers the same frame that searchFrames() returned, which
  // shows that its results were picked by the filter.
  EXPECT_EQ(preferred[0]->videoFrame, results[0]->videoFrame);
}

TEST_F(FaceSearcherV2Flows, FoundResultsMessageLayout)
{
  detect({detection(nullptr, 1, facingPose(-0.2, 0.0, 0.8)), detection(nullptr, 2, facingPose(0.2, 0.0, 0.8))});
  // Must exist before the search, or the message would be missed.
  const posekit::test::LogRecorder log(3);
  FaceSearcherResults results;
  searcher.search(0, makeFrame(1.0), results);
  std::ostringstream expected;
  expected << "Found 2 results\n";
  for (std::size_t i = 0; i < 2; ++i) {
    expected << "#" << i;
    // Each line holds the number of the result and then two coordinates for landmarks 0, 3, 4 and
    // 5, in this order, with single spaces and a line break at the end.
    for (int id : {0, 3, 4, 5})
      expected << " " << results[i]->landmarks.at(id)[0] << " " << results[i]->landmarks.at(id)[1];
    expected << "\n";
  }
  const auto found = log.containing("Found ");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text, expected.str());
  // The recorded name includes the inner class and method, so moving the message to another
  // function breaks this check.
  EXPECT_EQ(found[0].function, "ov::facesearchv2::FaceSearcherV2::Impl::doSearch");
}

} // namespace face_searcher_v2_flows_test
