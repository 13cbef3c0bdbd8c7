// The face search of auto-initialisation and its worker, with a face searcher
// that knows where the head is.

#include "posekit/headtracker/AutoInit.h"
#include "posekit/headtracker/AutoInitThread.h"

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/facesearchv2/FaceSearcherV2.h"
#include "posekit/headmodel/AutoInitSettings.h"
#include "posekit/headmodel/tests/HeadTrackerTestSupport.h"
#include "posekit/headtracker/tests/HeadTrackerTesting.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/videopipe/OverlayCross.h"
#include "posekit/videopipe/OverlayData.h"
#include "posekit/videopipe/OverlayPolygon.h"
#include "posekit/videopipe/OverlayText.h"

#include <gtest/gtest.h>

#include <QtGui/QColor>

#include <array>
#include <cmath>

namespace auto_init_test {

using namespace headtracker_testing;
using HeadTrackerPack::AutoInit;
using HeadTrackerPack::AutoInitSettings;
using HeadTrackerPack::AutoInitThread;
using State = HeadTrackerPack::RequestWorkerThread::State;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::fVector2;

// ---- The searcher's settings -----------------------------------------------------

struct SearchRig
{
  // The second argument of 100 keeps the face hidden for the first 100 frames, so search() finds
  // nothing in the tests built on this rig. They look at what reaches the searcher, which the rig
  // shares with auto_init and can therefore question after a search.
  SearchRig() : auto_init(kUninstalledSet), searcher(steadyHeadSearcher(headAt(0, 0, 0.75), 100))
  {
    auto_init.setFaceSearcher(searcher);
  }
  // Runs one search on a new frame, numbered from 1, and drops the face result. Settings are
  // handed over inside search(), so a change reaches the searcher with this call and not at the
  // moment it is set.
  bool search()
  {
    std::shared_ptr<ov::facesearch::FaceSearcherResult> face;
    return auto_init.search(greyFrame(++frame), face, nullptr);
  }
  AutoInitSettings& settings() { return *auto_init.settings(); }

