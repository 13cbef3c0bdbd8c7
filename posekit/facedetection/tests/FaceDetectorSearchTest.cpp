// The level-0 detector's search and update over runs of drawn frames: the
// frame-result cache, faces built over the cached frames and followed by their
// face counts.

#include "posekit/facedetection/FaceDetector.h"

#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/facedetection/tests/DetectorResultsComparison.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/facedetection/tests/support/DetectorTestBundles.h"
#include "posekit/facedetection/tests/support/DrawnFrames.h"
#include "posekit/facedetection/tests/support/FaceDetectorTestAccess.h"
#include "posekit/facedetection/tests/support/SchematicFaces.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/foundation/ParallelFor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace face_detector_search_test {

using namespace ov_ks_fsv2::facedetector;
using namespace ov::facedetection::test;
using ov::string::String;
using ov::timer::PreciseTimeValue;
using ov::vector::dVector2;
using ov::vector::dVector3;
using Access = FaceDetectorTestAccess;
using FramePtr = FaceDetector::FramePtr;
using State = FaceDetector::SearchState;

// All frames are drawn at this size, and the projection in pixelDistance uses it too. It puts the
// image centre at ((320 - 1) / 2, (240 - 1) / 2) = (159.5, 119.5).
constexpr int kCols = 320;
constexpr int kRows = 240;

// Picks a depth from the list that belongs to this image size, so drawn faces sit at one of the
// listed depths. The checked at() makes an index past the list's end throw instead of reading
// beyond it.
double gridDepth(std::size_t i)
{
  return schematicFaceDepths(kCols, kRows).at(i);
}

// Builds the one-frame input that search and update take. The same time gives the same frame
// number, so a test can submit a time twice; 1.5 s becomes number 15. Times less than 0.1 s apart
// can round to the same number. An empty face list leaves only the noise background.
std::vector<FramePtr> frameAt(double seconds, const std::vector<SchematicFace>& faces)
{
  const auto number = static_cast<std::uint32_t>(std::lround(seconds * 10));
  return {videoFrame(number, PreciseTimeValue(seconds),
                     schematicFaceImage(kCols, kRows, faces, noiseBackground))};
}

/// A detector of the schematic face bundle that searches upright faces.
struct Detector
{
  // Members are constructed in declaration order and destroyed in reverse, so the folder exists
  // before the detector is built and outlives it. Keep this order.
  DetectorTestBundleFolder folder;
  FaceDetector detector{String(kSchematicFaceBundleList)};

  Detector()
  {
    ov::facesearch::FaceSearcherConstraints constraints;
    constraints.c_roll_deg = ov::facesearch::dRange(0.0, 0.0);
    detector.setConstraints(constraints);
  }
  // Changes a copy of the current settings and hands the whole set back, so fields the callback
  // does not touch keep their values.
  void settings(const std::function<void(FaceDetector::Settings&)>& change)
  {
    FaceDetector::Settings s = detector.settings();
    change(s);
    detector.setSettings(s);
  }
};

// Lists the cached times in the cache's own order, so comparing with a literal list checks both
// which frames are kept and their order. The tests use times such as 1.0 and 2.0, which doubles
// hold exactly, so plain equality is enough.
std::vector<double> cachedSeconds(FaceDetector& detector)
{
  std::vector<double> seconds;
  for (const auto& entry : Access::frameResultCache(detector))
    seconds.push_back(entry.first.toSeconds());
  return seconds;
}

// The two faces share one depth and lie 0.3 apart in x, one on each side of the image centre.
const SchematicFace kLeft{dVector3(-0.15, 0.0, gridDepth(8)), 0.0};
const SchematicFace kRight{dVector3(0.15, 0.02, gridDepth(8)), 0.0};

// Projects the found translation with focal length 500 and the image centre as principal point,
// then measures the distance to the drawn centre. For example, a translation of (0.15, 0, 1) lands
// at x = 500 * 0.15 + 159.5 = 234.5. The translation's z must not be zero.
double pixelDistance(const FaceResult& face_result, const SchematicFace& face)
{
  const dVector2 c = faceCentrePixel(face, kCols, kRows);
  const dVector3 t = face_result.pose.translation();
  return std::hypot(500 * t.x() / t.z() + (kCols - 1) / 2.0 - c.x(),
                    500 * t.y() / t.z() + (kRows - 1) / 2.0 - c.y());
}

