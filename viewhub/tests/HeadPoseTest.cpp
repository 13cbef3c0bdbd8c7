// The per-pose step against the display controller stand-in: which poses are
// accepted, what is stored, and what every refresh carries.

#include "viewhub/CVXManifoldsEntry.h"

#include "vxcontrolic.h"
#include "vxcontrolic_test.h"

#include "posekit/foundation/tests/TestDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace viewhub {
namespace {

// Positions are in metres. The first two rotations are small, different and fixed, so that rz
// alone can take a pose out of the rotation limit. A confidence of 0 means no head.
HeadPoseSample poseAt(float x, float y, float z, float rz = 0, float confidence = 1)
{
  HeadPoseSample p;
  p.position[0] = x;
  p.position[1] = y;
  p.position[2] = z;
  p.rotation[0] = 0.01f;
  p.rotation[1] = -0.02f;
  p.rotation[2] = rz;
  p.confidence = confidence;
  return p;
}

// A server object whose constants come from the stand-in, configured by the
// test's own file (none: the defaults).
class HeadPose : public ::testing::Test
{
protected:
  HeadPose() : _home("viewhub_pose_")
  {
    ::setenv("XDG_CONFIG_HOME", _home.dir().c_str(), 1);
    std::filesystem::create_directories(_home.dir() / "Vantex");
    VXTestReset();
  }
  ~HeadPose() override { VXTestReset(); }

  /// Starts the controller with the configuration text and hands its
  /// constants to the object, as the start does.
  void start(const std::string& config = {})
  {
    // Has to come before VXICInit, which reads it.
    _home.write("Vantex/vxcontrolic.conf", config);
    VXICInit();
    DisplayConstants k;
    k.f = VXGetF();
    k.a = VXGetA();
    k.cot = VXGetCot();
    k.t0 = VXGetT0();
    // The controller's own offsets go in as the last ones sent, so a lost refresh before any
    // accepted pose repeats them.
    entry.setDisplayConstants(k, DisplayOffsets{VXGetXoff(), VXGetPitch()});
    entry.setXoffAdd(VXGetXoffAdd());
    // Tests count refreshes from zero. The object has its own copies of the constants by now.
    VXTestReset();
  }

  // Through the callback, as the tracking library calls it.
  void feed(const HeadPoseSample& pose)
  {
    ovEngineHeadPoseData data{};
    data.head_pos = {pose.position[0], pose.position[1], pose.position[2]};
    data.head_rot = {pose.rotation[0], pose.rotation[1], pose.rotation[2]};
    // Unlike the head positions used here, so a callback that read the eyeball instead would fail
    // the checks.
    data.left_eyeball_pos = {0.5f, 0.5f, 0.5f};
    data.confidence = pose.confidence;
    // The assignment makes the compiler check the signature. The entry travels as the user
    // pointer, and the refresh has been recorded when the call returns.
    ovHTHeadPoseCallback callback = &CVXManifoldsEntry::onHeadPose;
    callback(&entry, data, ovCameraVideoFrame{});
  }

  std::vector<VXRefreshRecord> refreshes() const
  {
    std::vector<VXRefreshRecord> records(VXIC_TEST_REFRESH_CAPACITY);
    records.resize(VXTestRefreshRecords(records.data(), records.size()));
    return records;
  }

  // With no refresh recorded, the failure is noted and an empty record returned, so that back() is
  // never called on an empty vector.
  VXRefreshRecord lastRefresh() const
  {
    const auto records = refreshes();
    EXPECT_FALSE(records.empty());
    return records.empty() ? VXRefreshRecord{} : records.back();
  }

  ov::test::TestDirectory _home;
  CVXManifoldsEntry entry;
};

TEST_F(HeadPose, StartsLostWithTheFixedPointOn)
{
  // Without start, so these are the values of a newly built object.
  EXPECT_TRUE(entry.lost());
  EXPECT_TRUE(entry.fixedPoint());
  EXPECT_FALSE(entry.eco());
  EXPECT_EQ(entry.xoffAdd(), 0.0f);
  EXPECT_EQ(entry.lastRefreshResult(), 0);
  EXPECT_FALSE(entry.shutdownStarted());
  const StoredHead head = entry.storedHead();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(head.position[i], 0.0f);
    EXPECT_EQ(head.rotation[i], 0.0f);
  }
}