  AutoInit auto_init;
  std::shared_ptr<GroundTruthFaceSearcher> searcher;
  std::uint32_t frame = 0;
};

// constraintsSet() counts the hand-overs: one for the first search, none for the second, one for
// the changed yaw and one for the new settings object, which makes 3 over four searches.
TEST(AutoInit, AppliesItsSettingsOnTheFirstSearchAndThenOnlyAfterAChange)
{
  SearchRig rig;
  // Settings start out flagged as changed, which is what makes the first search apply them. That
  // search lowers the flag, so the second one leaves the count at 1.
  EXPECT_TRUE(rig.settings().settingsChanged());
  EXPECT_EQ(rig.settings().irCoefficients().value(), QString::fromLatin1(kUninstalledSet));
  EXPECT_EQ(rig.settings().visCoefficients().value(), QString::fromLatin1(kUninstalledSet));
  EXPECT_FALSE(rig.search());
  EXPECT_EQ(rig.searcher->constraintsSet(), 1);
  EXPECT_FALSE(rig.settings().settingsChanged());
  rig.search();
  EXPECT_EQ(rig.searcher->constraintsSet(), 1);

  rig.settings().targetYaw().set(5.0f);
  rig.search();
  EXPECT_EQ(rig.searcher->constraintsSet(), 2);

  // New settings handed over are applied at the next search (their sets are
  // those of the searcher, which therefore stays).
  auto fresh = std::make_shared<AutoInitSettings>();
  // The name has to match the set already in use. Another name would make search() replace the
  // searcher, and the counters read below would stand still.
  fresh->visCoefficients().set(QString::fromLatin1(kUninstalledSet));
  rig.auto_init.setSettings(fresh);
  rig.search();
  EXPECT_EQ(rig.auto_init.faceSearcher(), rig.searcher);
  EXPECT_EQ(rig.searcher->constraintsSet(), 3);
  EXPECT_EQ(rig.searcher->trackedFrames(), 4);
}

// (w, x, y, z) products, written out.
using Quaternion = std::array<double, 4>;
// Hamilton product. The order of the factors matters: x times y gives +z, y times x gives -z.
Quaternion multiply(const Quaternion& a, const Quaternion& b)
{
  return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
          a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
          a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
          a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}
// Unit quaternion for a turn about axis 0, 1 or 2 (x, y, z). Dividing by 360 instead of 180 gives
// half the angle in radians: 20 degrees about axis 0 become 10 degrees, so w is 0.9848 and x is
// 0.1736.
Quaternion about(int axis, double degrees)
{
  const double half = degrees * M_PI / 360.0;
  Quaternion q{std::cos(half), 0.0, 0.0, 0.0};
  q[1 + axis] = std::sin(half);
  return q;
}

// The two ends of a range, the two periods, the two tolerances and the two frame counts differ
// from each other, so a swapped pair would show. Values such as 0.5 and 1.25 are exact in float
// and double alike, which allows EXPECT_EQ.
TEST(AutoInit, HandsEverySettingToTheSearcher)
{
  SearchRig rig;
  AutoInitSettings& s = rig.settings();
  s.zRange().lower().set(0.5f);
  s.zRange().upper().set(1.25f);
  s.pitchRange().lower().set(-20.0f);
  s.pitchRange().upper().set(25.0f);
  s.yawRange().lower().set(-35.0f);
  s.yawRange().upper().set(40.0f);
  s.rollRange().lower().set(-15.0f);
  s.rollRange().upper().set(10.0f);
  s.targetRoll().set(10.0f);
  s.targetPitch().set(20.0f);
  s.targetYaw().set(-15.0f);
  s.minPeriodTargetPose().set(0.5f);
  s.minPeriodNonTargetPose().set(1.25f);
  s.pitchTolerance().set(12.0f);
  s.yawTolerance().set(7.0f);
  s.detectGlasses().set(true);
  s.searchForLips().set(true);
  s.searchForEyebrows().set(false);
  s.motionDetection().set(false);
  s.maxFilterFrames().set(8);
  s.minFilterFrames().set(3);
  s.strict().set(true);
  rig.search();

  const ov::facesearch::FaceSearcherConstraints c = rig.searcher->constraints();
  const struct
  {
    const char* name;
    std::optional<ov::facesearch::dRange> range;
    double min, max;
  } ranges[] = {{"z", c.c_z, 0.5, 1.25},
                {"pitch", c.c_pitch_deg, -20, 25},
                {"yaw", c.c_yaw_deg, -35, 40},
                {"roll", c.c_roll_deg, -15, 10}};
  for (const auto& r : ranges) {
    // An empty optional ends the test here, before it is dereferenced.
    ASSERT_TRUE(r.range) << r.name;
    EXPECT_EQ(r.range->min, r.min) << r.name;
    EXPECT_EQ(r.range->max, r.max) << r.name;
  }
  ASSERT_TRUE(c.target_pose);
  // Roll about z times pitch about x times yaw about y; acting on a vector, the yaw comes first.
  // Another order gives another quaternion. Components are compared with their signs, so the
  // negated quaternion would fail although it is the same rotation.
  const Quaternion expected = multiply(multiply(about(2, 10.0), about(0, 20.0)), about(1, -15.0));
  const double got[] = {c.target_pose->w(), c.target_pose->x(), c.target_pose->y(), c.target_pose->z()};
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(got[i], expected[i], 1e-6) << i; // the angles are floats
  EXPECT_EQ(c.min_period_to_accept_target_pose->toSeconds(), 0.5);
  EXPECT_EQ(c.min_period_to_accept_non_target_pose->toSeconds(), 1.25);
  EXPECT_EQ(c.target_pose_pitch_tolerance_deg, 12.0);
  EXPECT_EQ(c.target_pose_yaw_tolerance_deg, 7.0);

  const ov::facesearch::FaceSearcherResultOptions o = rig.searcher->resultOptions();
  EXPECT_TRUE(o.detect_glasses);
  EXPECT_TRUE(o.define_lip_points);
  EXPECT_FALSE(o.define_eyebrow_points);
  EXPECT_EQ(o.max_faces, 1u);

  const ov::facesearch::FaceSearcherHints h = rig.searcher->hints();
  EXPECT_EQ(h.num_faces_hint, 1u);
  EXPECT_EQ(h.infrared_light_hint, false);

  const auto& v2 = rig.searcher->v2Settings();
  EXPECT_EQ(rig.searcher->algorithmSettingsSet(), 1);
  EXPECT_FALSE(v2.search_update_motion_detection);
  EXPECT_EQ(v2.number_of_frames_temporal_filtering, 8);
  EXPECT_EQ(v2.min_number_of_used_frames_temporal_filtering, 3);
  EXPECT_TRUE(v2.strict);
  // The expected 1.25 s is the period set for a non-target pose, not the 0.5 s of the target pose.
  EXPECT_EQ(v2.max_temporal_filtering_period.toSeconds(), 1.25);
}

// Both kinds of light start with the same set name. Turning on infrared then changes the hint but
// keeps the searcher; it is replaced once the set for the current light has a different name.
TEST(AutoInit, InfraredLightSwitchesTheCoefficientSetOnlyWhenItDiffers)
{
  SearchRig rig;
  rig.search();
  rig.settings().infraredLight().set(true);
  {
    // This capture ends with its block, so the later search is checked against a log of its own.
    testing_support::LogCapture log;
    rig.search();
    EXPECT_FALSE(log.contains("Changing FaceSearcher coefficient set"));
  }
  EXPECT_EQ(rig.auto_init.faceSearcher(), rig.searcher);
  EXPECT_EQ(rig.searcher->hints().infrared_light_hint, true);
  EXPECT_EQ(rig.searcher->constraintsSet(), 2);

  rig.settings().irCoefficients().set(QString::fromLatin1(kOtherUninstalledSet));
  rig.settings().zRange().lower().set(0.5f);
  testing_support::LogCapture log;
  rig.search();
  EXPECT_TRUE(log.contains(std::string("Changing FaceSearcher coefficient set to: ") + kOtherUninstalledSet));
  EXPECT_EQ(rig.auto_init.coefficientSet(), ov::string::String(kOtherUninstalledSet));
  // The scripted searcher has given way to a real FaceSearcherV2. The raw pointer owns nothing;
  // auto_init keeps the object alive.
  const auto* replacement =
      dynamic_cast<const ov::facesearchv2::FaceSearcherV2*>(rig.auto_init.faceSearcher().get());
  ASSERT_NE(replacement, nullptr);
  // The new searcher has the settings; the old one was left as it was.
  EXPECT_EQ(replacement->constraints().c_z->min, 0.5);
  EXPECT_EQ(replacement->hints().infrared_light_hint, true);
  EXPECT_EQ(replacement->resultOptions().max_faces, 1u);
  EXPECT_EQ(rig.searcher->constraintsSet(), 2);
}

// ---- The worker ------------------------------------------------------------------

struct WorkerRig
{
  // Members are initialised in the order of their declaration, not of this list, so head must stay
  // declared above searcher, which is built from it.
  explicit WorkerRig(int frames_without_face = 0)
      : thread(Thread::NORMAL, kUninstalledSet), searcher(steadyHeadSearcher(head, frames_without_face))
  {
    // The searcher is put in under the worker's mutex, which stays locked to the end of the
    // constructor. The tests start the thread later.
    ov::thread::Lock lock(&thread.mutex());
    thread.autoInit().setFaceSearcher(searcher);
  }
  // Sends one new frame and blocks until the worker is done with it, so the state, face and
  // overlay read afterwards belong to this request. The thread must have been started, since the
  // worker does the search.
  State search()
  {
    thread.requestSearch(greyFrame(++frame));
    EXPECT_TRUE(thread.waitWhileInProgress());
    return thread.state();
  }