TEST(FaceDetectorSearch, FacesNeedTheMinimumOfUsedFrames)
{
  Detector d;
  State state;
  // One cached frame is below the minimum of used frames, so search returns false. The frame's raw
  // results still reach the state and the cache, which lets the next search build on them.
  EXPECT_FALSE(d.detector.search(frameAt(1.0, {kLeft}), state));
  EXPECT_TRUE(state.face_results.empty());
  ASSERT_EQ(state.frame_results.size(), 1u);
  EXPECT_FALSE(state.frame_results[0].raw_results.empty()) << "the frame is searched";
  // The history gains an entry when faces are built, so its size shows whether a call got that
  // far.
  EXPECT_EQ(Access::faceResultHistory(d.detector).size(), 0u);

  EXPECT_TRUE(d.detector.search(frameAt(2.0, {kLeft}), state));
  ASSERT_EQ(state.face_results.size(), 1u);
  const FaceResult& face = state.face_results[0];
  EXPECT_EQ(face.face_count, 1u);
  EXPECT_EQ(d.detector.currentFaceCount(), 1u);
  // The trail has one entry for each of the two used frames, the newest last.
  ASSERT_EQ(face.trail.size(), 2u);
  EXPECT_EQ(face.trail.back().second, PreciseTimeValue(2.0));
  EXPECT_LT(pixelDistance(face, kLeft), faceWidthPixels(kLeft) / 4);
  EXPECT_EQ(Access::faceResultHistory(d.detector).size(), 1u);
  // The face counts given to the raw results are written back into the cache.
  for (const auto& entry : Access::frameResultCache(d.detector)) {
    // The frame of 1.0 s was searched before any face existed, so its raw results can carry count
    // 1 only if the second search wrote it back to the older entry too.
    std::size_t counted = 0;
    for (const RawResult& r : entry.second.raw_results)
      counted += r.face_count == 1;
    EXPECT_GE(counted, 5u) << entry.first.toSeconds();
  }
}

