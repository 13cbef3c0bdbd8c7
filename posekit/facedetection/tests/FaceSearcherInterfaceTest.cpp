/*
 * Checks what FaceSearcherInterface does around its virtual do methods: it tests the arguments,
 * keeps track of frame order and opens a profiling region before an implementation is reached.
 * CountingSearcher plays the implementation and counts the calls by name, so a test can tell a
 * refused call from one that got through. Both track and searchFrames leave a memory of the last
 * accepted frame, which later track calls are held against and which clear drops. The order of the
 * calls within a test therefore matters.
 */
#include "posekit/facedetection/FaceSearcherInterface.h"

#include "posekit/facedetection/FaceSearcherAlgorithmSettings.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/foundation/ProfileEventLogger.h"
#include "posekit/image/Image.h"
#include "posekit/image/LensParameters.h"
#include "posekit/imagetransform/VideoFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace face_searcher_interface_test {

using namespace ov::facesearch;
using ov::facedetection::test::preconditionFailed;
using ov::facedetection::test::preconditionOf;
using ov::timer::PreciseTimeValue;

// A searcher that counts the calls of each virtual and answers with one result.
class CountingSearcher final : public FaceSearcherInterface
{
public:
  // Keyed by the name of the do method. Reading a name that was not called inserts a 0, which
  // leaves total unchanged.
  std::map<std::string, int> calls;
  int total() const
  {
    int n = 0;
    for (const auto& [name, count] : calls)
      n += count;
    return n;
  }

  FaceSearcherHints hints() const override { return _hints; }
  FaceSearcherConstraints constraints() const override { return _constraints; }
  FaceSearcherResultOptions resultOptions() const override { return {}; }
  std::shared_ptr<FaceSearcherAlgorithmSettings> algorithmSettings() const override
  {
    return nullptr;
  }

protected:
  void doSetHints(const FaceSearcherHints& hints) override
  {
    ++calls["doSetHints"];
    _hints = hints;
  }
  void doSetConstraints(const FaceSearcherConstraints& constraints) override
  {
    ++calls["doSetConstraints"];
    _constraints = constraints;
  }
  // The options are only counted, not kept, so resultOptions still returns defaults after a call.
  void doSetResultOptions(const FaceSearcherResultOptions&) override
  {
    ++calls["doSetResultOptions"];
  }
  void doSetVersionSpecificSettings(const std::shared_ptr<FaceSearcherAlgorithmSettings>&) override
  {
    ++calls["doSetVersionSpecificSettings"];
  }
  void doClear() override { ++calls["doClear"]; }
  bool doSearchFrames(int, const std::vector<VideoFramePtr>&, FaceSearcherResults& r) override
  {
    return answer("doSearchFrames", r);
  }
  bool doTrack(int, const VideoFramePtr&, FaceSearcherResults& r) override
  {
    return answer("doTrack", r);
  }
  bool doSearch(int, const VideoFramePtr&, FaceSearcherResults& r) override
  {
    return answer("doSearch", r);
  }
  bool doRefine(int, FaceSearcherResults& r) override { return answer("doRefine", r); }
  bool doUpdate(const VideoFramePtr&, FaceSearcherResults& r) override
  {
    return answer("doUpdate", r);
  }
  bool doFindPreferredResults(FaceSearcherResults& r) override
  {
    return answer("doFindPreferredResults", r);
  }

private:
  // Replaces whatever the caller's list held by one new result. A list of any other size after a
  // call thus shows that no do method was reached.
  bool answer(const char* name, FaceSearcherResults& results)
  {
    ++calls[name];
    results.assign(1, std::make_shared<FaceSearcherResult>());
    return true;
  }

  FaceSearcherHints _hints;
  FaceSearcherConstraints _constraints;
};