// Fixed point off, so a rejected pose shows as a lost refresh.
TEST_F(HeadPose, AcceptanceWindowIsWiderWhileTracked)
{
  struct Case
  {
    const char* what;
    bool lostBefore;
    float x, z, rz, confidence;
    bool accepted;
  };
  // While lost, z must lie within 0.42 to 0.9675 m; while tracked, 0.38 to 1.0325 m. The limits
  // for rotation and X/Z widen in the same way. A head at 1 m is therefore kept when already
  // tracked but not picked up when lost. Zero confidence rejects a pose wherever it is.
  const Case cases[] = {
      {"no head while tracked", false, 0.0f, 0.6f, 0.0f, 0.0f, false},
      {"no head while lost", true, 0.0f, 0.6f, 0.0f, 0.0f, false},
      {"no head on the edge", false, 0.0f, 0.38f, 0.0f, 0.0f, false},
      {"near bound while tracked", false, 0.0f, 0.38f, 0.0f, 1.0f, true},
      {"short of the near bound while tracked", false, 0.0f, 0.3799f, 0.0f, 1.0f, false},
      {"near bound while lost", true, 0.0f, 0.42f, 0.0f, 1.0f, true},
      {"short of the near bound while lost", true, 0.0f, 0.4199f, 0.0f, 1.0f, false},
      {"tracked near bound while lost", true, 0.0f, 0.38f, 0.0f, 1.0f, false},
      {"1 m while lost", true, 0.0f, 1.0f, 0.0f, 1.0f, false},
      {"far bound while lost", true, 0.0f, 0.9675f, 0.0f, 1.0f, true},
      {"1 m while tracked", false, 0.0f, 1.0f, 0.0f, 1.0f, true},
      {"far bound while tracked", false, 0.0f, 1.0325f, 0.0f, 1.0f, true},
      {"beyond the far bound while tracked", false, 0.0f, 1.0326f, 0.0f, 1.0f, false},
      {"rotation 0.40 while tracked", false, 0.0f, 0.6f, 0.40f, 1.0f, true},
      {"rotation 0.40 while lost", true, 0.0f, 0.6f, 0.40f, 1.0f, false},
      {"rotation -0.45 while tracked", false, 0.0f, 0.6f, -0.45f, 1.0f, true},
      {"rotation -0.4501 while tracked", false, 0.0f, 0.6f, -0.4501f, 1.0f, false},
      {"rotation 0.35 while lost", true, 0.0f, 0.6f, 0.35f, 1.0f, true},
      {"X/Z 0.3875 while tracked", false, 0.3875f, 1.0f, 0.0f, 1.0f, true},
      {"X/Z -0.3875 while tracked", false, -0.3875f, 1.0f, 0.0f, 1.0f, true},
      {"X/Z 0.388 while tracked", false, 0.388f, 1.0f, 0.0f, 1.0f, false},
      // The quotient is rounded to float first: 0.3875 rounds down to
      // 0.38749999, inside, and 0.3725 up to 0.37250000238, outside.
      {"X/Z 0.3725 while lost", true, 0.298f, 0.8f, 0.0f, 1.0f, false},
      {"X/Z 0.372375 while lost", true, 0.2979f, 0.8f, 0.0f, 1.0f, true},
      {"X/Z 0.3875 while lost", true, 0.31f, 0.8f, 0.0f, 1.0f, false},
      {"X/Z 0.37375 while lost", true, 0.299f, 0.8f, 0.0f, 1.0f, false},
  };
  start();
  entry.setFixedPoint(false);
  for (const Case& c : cases) {
    // Set for each case, because the case before left its own outcome in this state and the state
    // chooses the window.
    entry.setLost(c.lostBefore);
    VXTestReset();
    feed(poseAt(c.x, 0.0f, c.z, c.rz, c.confidence));
    const auto records = refreshes();
    // A rejected pose sends one refresh too, marked lost.
    ASSERT_EQ(records.size(), 1u) << c.what;
    EXPECT_EQ(records[0].lost, !c.accepted) << c.what;
    EXPECT_EQ(entry.lost(), !c.accepted) << c.what;
    if (c.accepted) {
      // Exact comparison works, as the stored value is the same float product, metres times 1000.
      EXPECT_EQ(entry.storedHead().position[2], c.z * 1000.0f) << c.what;
    }
  }
}