TEST(FaceDetectorSearch, AFrameWithoutResponsesStaysCachedAndGivesNoFaces)
{
  Detector d;
  State state;
  d.detector.search(frameAt(1.0, {kLeft}), state);
  ASSERT_TRUE(d.detector.search(frameAt(2.0, {kLeft}), state));
  // The faces of 2.0 s are not carried over: with no responses in the newest frame, search returns
  // false and empties the face results, although two earlier frames with responses are still
  // cached.
  EXPECT_FALSE(d.detector.search(frameAt(3.0, {}), state));
  EXPECT_TRUE(state.face_results.empty());
  EXPECT_EQ(cachedSeconds(d.detector), (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(state.frame_results.size(), 3u);
  EXPECT_EQ(Access::faceResultHistory(d.detector).size(), 1u) << "no faces were built";
}

TEST(FaceDetectorSearch, ACachedTimeIsSearchedAgainAndAnOlderOneRefused)
{
  Detector d;
  State state;
  d.detector.search(frameAt(1.0, {kLeft}), state);
  ASSERT_TRUE(d.detector.search(frameAt(2.0, {kLeft}), state));
  // Both updates below must start from the same faces, since the faces decide where update
  // searches. The state is therefore put back from this copy before the second one.
  const State built = state;

  // Updates of the newest time again: its raw results are replaced, its search areas grow.
  ASSERT_TRUE(d.detector.update(frameAt(2.0, {kLeft}), state));
  // Taken by value, because the next update of the same time changes this cache entry in place.
  const FrameResult once = Access::frameResultCache(d.detector).back().second;
  state = built;
  ASSERT_TRUE(d.detector.update(frameAt(2.0, {kLeft}), state));
  const FrameResult twice = Access::frameResultCache(d.detector).back().second;
  EXPECT_EQ(twice.raw_results.size(), once.raw_results.size());
  EXPECT_FALSE(once.search_areas.empty());
  // If the search left s areas and each update adds u, the entry holds s + u after one update and
  // s + 2u after two. The doubling therefore also shows that the whole-frame search recorded no
  // areas, s = 0.
  EXPECT_EQ(twice.search_areas.size(), 2 * once.search_areas.size());
  EXPECT_EQ(cachedSeconds(d.detector), (std::vector<double>{1.0, 2.0}));

  // An older time that is cached cannot be updated: the refits take its new raw results as
  // the newest frame's. Refused before anything is searched.
  {
    const State kept = state;
    const FrameResult newest = Access::frameResultCache(d.detector).back().second;
    // The time 1.0 is found in the cache but is not its last entry, which is what the precondition
    // compares. The checks after it show that the cached times, the newest entry and the caller's
    // faces are unchanged.
    EXPECT_EQ(preconditionOf([&] { d.detector.update(frameAt(1.0, {kLeft}), state); }),
              preconditionFailed("&frame_result == &_frame_result_cache.back().second"));
    EXPECT_EQ(cachedSeconds(d.detector), (std::vector<double>{1.0, 2.0}));
    EXPECT_TRUE(sameFrameResults(Access::frameResultCache(d.detector).back().second, newest));
    EXPECT_TRUE(sameFaceResults(state.face_results, kept.face_results));
  }

  // An older time that is not cached.
  const State before = state;
  // A try block is used so that the message can be checked as well as the type. Without the
  // ADD_FAILURE a call that did not throw would pass unnoticed.
  try {
    d.detector.search(frameAt(1.5, {kLeft}), state);
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "key is out of range");
  }
  EXPECT_EQ(cachedSeconds(d.detector), (std::vector<double>{1.0, 2.0}));
  EXPECT_TRUE(sameFaceResults(state.face_results, before.face_results));
  EXPECT_TRUE(sameFrameResults(state.frame_results, before.frame_results));
}

TEST(FaceDetectorSearch, UpdateFollowsEachFaceUnderItsFaceCount)
{
  Detector d;
  State state;
  d.detector.search(frameAt(1.0, {kLeft, kRight}), state);
  ASSERT_TRUE(d.detector.search(frameAt(2.0, {kLeft, kRight}), state));
  ASSERT_EQ(state.face_results.size(), 2u);
  // The face count of the face nearest each drawn face.
  auto countNear = [&](const SchematicFace& drawn) {
    const FaceResult* nearest = &state.face_results[0];
    for (const FaceResult& face : state.face_results)
      if (pixelDistance(face, drawn) < pixelDistance(*nearest, drawn))
        nearest = &face;
    EXPECT_LT(pixelDistance(*nearest, drawn), faceWidthPixels(drawn) / 4);
    return nearest->face_count;
  };
  const std::uint32_t left_count = countNear(kLeft);
  const std::uint32_t right_count = countNear(kRight);
  const std::size_t history = Access::faceResultHistory(d.detector).size();

  // Both faces move a little.
  const SchematicFace left{kLeft.centre + dVector3(0.01, 0.005, 0.0), 0.0};
  const SchematicFace right{kRight.centre + dVector3(-0.01, 0.0, 0.0), 0.0};
  ASSERT_TRUE(d.detector.update(frameAt(3.0, {left, right}), state));
  ASSERT_EQ(state.face_results.size(), 2u);
  EXPECT_EQ(countNear(left), left_count);
  EXPECT_EQ(countNear(right), right_count);
  for (const FaceResult& face : state.face_results)
    EXPECT_EQ(face.trail.back().second, PreciseTimeValue(3.0));
  EXPECT_NE(state.face_results[0].face_count, state.face_results[1].face_count);
  // The counter still stands at the two counts handed out by the search, so the moved faces were
  // refitted under their old counts rather than counted anew.
  EXPECT_EQ(d.detector.currentFaceCount(), 2u) << "no new face count";
  EXPECT_EQ(Access::faceResultHistory(d.detector).size(), history + 1);

  // The right face leaves: its windows give nothing and it is dropped.
  ASSERT_TRUE(d.detector.update(frameAt(4.0, {left}), state));
  ASSERT_EQ(state.face_results.size(), 1u);
  EXPECT_EQ(countNear(left), left_count);
  // No face at all: no raw result, no face.
  EXPECT_FALSE(d.detector.update(frameAt(5.0, {}), state));
  EXPECT_TRUE(state.face_results.empty());
}

TEST(FaceDetectorSearch, UpdateDropsAResultThatTookAnotherFaceCount)
{
  Detector d;
  // Windows wide enough to take in a face next to the known one.
  d.settings([](FaceDetector::Settings& s) { s.motion_search_factor = 4.0; });
  State state;
  d.detector.search(frameAt(1.0, {kLeft}), state);
  ASSERT_TRUE(d.detector.search(frameAt(2.0, {kLeft}), state));
  ASSERT_EQ(state.face_results.size(), 1u);
  const std::uint32_t known = state.face_results[0].face_count;
  const std::uint32_t counted = d.detector.currentFaceCount();

  // A second face appears beside it: its responses in the known face's windows form a face of
  // a new face count, which the update does not keep.
  const SchematicFace beside{kLeft.centre + dVector3(0.17, 0.0, 0.0), 0.0};
  ASSERT_TRUE(d.detector.update(frameAt(3.0, {kLeft, beside}), state));
  ASSERT_EQ(state.face_results.size(), 1u);
  EXPECT_EQ(state.face_results[0].face_count, known);
  // The counter moves on even though the new face is dropped, so a gap in the counts of kept faces
  // is normal.
  EXPECT_GT(d.detector.currentFaceCount(), counted) << "a face count was handed out";
}

TEST(FaceDetectorSearch, UpdateWithoutFacesSearchesNothing)
{
  Detector d;
  State state;
  d.detector.search(frameAt(1.0, {kLeft}), state);
  // The first search left no faces to follow, so update returns before it touches the cache. Only
  // search can start from an empty face list.
  EXPECT_FALSE(d.detector.update(frameAt(2.0, {kLeft}), state));
  EXPECT_EQ(cachedSeconds(d.detector), (std::vector<double>{1.0})) << "the frame is not cached";
}

TEST(FaceDetectorSearch, AFailedUpdateLeavesTheStateAsItWas)
{
  Detector d;
  State state;
  d.detector.search(frameAt(1.0, {kLeft}), state);
  ASSERT_TRUE(d.detector.search(frameAt(2.0, {kLeft}), state));
  // A face count that no cached raw result carries: its refit fails its check.
  state.face_results[0].face_count = 99;
  const State before = state;
  // The refit fails after update has started work, yet the caller's state must match the copy.
  // Nothing is checked here about the detector's own cache.
  EXPECT_EQ(checkconditionOf([&] { d.detector.update(frameAt(3.0, {kLeft}), state); }),
            checkconditionFailed("!labels.empty()"));
  EXPECT_TRUE(sameFaceResults(state.face_results, before.face_results));
  EXPECT_TRUE(sameFrameResults(state.frame_results, before.frame_results));
}

TEST(FaceDetectorSearch, AnUpdateOverTheNewFrameAloneDropsItsFaces)
{
  // One used frame is enough, and the period keeps only the newest frame.
  Detector d;
  // With a minimum of one, the first search already gives a face. The frame of 1.0 s is a full
  // second older than that of 2.0 s, beyond the 0.5 s period, so the update evicts it and is left
  // with its own frame.
  d.settings([](FaceDetector::Settings& s) {
    s.min_number_of_used_frames_temporal_filtering = 1;
    s.max_temporal_filtering_period = PreciseTimeValue(0.5);
  });
  State state;
  ASSERT_TRUE(d.detector.search(frameAt(1.0, {kLeft}), state));
  EXPECT_FALSE(d.detector.update(frameAt(2.0, {kLeft}), state));
  EXPECT_TRUE(state.face_results.empty());
  EXPECT_EQ(cachedSeconds(d.detector), (std::vector<double>{2.0}));
}

TEST(FaceDetectorSearch, WithAWindowOfOneFrameUpdateSearchesTheWholeFrame)
{
  Detector d;
  // Both values have to be 1: a window of one frame could never meet a larger minimum.
  d.settings([](FaceDetector::Settings& s) {
    s.number_of_frames_temporal_filtering = 1;
    s.min_number_of_used_frames_temporal_filtering = 1;
  });
  State state;
  ASSERT_TRUE(d.detector.search(frameAt(1.0, {kLeft}), state));
  // The face has moved beyond its search window, where only a whole-frame search finds it.
  const SchematicFace moved{dVector3(0.15, 0.0, kLeft.centre.z()), 0.0};
  // Unlike the test before, update keeps a face found in the new frame alone. The jump from x =
  // -0.15 to 0.15 is the full distance between kLeft and kRight.
  ASSERT_TRUE(d.detector.update(frameAt(2.0, {moved}), state));
  ASSERT_EQ(state.face_results.size(), 1u);
  EXPECT_LT(pixelDistance(state.face_results[0], moved), faceWidthPixels(moved) / 4);
  EXPECT_EQ(cachedSeconds(d.detector), (std::vector<double>{2.0}));
}

TEST(FaceDetectorSearch, ResultsDoNotDependOnTheThreadCount)
{
  // Held until the end of the test, so both runs take place while it is alive.
  const ov::thread::EveryLoopShared shared;
  struct Run
  {
    State searched;
    State updated;
  };
  auto run = [](int threads) {
    ov_ks_fsv2::omp_threads_face_detector_search.setRequested(threads);
    ov_ks_fsv2::omp_threads_face_detector_search_frames.setRequested(threads);
    Detector d;
    // Replaces the upright-only range that the Detector constructor has set.
    ov::facesearch::FaceSearcherConstraints constraints;
    constraints.c_roll_deg = ov::facesearch::dRange(-15.0, 15.0);
    d.detector.setConstraints(constraints);
    Run r;
    d.detector.search(frameAt(1.0, {kLeft, kRight}), r.searched);
    d.detector.search(frameAt(2.0, {kLeft, kRight}), r.searched);
    // The update works on a copy, so the results of the search stay available for their own
    // comparison.
    r.updated = r.searched;
    d.detector.update(frameAt(3.0, {kLeft, kRight}), r.updated);
    return r;
  };
  // The requested thread counts are global and each run overwrites them, so they are read before
  // the first run.
  const int saved_search = ov_ks_fsv2::omp_threads_face_detector_search.requested();
  const int saved_frames = ov_ks_fsv2::omp_threads_face_detector_search_frames.requested();
  const Run serial = run(1);
  const Run parallel = run(4);
  // Restored ahead of the assertions, because a failing ASSERT leaves the test function at once
  // and would skip this.
  ov_ks_fsv2::omp_threads_face_detector_search.setRequested(saved_search);
  ov_ks_fsv2::omp_threads_face_detector_search_frames.setRequested(saved_frames);

  // Two faces are required in the serial run, so that the comparisons below cannot pass on empty
  // results.
  ASSERT_EQ(serial.searched.face_results.size(), 2u);
  ASSERT_EQ(serial.updated.face_results.size(), 2u);
  EXPECT_TRUE(sameFaceResults(serial.searched.face_results, parallel.searched.face_results));
  EXPECT_TRUE(sameFrameResults(serial.searched.frame_results, parallel.searched.frame_results));
  EXPECT_TRUE(sameFaceResults(serial.updated.face_results, parallel.updated.face_results));
  EXPECT_TRUE(sameFrameResults(serial.updated.frame_results, parallel.updated.frame_results));
}

// The faces that appear beside two known faces take new face counts inside the parallel
// refits; the counts do not depend on which refit draws first. Every count written into the
// cache, and the counter, are the same for 1 and 4 threads, over a few runs.
TEST(FaceDetectorSearch, NewFaceCountsOfTheRefitsDoNotDependOnTheThreadCount)
{
  const ov::thread::EveryLoopShared shared;
  struct Run
  {
    std::vector<std::vector<std::uint32_t>> cached_counts;
    std::vector<std::uint32_t> kept_counts;
    std::uint32_t counter = 0;
    // Compares the counts element by element in cache order, so two runs also differ when the same
    // counts land on different raw results.
    bool operator==(const Run&) const = default;
  };
  const SchematicFace left{dVector3(-0.2, 0.0, gridDepth(8)), 0.0};
  const SchematicFace right{dVector3(0.2, 0.0, gridDepth(8)), 0.0};
  // The four faces end up at x = -0.2, -0.06, 0.06 and 0.2. The new ones are also shifted by 0.06
  // in opposite directions in y.
  const SchematicFace beside_left{left.centre + dVector3(0.14, 0.06, 0.0), 0.0};
  const SchematicFace beside_right{right.centre + dVector3(-0.14, -0.06, 0.0), 0.0};
  auto run = [&](int threads) {
    ov_ks_fsv2::omp_threads_face_detector_search_frames.setRequested(threads);
    Detector d;
    // Without the wide windows the refits would not take in the new neighbours, and no new counts
    // would be drawn.
    d.settings([](FaceDetector::Settings& s) { s.motion_search_factor = 4.0; });
    State state;
    d.detector.search(frameAt(1.0, {left, right}), state);
    d.detector.search(frameAt(2.0, {left, right}), state);
    const std::uint32_t before = d.detector.currentFaceCount();
    d.detector.update(frameAt(3.0, {left, right, beside_left, beside_right}), state);
    Run r;
    // Includes the raw results of all cached frames, not just those of the kept faces, so counts
    // given to dropped faces are compared too.
    for (const auto& entry : Access::frameResultCache(d.detector)) {
      r.cached_counts.emplace_back();
      for (const RawResult& raw : entry.second.raw_results)
        r.cached_counts.back().push_back(raw.face_count);
    }
    for (const FaceResult& face : state.face_results)
      r.kept_counts.push_back(face.face_count);
    r.counter = d.detector.currentFaceCount();
    // Guards the test's premise: if fewer than two new counts were drawn, there would be no order
    // between refits to test.
    EXPECT_GE(r.counter, before + 2) << "both refits hand out new face counts";
    return r;
  };
  const int saved = ov_ks_fsv2::omp_threads_face_detector_search_frames.requested();
  const Run serial = run(1);
  ASSERT_EQ(serial.kept_counts.size(), 2u);
  // Thread timing can differ from run to run, so the parallel case is repeated four times against
  // the one serial result.
  for (int repeat = 0; repeat < 4; ++repeat)
    EXPECT_TRUE(run(4) == serial) << "run " << repeat;
  ov_ks_fsv2::omp_threads_face_detector_search_frames.setRequested(saved);
}

} // namespace face_detector_search_test
