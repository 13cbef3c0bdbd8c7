/*
 * Feeds made-up results to FaceSearchFilter and checks which faces it picks, in what order, and
 * what it logs on the way. FilterRun turns short Face descriptions into complete results with a
 * frame, passes them to update, and reduces a pick to face ids and tags that are easy to compare.
 * The filter's decisions rest on the history it gathers over successive updates, so each test
 * starts with a fresh filter and its updates must go forward in time. A first group of checks
 * covers the settings, which decide the tolerances and periods the other tests count on.
 */
#include "posekit/facedetection/FaceSearchFilter.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/foundation/tests/LogRecorder.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/numerics/detail/Contract.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputDataV2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

namespace face_search_filter_test {

using namespace ov::facesearch;
using ov::facedetection::test::preconditionFailed;
using ov::facedetection::test::preconditionOf;
using ov::timer::PreciseTimeValue;
using Quaternion = ov::projgeom::RotationQuaternion<double>;

constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr int kTagId = 999; // a landmark entry that names the result a copy came from

// A quaternion holds half the angle, in the order w, x, y, z: 20 degrees give cos 10 = 0.985 for w
// and sin 10 = 0.174 for x.
Quaternion aboutX(double deg)
{
  const double a = deg * kRadiansPerDegree / 2;
  return Quaternion(std::cos(a), std::sin(a), 0.0, 0.0);
}
Quaternion aboutY(double deg)
{
  const double a = deg * kRadiansPerDegree / 2;
  return Quaternion(std::cos(a), 0.0, std::sin(a), 0.0);
}

// Head rotation with the given pitch (about x) and yaw (about y), as R = Rx(pitch) Ry(yaw).
Quaternion pitchYaw(double pitch_deg, double yaw_deg)
{
  Quaternion q = aboutX(pitch_deg);
  // multiply changes q in place. The order counts, because turns about different axes do not
  // commute.
  q.multiply(aboutY(yaw_deg));
  return q;
}

// The tests fill this by position, so the order of the fields matters: {7, 0.0, 4.0, 1.0, 1} is
// face 7 with no pitch, 4 degrees of yaw, depth 1 and tag 1. Fields left out keep their defaults,
// which describe a head in the default target pose.
struct Face
{
  std::uint32_t face_count;
  double pitch_deg = 0;
  double yaw_deg = 0;
  double z = 1.0;
  // Tells apart several results of one face, which share the same face_count.
  int tag = 0;
  /// World-to-camera rotation of the frame's chain when set (a yaw, degrees).
  double camera_yaw_deg = 0;
};

// Results on frames of given up times; one frame per time, with a pinhole chain.
class FilterRun
{
public:
  FaceSearcherResultPtr result(double up_time, const Face& face)
  {
    auto r = std::make_shared<FaceSearcherResult>();
    // The head and face records are null until this call, so it has to come before the setters
    // below.
    r->createOutputData();
    r->videoFrame = frameAt(up_time, face.camera_yaw_deg);
    r->faceOutputData->setFaceId(static_cast<std::int32_t>(face.face_count));
    const Quaternion q = pitchYaw(face.pitch_deg, face.yaw_deg);
    r->headOutputData->setRotationQuaternion({q.w(), q.x(), q.y(), q.z()});
    r->headOutputData->setPos({0.0, 0.0, face.z});
    // A pick hands out copies, so a pointer cannot tell which stored result was chosen. The
    // landmarks are copied along, which lets the tag survive as an x coordinate.
    r->landmarks[kTagId] = ov::vector::dVector2(face.tag, 0.0);
    return r;
  }

  // The frames and the update itself get the same up time. An empty list of faces becomes an
  // update without results.
  void update(double up_time, const std::vector<Face>& faces)
  {
    FaceSearcherResults results;
    for (const Face& face : faces)
      results.push_back(result(up_time, face));
    filter.update(PreciseTimeValue(up_time), results);
  }