TEST_F(HeadPose, OffsetsFollowTheDisplayFormulas)
{
  // Worked out by hand in double: pitch = (z + F) T0 / z,
  // xoff = 3 F (y COT + x) / ((F - z) A) + xoffadd.
  struct Case
  {
    float x, y, z, cot, xoffadd;
    double pitch, xoff;
  };
  // With F = 3000, A = 10 and T0 = 0.1, the second row gives y COT = 50 * 0.25 = 12.5, so xoff =
  // 9000 * 112.5 / 24000 = 42.1875. With x and y both 0 the fraction vanishes and xoff is xoffadd.
  const Case cases[] = {
      {100, 50, 600, 0, 0, 3600 * 0.1 / 600, 3 * 3000.0 * 100 / (2400 * 10)},
      {100, 50, 600, 0.25f, 0, 0.6, 3 * 3000.0 * 112.5 / (2400 * 10)},
      {-200, 0, 500, 0, 1.5f, 3500 * 0.1 / 500, 3 * 3000.0 * -200 / (2500 * 10) + 1.5},
      {0, 0, 600, 0, -2, 0.6, -2},
      {300, -40, 1000, 0.5f, 0, 0.4, 3 * 3000.0 * 280 / (2000 * 10)},
  };
  for (const Case& c : cases) {
    DisplayConstants k{3000, 10, c.cot, 0.1f};
    const DisplayOffsets o = computeDisplayOffsets(c.x, c.y, c.z, k, c.xoffadd);
    // The relative part suits large values, and the small absolute part keeps expectations near
    // zero from demanding equality.
    EXPECT_NEAR(o.pitch, c.pitch, 1e-6 * std::fabs(c.pitch) + 1e-7) << c.x << " " << c.z;
    EXPECT_NEAR(o.xoff, c.xoff, 1e-5 * std::fabs(c.xoff) + 1e-6) << c.x << " " << c.z;
  }
  // The pose path sends them for an accepted pose, from millimetres.
  start("Cot=0.25\nXoffAdd=0.75\n");
  feed(poseAt(0.1f, 0.05f, 0.6f));
  const VXRefreshRecord r = lastRefresh();
  // Uses the same float products as the pose path, so the offsets below can be compared exactly.
  const DisplayOffsets o = computeDisplayOffsets(0.1f * 1000, 0.05f * 1000, 0.6f * 1000,
                                                 entry.displayConstants(), 0.75f);
  EXPECT_FALSE(r.lost);
  EXPECT_EQ(r.xoff, o.xoff);
  EXPECT_EQ(r.pitch, o.pitch);
  // 42.1875 + 0.75 = 42.9375. The file sets neither F nor A, so this also relies on the defaults
  // 3000 and 10.
  EXPECT_NEAR(r.xoff, 3 * 3000.0 * 112.5 / (2400 * 10) + 0.75, 1e-4);
}