// A frame of that number and up time whose source image has (or lacks) lens parameters.
VideoFramePtr frame(std::uint32_t number, PreciseTimeValue up_time, bool lens = true)
{
  auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(64, 48));
  // Without a chain the image has no lens parameters, and the frame fails the interface's lens
  // check.
  if (lens)
    image->setImageTransformChain(ov::image::coords::ImageTransformChain(
        ov::image::coords::LensParameters(60.0, 60.0, 32.0, 24.0, 0.0, 0.0, 64, 48)));
  auto f = std::make_shared<ov::camera::VideoFrame>();
  f->setFrameNumber(number);
  f->setUpTime(up_time);
  f->setSourceImage(image);
  return f;
}

const PreciseTimeValue kSecond(1.0);

TEST(FaceSearcherInterfaceTest, TrackingRemembersEachAcceptedFrameUntilClear)
{
  CountingSearcher searcher;
  FaceSearcherResults results;
  const VideoFramePtr f = frame(7, kSecond);
  // Accepting frame 7 at 1 s sets the least values for the next one: number 8 and 1 s plus 1
  // microsecond. Both must be met.
  EXPECT_TRUE(searcher.track(0, f, results));
  EXPECT_EQ(results.size(), 1u);
  // The same frame again falls short in number and in time.
  EXPECT_EQ(preconditionOf([&] { searcher.track(0, f, results); }),
            preconditionFailed("videoFrameNewer(*video_frame)"));
  // A higher number at the same up time: the remembered up time is 1 microsecond later.
  EXPECT_EQ(preconditionOf([&] { searcher.track(0, frame(8, kSecond), results); }),
            preconditionFailed("videoFrameNewer(*video_frame)"));
  // An earlier number at a later time.
  EXPECT_EQ(preconditionOf([&] { searcher.track(0, frame(6, PreciseTimeValue(2.0)), results); }),
            preconditionFailed("videoFrameNewer(*video_frame)"));
  // One microsecond later passes; the same number passes too, as it is at least the least.
  EXPECT_TRUE(
      searcher.track(0, frame(8, kSecond + PreciseTimeValue::fromMicroseconds(1)), results));
  // Five calls were made, but the three refused ones did not reach doTrack.
  EXPECT_EQ(searcher.calls["doTrack"], 2);

  searcher.clear();
  EXPECT_EQ(searcher.calls["doClear"], 1);
  // Frame 7 is older than the last accepted frame 8, so it can pass only because clear dropped the
  // memory.
  EXPECT_TRUE(searcher.track(0, f, results));
  EXPECT_EQ(searcher.calls["doTrack"], 3);
}

TEST(FaceSearcherInterfaceTest, TheLastFrameNumberWrapsToAcceptEveryNumber)
{
  CountingSearcher searcher;
  FaceSearcherResults results;
  // The least next number is this one plus 1, which wraps to 0 in 32 bits. Every number is then
  // high enough, and only the up time still restricts the next frame.
  EXPECT_TRUE(searcher.track(0, frame(4294967295u, kSecond), results));
  EXPECT_TRUE(searcher.track(0, frame(0, PreciseTimeValue(2.0)), results));
}