  /// Face count and tag of every picked result, in order.
  std::vector<std::pair<std::uint32_t, int>> pick()
  {
    FaceSearcherResults picked;
    filter.pickBestSuitableResults(picked);
    std::vector<std::pair<std::uint32_t, int>> ids;
    for (const auto& r : picked)
      ids.emplace_back(static_cast<std::uint32_t>(r->faceOutputData->faceId()),
                       static_cast<int>(r->landmarks.at(kTagId)[0]));
    return ids;
  }

  // Runs a new pick on each call, so it also adds that pick's lines to a recorded log.
  std::vector<std::uint32_t> pickedFaces()
  {
    std::vector<std::uint32_t> faces;
    for (const auto& [face_count, tag] : pick())
      faces.push_back(face_count);
    return faces;
  }

  FaceSearchFilter filter;

private:
  std::shared_ptr<ov::camera::VideoFrame> frameAt(double up_time, double camera_yaw_deg)
  {
    // A new key inserts a null pointer, which is the sign to build the frame; through the
    // reference the new frame lands in the map. Faces with the same time and camera yaw then share
    // one frame.
    auto& frame = _frames[{up_time, camera_yaw_deg}];
    if (!frame) {
      auto image =
          std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(64, 48));
      // The chain gets a pure rotation, as the three translation values after the quaternion are
      // 0.
      const Quaternion c_q_w = aboutY(camera_yaw_deg);
      image->setImageTransformChain(ov::image::coords::ImageTransformChain(
          ov::image::coords::LensParameters(60.0, 60.0, 32.0, 24.0, 0.0, 0.0, 64, 48),
          ov::geom::Transform3DParameters(c_q_w.w(), c_q_w.x(), c_q_w.y(), c_q_w.z(), 0.0, 0.0,
                                          0.0)));
      frame = std::make_shared<ov::camera::VideoFrame>();
      frame->setUpTime(PreciseTimeValue(up_time));
      frame->setSourceImage(image);
    }
    return frame;
  }

  std::map<std::pair<double, double>, std::shared_ptr<ov::camera::VideoFrame>> _frames;
};

using Settings = FaceSearchFilter::Settings;

// Refusals are tried against settings that differ from the defaults, so that both a partly stored
// change and a fall back to the defaults would show.
TEST(FaceSearchFilterTest, SettingsAreCheckedInOrderAndKeptOnARefusal)
{
  FaceSearchFilter filter;
  EXPECT_EQ(filter.settings().target_pose, ov::vector::dVector4(1.0, 0.0, 0.0, 0.0));
  EXPECT_EQ(filter.settings().pitch_tolerance_deg, 30.0);
  EXPECT_EQ(filter.settings().yaw_tolerance_deg, 10.0);
  EXPECT_EQ(filter.settings().min_period_to_accept_target_pose, PreciseTimeValue(1.0));
  EXPECT_EQ(filter.settings().min_period_to_accept_non_target_pose, PreciseTimeValue(5.0));

  // The limits themselves are accepted.
  Settings edge;
  // Pitch sits on its upper limit and yaw on its lower one. The two periods are equal, which the
  // check of one against the other allows.
  edge.pitch_tolerance_deg = 90.0;
  edge.yaw_tolerance_deg = 0.0;
  edge.min_period_to_accept_target_pose = PreciseTimeValue(0.0);
  edge.min_period_to_accept_non_target_pose = PreciseTimeValue(0.0);
  filter.setSettings(edge);
  Settings kept;
  kept.pitch_tolerance_deg = 12.0;
  kept.min_period_to_accept_target_pose = PreciseTimeValue(2.0);
  kept.min_period_to_accept_non_target_pose = PreciseTimeValue(2.0);
  filter.setSettings(kept);

  // A change that spoils default settings, and the text of the check that must report it.
  struct Refusal
  {
    std::function<void(Settings&)> change;
    std::string expression;
  };
  // Each change is applied to defaults, so a non-target period of 0.5 s falls below the target
  // period of 1 s. NaN is caught by the lower bound, since NaN >= 0 is false.
  const std::vector<Refusal> refusals = {
      // Two failures at once report the first check.
      {[](Settings& s) {
         // The period check runs before the pitch check, so only its text is reported.
         s.min_period_to_accept_target_pose = PreciseTimeValue(-0.5);
         s.pitch_tolerance_deg = -1.0;
       },
       "settings.min_period_to_accept_target_pose >= 0"},
      {[](Settings& s) { s.min_period_to_accept_non_target_pose = PreciseTimeValue(0.5); },
       "settings.min_period_to_accept_non_target_pose >= "
       "settings.min_period_to_accept_target_pose"},
      {[](Settings& s) { s.pitch_tolerance_deg = -0.1; }, "settings.pitch_tolerance_deg >= 0"},
      {[](Settings& s) { s.pitch_tolerance_deg = std::nan(""); },
       "settings.pitch_tolerance_deg >= 0"},
      {[](Settings& s) { s.pitch_tolerance_deg = 90.5; }, "settings.pitch_tolerance_deg <= 90"},
      {[](Settings& s) { s.yaw_tolerance_deg = -3.0; }, "settings.yaw_tolerance_deg >= 0"},
      {[](Settings& s) { s.yaw_tolerance_deg = 91.0; }, "settings.yaw_tolerance_deg <= 90"},
  };
  for (const Refusal& refusal : refusals) {
    Settings s;
    refusal.change(s);
    EXPECT_EQ(preconditionOf([&] { filter.setSettings(s); }),
              preconditionFailed(refusal.expression));
    // The defaults are 30 degrees and 1 s, so these values can only come from the settings
    // accepted before the loop.
    EXPECT_EQ(filter.settings().pitch_tolerance_deg, 12.0);
    EXPECT_EQ(filter.settings().min_period_to_accept_target_pose, PreciseTimeValue(2.0));
  }

  // A target pose that is no unit rotation would fail every pick; it is refused up front.
  Settings tilted;
  // The x component adds 1e-14 to the squared norm, so the norm is off by about 5e-15, and that is
  // already refused.
  tilted.target_pose = ov::vector::dVector4(1.0, 1e-7, 0.0, 0.0);
  EXPECT_THROW(filter.setSettings(tilted), ov::debug::detail::CheckconditionException);
  EXPECT_EQ(filter.settings().target_pose, ov::vector::dVector4(1.0, 0.0, 0.0, 0.0));
  EXPECT_EQ(filter.settings().pitch_tolerance_deg, 12.0);
}