TEST_F(HeadPose, FixedPointRefreshesARejectedPoseAsTracked)
{
  // The 9s differ from the fixed point's offsets, so repeating the initial offsets would show.
  start("XoffAdd=1.25\nXoff=9\nPitch=9\n");
  feed(poseAt(0.1f, 0.02f, 0.7f, 0.1f));
  const StoredHead accepted = entry.storedHead();
  // Each pose fails for a different reason: no confidence, too far at 2 m, and rotated too much at
  // 1.0.
  for (const HeadPoseSample& bad :
       {poseAt(0, 0, 0.6f, 0, 0), poseAt(0, 0, 2.0f), poseAt(0, 0, 0.6f, 1.0f)}) {
    VXTestReset();
    feed(bad);
    const VXRefreshRecord r = lastRefresh();
    EXPECT_FALSE(r.lost);
    // The object counts as tracked after a rejected pose, so the next pose is judged by the wider
    // window.
    EXPECT_FALSE(entry.lost());
    EXPECT_EQ(r.xoff, 1.25f) << "xoff is xoffadd at the fixed point";
    // The fixed point is x = y = 0 at 600 mm, and (600 + 3000) * 0.1 / 600 = 0.6.
    EXPECT_FLOAT_EQ(r.pitch, 3600 * 0.1f / 600);
    const StoredHead head = entry.storedHead();
    EXPECT_EQ(head.position[0], 0.0f);
    EXPECT_EQ(head.position[1], 0.0f);
    EXPECT_EQ(head.position[2], 600.0f);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(head.rotation[i], accepted.rotation[i]) << "the rotation stays the last accepted";
  }
}

TEST_F(HeadPose, WithoutFixedPointRejectedPosesRepeatTheLastOffsets)
{
  start("Xoff=2.5\nPitch=0.75\n");
  entry.setFixedPoint(false);
  // Before any accepted pose: the controller's own initial offsets.
  for (int i = 0; i < 3; ++i)
    feed(poseAt(0, 0, 0.6f, 0, 0));
  // The three rejections left the object lost, so this pose has to fit the narrower window, and it
  // does: z 0.65, X/Z about 0.077, rotation 0.2.
  feed(poseAt(0.05f, 0.01f, 0.65f, 0.2f));
  const StoredHead accepted = entry.storedHead();
  const DisplayOffsets sent = entry.lastOffsets();
  for (int i = 0; i < 3; ++i)
    feed(poseAt(0.9f, 0.5f, 3.0f, 1.0f)); // far out, in metres
  const auto records = refreshes();
  // Three rejected, one accepted, three rejected.
  ASSERT_EQ(records.size(), 7u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(records[i].lost);
    EXPECT_EQ(records[i].xoff, 2.5f);
    EXPECT_EQ(records[i].pitch, 0.75f);
  }
  EXPECT_FALSE(records[3].lost);
  for (int i = 4; i < 7; ++i) {
    EXPECT_TRUE(records[i].lost);
    EXPECT_EQ(records[i].xoff, sent.xoff);
    EXPECT_EQ(records[i].pitch, sent.pitch);
  }
  // The stored head stays the accepted one, in millimetres.
  const StoredHead head = entry.storedHead();
  EXPECT_EQ(head.position[0], 0.05f * 1000);
  EXPECT_EQ(head.position[1], 0.01f * 1000);
  EXPECT_EQ(head.position[2], 0.65f * 1000);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(head.position[i], accepted.position[i]);
    EXPECT_EQ(head.rotation[i], accepted.rotation[i]);
  }
  EXPECT_EQ(head.rotation[2], 0.2f);
}

// Offsets that are not finite never reach the optics: the refresh repeats the
// last finite ones, lost.
TEST_F(HeadPose, UnusableConstantsNeverSendNonFiniteOffsets)
{
  struct Case
  {
    const char* config;
    bool fixedPoint;
    float z;
  };
  // xoff divides by (F - z) A. A = 0 makes that zero at any distance, and F = 600 does so at z =
  // 600 mm. At the fixed point x and y are 0 as well, so the last case is 0 / 0, which is NaN.
  const Case cases[] = {
      {"A=0\nXoff=1\nPitch=2\n", false, 0.6f},
      {"A=0\nXoff=1\nPitch=2\n", true, 0.6f},
      {"F=600\nXoff=1\nPitch=2\n", false, 0.6f},
      {"F=600\nXoff=1\nPitch=2\n", true, 2.0f}, // rejected: the fixed point at 600 mm
  };
  for (const Case& c : cases) {
    start(c.config);
    entry.setFixedPoint(c.fixedPoint);
    // Starts as tracked, so the lost state checked below must come from this pose.
    entry.setLost(false);
    feed(poseAt(0.02f, 0.01f, c.z));
    const VXRefreshRecord r = lastRefresh();
    EXPECT_TRUE(std::isfinite(r.xoff) && std::isfinite(r.pitch)) << c.config;
    EXPECT_EQ(r.xoff, 1.0f) << c.config;
    EXPECT_EQ(r.pitch, 2.0f) << c.config;
    EXPECT_TRUE(r.lost) << c.config;
    EXPECT_TRUE(entry.lost()) << c.config;
  }
  // Once the constants are usable again, a pose is sent as usual.
  start("F=600\nXoff=1\nPitch=2\n");
  // At 500 mm F - z is 100, so the division works with the same F. The object is lost here, and
  // 0.5 m is inside the narrower window.
  feed(poseAt(0, 0, 0.5f));
  EXPECT_FALSE(lastRefresh().lost);
  EXPECT_TRUE(std::isfinite(lastRefresh().xoff));
}