TEST(FaceSearcherInterfaceTest, FrameSequencesRiseOnTheirOwn)
{
  CountingSearcher searcher;
  FaceSearcherResults results;
  // The memory that track left (number 101 and later) does not bind the sequence.
  EXPECT_TRUE(searcher.track(0, frame(100, PreciseTimeValue(50.0)), results));
  // A single frame has no predecessor in its sequence to be compared with.
  EXPECT_TRUE(searcher.searchFrames(1, {frame(3, kSecond)}, results));
  // Numbers may skip, as from 4 to 9, as long as they rise along with the up times. Afterwards the
  // least next number is 10.
  EXPECT_TRUE(searcher.searchFrames(
      1, {frame(3, kSecond), frame(4, PreciseTimeValue(1.5)), frame(9, PreciseTimeValue(2.0))},
      results));
  EXPECT_EQ(searcher.calls["doSearchFrames"], 2);
  // searchFrames remembers its last frame for the next track.
  EXPECT_EQ(preconditionOf([&] { searcher.track(0, frame(8, PreciseTimeValue(3.0)), results); }),
            preconditionFailed("videoFrameNewer(*video_frame)"));

  // All faults within a sequence give this one message, so the label in each case below is what
  // tells them apart.
  const std::string violated = preconditionFailed("ok && \"Preconditions violated\"");
  // Numbers and up times must both rise strictly. The faulty frame comes second each time, so
  // checking only the first would not be enough.
  const std::vector<std::pair<const char*, std::vector<VideoFramePtr>>> refused = {
      {"equal up times", {frame(3, kSecond), frame(4, kSecond)}},
      {"falling numbers", {frame(4, kSecond), frame(3, PreciseTimeValue(2.0))}},
      {"equal numbers", {frame(4, kSecond), frame(4, PreciseTimeValue(2.0))}},
      {"no lens", {frame(3, kSecond), frame(4, PreciseTimeValue(2.0), false)}},
      {"no frame", {frame(3, kSecond), nullptr}},
  };
  for (const auto& [what, frames] : refused)
    EXPECT_EQ(preconditionOf([&] { searcher.searchFrames(1, frames, results); }), violated) << what;
  // An empty list has a check of its own with its own message.
  EXPECT_EQ(preconditionOf([&] { searcher.searchFrames(1, {}, results); }),
            preconditionFailed("!video_frames.empty()"));
  EXPECT_EQ(searcher.calls["doSearchFrames"], 2);
  // A refused sequence left the memory alone: frame 10 passes, as after the last accepted one.
  EXPECT_TRUE(searcher.track(0, frame(10, PreciseTimeValue(3.0)), results));
}