TEST(FaceSearchFilterTest, AFaceIsAcceptedOnlyAfterTheTargetPosePeriod)
{
  FilterRun run;
  // 20 degrees of pitch and 5 of yaw lie within the default 30 and 10, so only the time can hold
  // this face back.
  const Face face{1, 20.0, 5.0};
  for (double t : {0.0, 0.5, 0.9}) {
    run.update(t, {face});
    EXPECT_TRUE(run.pick().empty()) << t;
  }
  // The span from the first sighting at 0.0 is now exactly the period of 1 s, and the limit itself
  // counts.
  run.update(1.0, {face});
  EXPECT_EQ(run.pickedFaces(), (std::vector<std::uint32_t>{1}));
}

TEST(FaceSearchFilterTest, FacesOffTheTargetPoseComeOnlyAfterTheLongerPeriodAndLast)
{
  FilterRun run;
  for (int t = 0; t <= 5; ++t) {
    // Face 2 is the nearer, so it is tested first; its 12 degrees of yaw keep it out.
    run.update(t, {{1, 20.0, 5.0, 1.0}, {2, 0.0, 12.0, 0.6}});
    // Picking at each step leaves the stored history alone: the span of face 2 still grows from 0
    // to 5 s. The pick at 5 s is checked after the loop.
    if (t >= 1 && t < 5) {
      EXPECT_EQ(run.pickedFaces(), (std::vector<std::uint32_t>{1})) << t;
    }
  }
  // Face 2 has now been seen for 5 s. It follows face 1 although it is nearer, because faces
  // within the target pose go first.
  EXPECT_EQ(run.pickedFaces(), (std::vector<std::uint32_t>{1, 2}));
}