  // Off centre in x and y, so a drawing that ignored the head's position would miss the expected
  // points.
  const ov::projgeom::dEuclidean3D head = headAt(0.02, -0.01, 0.75);
  AutoInitThread thread;
  std::shared_ptr<GroundTruthFaceSearcher> searcher;
  std::uint32_t frame = 0;
};

TEST(AutoInitThread, IsNamedAndStartsReady)
{
  WorkerRig rig;
  EXPECT_EQ(rig.thread.name(), "AutoInitThread");
  EXPECT_EQ(rig.thread.stateParameter().name(), "AutoInit State");
  EXPECT_EQ(rig.thread.state(), State::READY);
}

TEST(AutoInitThread, AFoundFaceSucceedsWithItsDrawing)
{
  WorkerRig rig;
  ASSERT_TRUE(rig.thread.start());
  ASSERT_EQ(rig.search(), State::SUCCESS);
  const auto face = rig.thread.face();
  ASSERT_TRUE(face);
  EXPECT_EQ(face->headOutputData->pos()[2], 0.75);

  const ov::image::coords::ImageTransformChain chain = headmodel_test::syntheticViewChain();
  // Takes a point in head coordinates through the head pose into the world and on into the view.
  // It goes to float last, because the overlay stores float points.
  const auto at = [&](const dVector3& h) {
    const dVector2 l = chain.l_from_w(rig.head.transformPoint(h));
    return fVector2(static_cast<float>(l.x()), static_cast<float>(l.y()));
  };
  const videoLib::OverlayData overlay = rig.thread.overlay();
  // Three fixed objects come first: head cross, outline, text. The cross of landmark i follows at
  // index 3 + i.
  ASSERT_EQ(overlay.size(), 3u + faceLandmarks().size());
  for (std::size_t i = 0; i < overlay.size(); ++i) {
    EXPECT_EQ(overlay.objectAt(i)->colour(), QColor(255, 255, 0)) << i;
    EXPECT_EQ(overlay.objectAt(i)->width(), 1.0f) << i;
  }

  const auto* head = dynamic_cast<const videoLib::OverlayCross*>(overlay.objectAt(0));
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->centre(), at(dVector3(0, 0, 0)));
  EXPECT_EQ(head->halfSize(), 5.0f);