TEST(FaceSearcherInterfaceTest, FailedChecksCallNothingAndKeepTheResults)
{
  CountingSearcher searcher;
  // Two entries, because an accepted call would cut the list down to one.
  FaceSearcherResults kept(2, std::make_shared<FaceSearcherResult>());
  FaceSearcherResults empty;
  const VideoFramePtr no_lens = frame(1, kSecond, false);
  const VideoFramePtr none;
  struct Case
  {
    const char* what;
    std::function<void()> call;
    const char* failure;
  };
  // Each case breaks one rule only: the update of nothing gets a good frame, so that the empty
  // list is what fails.
  const std::vector<Case> cases = {
      {"track without frame", [&] { searcher.track(0, none, kept); }, "video_frame"},
      {"track without lens", [&] { searcher.track(0, no_lens, kept); },
       "hasLensParameters(*video_frame)"},
      {"search without frame", [&] { searcher.search(0, none, kept); }, "video_frame"},
      {"search without lens", [&] { searcher.search(0, no_lens, kept); },
       "hasLensParameters(*video_frame)"},
      {"update without frame", [&] { searcher.update(none, kept); }, "video_frame"},
      {"update without lens", [&] { searcher.update(no_lens, kept); },
       "hasLensParameters(*video_frame)"},
      {"update of nothing", [&] { searcher.update(frame(1, kSecond), empty); },
       "!search_results.empty()"},
      {"refine of nothing", [&] { searcher.refine(1, empty); }, "!search_results.empty()"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(preconditionOf(c.call), preconditionFailed(c.failure)) << c.what;
  // No do method at all was called, whichever check failed.
  EXPECT_EQ(searcher.total(), 0);
  EXPECT_EQ(kept.size(), 2u);
  // A frame without lens parameters did not enter the memory.
  EXPECT_TRUE(searcher.track(0, frame(1, kSecond), kept));

  // search and update neither read nor write the memory: a later frame leaves it as it was.
  const VideoFramePtr later = frame(50, PreciseTimeValue(9.0));
  EXPECT_TRUE(searcher.search(0, later, kept));
  EXPECT_TRUE(searcher.update(later, kept));
  // Frame 2 would be refused if search or update had remembered frame 50, for then 51 would be the
  // least number.
  EXPECT_TRUE(searcher.track(0, frame(2, PreciseTimeValue(2.0)), kept));
  EXPECT_TRUE(searcher.refine(1, kept));
  // Unlike update and refine, this call accepts an empty list and fills it.
  EXPECT_TRUE(searcher.findPreferredResults(empty));
  EXPECT_EQ(empty.size(), 1u);
}

TEST(FaceSearcherInterfaceTest, ConstraintsOnRollWidthAndConfidence)
{
  CountingSearcher searcher;
  struct Case
  {
    // Without a value there is no limit on roll, and the width check passes.
    std::optional<dRange> roll;
    float confidence;
    const char* failure; ///< nullptr: accepted
  };
  const char* roll_check =
      "!constraints.c_roll_deg || constraints.c_roll_deg->max - constraints.c_roll_deg->min <= 360";
  const char* confidence_check = "constraints.min_level0_head_position_confidence >= 0.0f && "
                                 "constraints.min_level0_head_position_confidence <= 1.0f";
  // The width counts, not the position: -90 to 270 is exactly 360 and passes, while -180 to
  // 180.001 is just too wide. The last case breaks both rules and reports the roll, which is
  // checked first.
  const std::vector<Case> cases = {
      {{}, 0.0f, nullptr},
      {dRange(-180, 180), 1.0f, nullptr},
      {dRange(-90, 270), 0.5f, nullptr},
      {dRange(-180, 180.001), 0.5f, roll_check},
      {{}, -0.001f, confidence_check},
      {{}, 1.001f, confidence_check},
      {dRange(0, 400), 2.0f, roll_check},
  };
  int accepted = 0;
  for (const Case& c : cases) {
    FaceSearcherConstraints constraints;
    constraints.c_roll_deg = c.roll;
    constraints.min_level0_head_position_confidence = c.confidence;
    if (c.failure == nullptr) {
      searcher.setConstraints(constraints);
      ++accepted;
      EXPECT_EQ(searcher.constraints().min_level0_head_position_confidence, c.confidence);
    } else {
      EXPECT_EQ(preconditionOf([&] { searcher.setConstraints(constraints); }),
                preconditionFailed(c.failure));
    }
  }
  // Only the accepted constraints were passed on, 3 of the 7 cases.
  EXPECT_EQ(searcher.calls["doSetConstraints"], accepted);

  FaceSearcherHints hints;
  hints.num_faces_hint = 3;
  searcher.setHints(hints);
  EXPECT_EQ(searcher.hints().num_faces_hint, 3u);
  searcher.setResultOptions({});
  // A null pointer is no error here; it is passed on to the do method like any other value.
  searcher.setVersionSpecificSettings(nullptr);
  EXPECT_EQ(searcher.calls["doSetHints"], 1);
  EXPECT_EQ(searcher.calls["doSetResultOptions"], 1);
  EXPECT_EQ(searcher.calls["doSetVersionSpecificSettings"], 1);
}

TEST(FaceSearcherInterfaceTest, EachCallRunsInItsNamedProfilingRegion)
{
  CountingSearcher searcher;
  FaceSearcherResults results;
  searcher.searchFrames(0, {frame(1, kSecond)}, results);
  // Without this clear, the memory left by searchFrames would make track refuse the same frame.
  searcher.clear();
  searcher.track(0, frame(1, kSecond), results);
  searcher.search(0, frame(1, kSecond), results);
  // Needs a list that is not empty; the search before it left one result there, and refine relies
  // on the same.
  searcher.update(frame(1, kSecond), results);
  searcher.refine(0, results);
  searcher.findPreferredResults(results);
  // The logger is a shared instance and may hold events from elsewhere, so the names are collected
  // and looked up instead of compared as a whole.
  std::set<std::string> names;
  for (const auto* event : ov::debug::profiling::ProfileEventLogger::instance()->events())
    names.insert(event->name);
  // The region for track, for example, ends in "FaceSearcherInterface::track!". The lookup needs
  // the full name, so "search" is not satisfied by "searchFrames".
  for (const char* operation :
       {"searchFrames", "clear", "track", "search", "update", "refine", "findPreferredResults"})
    EXPECT_TRUE(names.contains(std::string("facesearch!facesearch/facesearcherinterface!"
                                           "FaceSearcherInterface::") +
                               operation + "!"))
        << operation;
}

} // namespace face_searcher_interface_test