// The angles from the target are 6, 2 and 6 degrees. Face 2 leads although it is the farthest
// away, which shows that depth only settles ties.
TEST(FaceSearchFilterTest, TargetPoseFacesAreOrderedByAngleThenDepth)
{
  FilterRun run;
  for (double t : {0.0, 1.0})
    run.update(t, {{1, 0.0, 6.0, 0.8}, {2, 0.0, 2.0, 1.2}, {3, 0.0, -6.0, 1.0}});
  // Faces 1 and 3 are equally far from the target: the nearer comes first.
  EXPECT_EQ(run.pickedFaces(), (std::vector<std::uint32_t>{2, 1, 3}));
}

// The three sightings are 4, 1 and 1 degrees from the target and span the 1 s needed. One result
// stands for the whole face, and it need not be the newest.
TEST(FaceSearchFilterTest, TheResultClosestToTheTargetRepresentsItsFace)
{
  FilterRun run;
  // Tags 2 and 3 are equally close to the target; the older one wins.
  run.update(0.0, {{7, 0.0, 4.0, 1.0, 1}});
  run.update(0.5, {{7, 0.0, 1.0, 1.0, 2}});
  run.update(1.0, {{7, 0.0, -1.0, 1.0, 3}});
  EXPECT_EQ(run.pick(), (std::vector<std::pair<std::uint32_t, int>>{{7, 2}}));
}

TEST(FaceSearchFilterTest, APauseStartsANewSpanAndAnEmptyUpdateStillTrims)
{
  FilterRun run;
  run.update(0.0, {{1}});
  run.update(1.0, {{1}});
  EXPECT_EQ(run.pickedFaces(), (std::vector<std::uint32_t>{1}));
  // 6 s after the last sighting: both earlier entries are gone, the span is 0 again.
  run.update(7.0, {{1}});
  EXPECT_TRUE(run.pick().empty());
  // Only the sighting at 7.0 is left; those at 0.0 and 1.0 are 7 and 6 s old, beyond the 5 s that
  // are kept.
  EXPECT_EQ(run.filter.lastResults().size(), 1u);

  // Created after the updates above, so that it holds only the lines of the two empty updates.
  posekit::test::LogRecorder log(3);
  run.filter.update(PreciseTimeValue(12.0), {});
  EXPECT_FALSE(run.filter.hasNoResults()); // exactly 5 s old: kept
  // One microsecond more makes the sighting at 7.0 too old, and the queue runs empty.
  run.filter.update(PreciseTimeValue(12.000001), {});
  EXPECT_TRUE(run.filter.hasNoResults());
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"No face(s) remaining."}));
  EXPECT_EQ(preconditionOf([&] { run.filter.lastResults(); }),
            preconditionFailed("!_results_queue.empty()"));
}

// A single sighting spans 0 s, which meets a period of 0. Faces 5 and 6 break one tolerance each,
// and the longer period, still 5 s, keeps them out. Face 4 is turned by about 31 degrees in all,
// yet its pitch of 29.5 and yaw of 9.5 both pass.
TEST(FaceSearchFilterTest, WithNoTargetPosePeriodOneFrameWithinTheTolerancesIsEnough)
{
  FilterRun run;
  Settings s;
  s.min_period_to_accept_target_pose = PreciseTimeValue(0.0);
  run.filter.setSettings(s);
  run.update(3.0, {{4, -29.5, 9.5}, {5, 0.0, 10.5}, {6, 30.5, 0.0}});
  // Pitch and yaw are bounded each on its own: a face inside both is taken although its whole
  // turn from the target is larger than either of the others'.
  EXPECT_EQ(run.pickedFaces(), (std::vector<std::uint32_t>{4}));
}

TEST(FaceSearchFilterTest, HeadRotationsAreJudgedInCameraCoordinates)
{
  FilterRun run;
  // The camera is turned 30 degrees; a head turned back by as much faces it.
  Face facing{1, 0.0, -30.0};
  // Turns of 30 and -30 degrees about y cancel to the identity, the default target pose. Face 2
  // has the same head rotation under an unturned camera, so it stays 30 degrees off, beyond the 10
  // allowed.
  facing.camera_yaw_deg = 30.0;
  // Both faces have the same up time but get separate frames, because the camera yaw is part of
  // the key in frameAt.
  for (double t : {0.0, 1.0})
    run.update(t, {facing, {2, 0.0, -30.0}});
  EXPECT_EQ(run.pickedFaces(), (std::vector<std::uint32_t>{1}));
}