  const auto* outline = dynamic_cast<const videoLib::OverlayPolygon*>(overlay.objectAt(1));
  ASSERT_NE(outline, nullptr);
  EXPECT_TRUE(outline->closed());
  EXPECT_FALSE(outline->filled());
  // A rectangle 0.1 wide and 0.15 high in the head's z = 0 plane. Comparing the vectors also fixes
  // the order of the corners, and the text is placed relative to the first one.
  const std::vector<fVector2> corners = {at({0.05, 0.05, 0}), at({-0.05, 0.05, 0}), at({-0.05, -0.1, 0}),
                                         at({0.05, -0.1, 0})};
  EXPECT_EQ(outline->points(), corners);

  const auto* text = dynamic_cast<const videoLib::OverlayText*>(overlay.objectAt(2));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "z = 0.750000");
  EXPECT_EQ(text->style().position, fVector2(corners[0].x(), corners[0].y() + 15.0f));

  for (std::size_t i = 0; i < faceLandmarks().size(); ++i) {
    const auto* cross = dynamic_cast<const videoLib::OverlayCross*>(overlay.objectAt(3 + i));
    ASSERT_NE(cross, nullptr) << i;
    EXPECT_EQ(cross->halfSize(), 1.5f);
    const fVector2 expected = at(faceLandmarks()[i]);
    EXPECT_NEAR(cross->centre().x(), expected.x(), 1e-3) << i;
    EXPECT_NEAR(cross->centre().y(), expected.y(), 1e-3) << i;
  }
}

// With two faceless frames, requests 1 and 2 fail and request 3 succeeds. That works because a
// failed search does not clear the searcher; a clear would start the count of faceless frames
// again.
TEST(AutoInitThread, NoFaceFailsSilentlyAndTheNextRequestGoesOnWithTheHistory)
{
  WorkerRig rig(2);
  ASSERT_TRUE(rig.thread.start());
  {
    testing_support::LogCapture log;
    EXPECT_EQ(rig.search(), State::FAIL);
    // The streamed front() is evaluated only when the expectation fails, and then there is a line
    // to show.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
  }
  // A failed search still leaves an output, with no face and an empty overlay, so asking for them
  // is allowed here, unlike before the first search.
  EXPECT_FALSE(rig.thread.face());
  EXPECT_EQ(rig.thread.overlay().size(), 0u);
  EXPECT_EQ(rig.search(), State::FAIL);
  // The third frame since the searcher was last cleared shows the face.
  EXPECT_EQ(rig.search(), State::SUCCESS);
  EXPECT_EQ(rig.searcher->clears(), 0);
  EXPECT_EQ(rig.searcher->trackedFrames(), 3);
}

TEST(AutoInitThread, ResetClearsTheSearcherAndTheOutput)
{
  WorkerRig rig;
  // The plus sign turns each lambda into a plain function pointer. Without it the two have
  // different types and the list has no common element type.
  for (auto* call : {+[](AutoInitThread& t) { (void)t.face(); }, +[](AutoInitThread& t) { (void)t.overlay(); }}) {
    const auto fatal = headtracking_test::fatalOf([&] { call(rig.thread); });
    EXPECT_TRUE(fatal.thrown);
    EXPECT_EQ(fatal.message, "Precondition failure: _output");
  }
  ASSERT_TRUE(rig.thread.start());
  ASSERT_EQ(rig.search(), State::SUCCESS);
  // Besides clearing the searcher once, reset() takes the output away, so face() is a precondition
  // failure again, as it was before the first search.
  rig.thread.reset();
  EXPECT_EQ(rig.thread.state(), State::READY);
  EXPECT_EQ(rig.searcher->clears(), 1);
  EXPECT_TRUE(headtracking_test::fatalOf([&] { (void)rig.thread.face(); }).thrown);
}

TEST(AutoInitThread, AThrowingSearcherFailsTheRequestAndTheNextOneRuns)
{
  WorkerRig rig;
  ASSERT_TRUE(rig.thread.start());
  // The exception is caught on the worker's side and becomes a log entry and FAIL. The thread
  // lives on, and as the searcher throws just once, the next request succeeds.
  rig.searcher->throwOnce();
  {
    testing_support::LogCapture log;
    EXPECT_EQ(rig.search(), State::FAIL);
    EXPECT_TRUE(log.contains("told to throw"));
  }
  EXPECT_EQ(rig.search(), State::SUCCESS);
  EXPECT_TRUE(rig.thread.face());
}

} // namespace auto_init_test