TEST_F(HeadPose, NoRefreshOnceTheShutdownHasStarted)
{
  start();
  feed(poseAt(0, 0, 0.6f));
  entry.startShutdown();
  const StoredHead before = entry.storedHead();
  // An acceptable pose and one without a head both arrive late, and neither adds to the single
  // refresh from before the shutdown.
  feed(poseAt(0.1f, 0, 0.7f));
  feed(poseAt(0, 0, 0.6f, 0, 0));
  EXPECT_EQ(refreshes().size(), 1u);
  EXPECT_EQ(entry.storedHead().position[2], before.position[2]);
  EXPECT_FALSE(entry.lost()) << "a late pose changes nothing";
}

TEST_F(HeadPose, KeepsTheLastRefreshResult)
{
  start();
  // A later 0 replaces the 5s, so the stored result is that of the latest refresh and a failure
  // does not stick.
  const int script[] = {0, 5, 5, 0, -3};
  VXTestScriptRefreshResults(script, 5);
  std::vector<int> seen;
  for (int i = 0; i < 5; ++i) {
    feed(poseAt(0, 0, 0.6f));
    seen.push_back(entry.lastRefreshResult());
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 5, 5, 0, -3}));
}

TEST_F(HeadPose, OneRefreshPerPoseWithTheStoredWindow)
{
  start();
  entry.setWindowRecord(WindowRecord{10, 20, 810, 620, 3});
  entry.setEco(true);
  feed(poseAt(0, 0, 0.6f));
  entry.setEco(false);
  entry.setWindowRecord(WindowRecord{1, 2, 3, 4, 5});
  // This pose has no head, yet its refresh carries the window and eco state set just before it.
  feed(poseAt(0, 0, 0.6f, 0, 0));
  const auto r = refreshes();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].left, 10);
  EXPECT_EQ(r[0].top, 20);
  EXPECT_EQ(r[0].right, 810);
  EXPECT_EQ(r[0].bottom, 620);
  EXPECT_EQ(r[0].format, 3);
  EXPECT_TRUE(r[0].eco);
  EXPECT_EQ(r[1].left, 1);
  EXPECT_EQ(r[1].bottom, 4);
  EXPECT_EQ(r[1].format, 5);
  EXPECT_FALSE(r[1].eco);
}

TEST_F(HeadPose, ARefreshNeverMixesTwoWindows)
{
  start();
  std::atomic<bool> done{false};
  // All five fields of a record hold the same number, so a refresh that mixed two records would
  // show unequal fields. The number runs from 1 to 100000 and starts again, which a float holds
  // exactly.
  std::thread mover([&] {
    for (int i = 1; !done.load(); i = i % 100000 + 1) {
      const float v = float(i);
      entry.setWindowRecord(WindowRecord{v, v, v, v, i});
    }
  });
  for (int i = 0; i < 3000; ++i)
    feed(poseAt(0, 0, 0.6f));
  done = true;
  // Joined before the checks, because a failing ASSERT returns at once and destroying a thread
  // that is still joinable ends the program.
  mover.join();
  for (const VXRefreshRecord& r : refreshes()) {
    ASSERT_EQ(r.top, r.left);
    ASSERT_EQ(r.right, r.left);
    ASSERT_EQ(r.bottom, r.left);
    ASSERT_EQ(float(r.format), r.left);
  }
}

} // namespace
} // namespace viewhub