TEST(FaceSearchFilterTest, StoredAndReturnedResultsAreIndependentCopies)
{
  FilterRun run;
  const FaceSearcherResultPtr given = run.result(0.0, {1});
  run.filter.update(PreciseTimeValue(0.0), {given});
  run.update(1.0, {{1}});
  // Had update kept the caller's pointer, the picks below would show 5, 5, 5.
  given->headOutputData->setPos({5.0, 5.0, 5.0});

  FaceSearcherResults picked;
  run.filter.pickBestSuitableResults(picked);
  ASSERT_EQ(picked.size(), 1u);
  const FaceSearcherResultPtr& stored = run.filter.lastResults().front();
  EXPECT_NE(picked[0], stored);
  picked[0]->headOutputData->setPos({9.0, 9.0, 9.0});
  EXPECT_EQ(stored->headOutputData->pos(), (std::vector<double>{0.0, 0.0, 1.0}));

  // A second pick sees the same history as the first. It would return 9, 9, 9 if the first had
  // handed out the stored result itself.
  FaceSearcherResults again;
  run.filter.pickBestSuitableResults(again);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]->headOutputData->pos(), (std::vector<double>{0.0, 0.0, 1.0}));
}

TEST(FaceSearchFilterTest, IncompleteResultsAreRefusedBeforeAnythingIsStored)
{
  FilterRun run;
  // Has neither records nor a frame. It stands behind a complete result in the list, so an empty
  // filter afterwards proves that the whole list is checked before the first entry is stored.
  auto bare = std::make_shared<FaceSearcherResult>();
  EXPECT_EQ(preconditionOf([&] {
              run.filter.update(PreciseTimeValue(0.0), {run.result(0.0, {1}), bare});
            }),
            preconditionFailed("result && result->headOutputData && result->faceOutputData && "
                               "result->videoFrame"));
  EXPECT_TRUE(run.filter.hasNoResults());
}

TEST(FaceSearchFilterTest, DecisionsAreLoggedAtTheDebugLevel)
{
  FilterRun run;
  posekit::test::LogRecorder log(3);
  run.update(0.0, {{1, 20.0, 5.0}, {2, 0.0, 12.0, 0.5}});
  // The first sighting is exactly 5 s old and so still kept, which gives both faces a span that
  // meets both periods at once.
  run.update(5.0, {{1, 20.0, 5.0}, {2, 0.0, 12.0, 0.5}});
  EXPECT_EQ(run.pickedFaces(), (std::vector<std::uint32_t>{1, 2}));
  // The updates write the first four lines, the single pick the rest. The 2 results within the
  // constraints are both of face 1, as face 2 is at 12 degrees of yaw. The later count is 1
  // because face 1, already selected, is left out of it.
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{
                "Storing new result for face_counts: 1,2",
                "Storing new result for face_counts: 1,2",
                "There are now 2 results for face_count 1",
                "There are now 2 results for face_count 2",
                "2 face(s) have been continuously detected for longer than 1 secs",
                "2 results from those faces are within to target pose constraints.",
                "OK. Selecting face closest to camera, within target pose: 20 pitch, 5 yaw c_z "
                "[0, 0, 1]",
                "1 face(s) have been detected for longer than 5 secs",
                "OK. Selecting face with pose closest to target pose.",
            }));
  for (const auto& entry : log.entries())
    EXPECT_EQ(entry.level, 3);

  // One sighting spans 0 s and meets neither period, so this pick takes the branch that finds
  // nothing in both of its stages.
  FilterRun none;
  posekit::test::LogRecorder empty_log(3);
  none.update(0.0, {{1}});
  EXPECT_TRUE(none.pick().empty());
  EXPECT_EQ(empty_log.texts(),
            (std::vector<std::string>{
                "Storing new result for face_counts: 1",
                "There are now 1 results for face_count 1",
                "0 face(s) have been continuously detected for longer than 1 secs",
                "0 results from those faces are within to target pose constraints.",
                "No face found within target pose criteria.",
                "No face found that has been continuously detected for longer than 5 secs",
            }));
}

} // namespace face_search_filter_test
