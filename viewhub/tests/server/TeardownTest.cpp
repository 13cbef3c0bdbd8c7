// The ways a tracking run is taken down: the last close, a suspend, and the
// watchdog when no client process is left; checked against the run's trace,
// the display controller stand-in's records and the simulated camera.

#include "ServerRig.h"

#include "irlink/irlink.h"

#include <csignal>

namespace viewhub::testing {
namespace {

using platform::systemevents::SystemEvent;

using TeardownTest = ServerTest;

const std::vector<std::string> kRunSteps = {"T1", "T2", "T3", "T4", "T5",
                                            "T6", "T7", "T8", "T9", "T10"};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

HeadPoseSample goodPose()
{
  HeadPoseSample p;
  p.position[2] = 0.6f;
  p.confidence = 1;
  return p;
}

// The last refresh: as lost, with an empty window, format 0 and the last
// offsets sent.
void expectLostRefresh(const VXRefreshRecord& r, const DisplayOffsets& last, bool eco)
{
  EXPECT_TRUE(r.lost);
  EXPECT_EQ(r.left, 0.0f);
  EXPECT_EQ(r.top, 0.0f);
  EXPECT_EQ(r.right, 0.0f);
  EXPECT_EQ(r.bottom, 0.0f);
  EXPECT_EQ(r.format, 0);
  EXPECT_EQ(r.xoff, last.xoff);
  EXPECT_EQ(r.pitch, last.pitch);
  EXPECT_EQ(r.eco, eco);
}

TEST_F(TeardownTest, TheLastCloseRefreshesAsLostFirstThenSleepsTheCameraAndEnds)
{
  addCamera();
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(client->callResult(QStringLiteral("VXSetWindowsPos"), {0.0, 0.0, 1919.0, 1079.0, 3}), 0);
  EXPECT_EQ(client->callResult(QStringLiteral("VXSetEcoStatecom"), {1}), 0);
  entry->handleHeadPose(goodPose());
  const DisplayOffsets last = entry->lastOffsets();
  EXPECT_EQ(close(), 0);

  EXPECT_EQ(traceFrom("close teardown"),
            joined(joined({"close teardown", "shutdown started", "RefreshData", "capture stopped"},
                          kRunSteps),
                   {"keep-alive stopped", "Sleep_down_3DCam", "Control_3D_Uninit", "VXICClose",
                    "sleep inhibitor released", "quit"}));
  EXPECT_EQ(quits.load(), 1);
  const std::vector<VXRefreshRecord> records = refreshes();
  ASSERT_FALSE(records.empty());
  expectLostRefresh(records.back(), last, true);
  EXPECT_LT(records.back().sequence, VXTestLifecycle().last_close_sequence);
  // The camera: asleep, infrared 1, 3D off, its control released.
  EXPECT_EQ(control->registers[0x2043] & 0x04, 0);
  EXPECT_EQ(capturing->commands.back(), 141);
  EXPECT_FALSE(run->keepAliveRunning());
  EXPECT_EQ(send_Msg(), -64) << "the control object is released";
  EXPECT_TRUE(entry->lost()) << "the close path marks the head lost";
  EXPECT_EQ(events.journal.back(), "release");
  // A pose that arrives after the teardown began causes no refresh.
  entry->handleHeadPose(goodPose());
  EXPECT_EQ(refreshes().size(), records.size());
}

TEST_F(TeardownTest, ASuspendWithOneUserRunsTheStepsFirstAndRefreshesAfterThem)
{
  addCamera();
  ASSERT_EQ(start(), 0);
  events.raise(SystemEvent::Suspend);
  EXPECT_EQ(traceFrom("suspend teardown"),
            joined(joined({"suspend teardown", "shutdown started", "capture stopped"}, kRunSteps),
                   {"RefreshData", "VXICClose", "sleep inhibitor released", "quit"}));
  EXPECT_EQ(quits.load(), 1);
  EXPECT_FALSE(run->exists());
  expectLostRefresh(refreshes().back(), entry->lastOffsets(), false);
  // Only the close path sleeps the camera and stops the timer.
  EXPECT_FALSE(traced("Sleep_down_3DCam"));
  EXPECT_FALSE(traced("keep-alive stopped"));
  EXPECT_TRUE(run->keepAliveRunning());
  EXPECT_EQ(control->registers[0x2043] & 0x04, 0x04);
  EXPECT_EQ(events.journal, (std::vector<std::string>{"take sleep/ViewHub/tracking teardown/delay",
                                                      "release"}));
}

TEST_F(TeardownTest, ASuspendWithTwoUsersLeavesOneAndTheRunGoing)
{
  addCamera();
  ASSERT_EQ(start(), 0);
  // Two live client processes, or the watchdog counts one user.
  ClientProcess second(bus.address());
  ASSERT_TRUE(second.registered());
  ASSERT_EQ(startUnregistered(), 0);
  events.raise(SystemEvent::Suspend);
  EXPECT_TRUE(run->exists());
  EXPECT_EQ(client->value(QStringLiteral("VXGetUserNum")).toInt(), 1);
  EXPECT_EQ(quits.load(), 0);
  EXPECT_FALSE(events.holdsInhibitor()) << "nothing to hold the sleep back for";
  events.raise(SystemEvent::Resume);
  EXPECT_TRUE(events.holdsInhibitor()) << "the next suspend waits for its teardown again";
  events.raise(SystemEvent::Suspend);
  EXPECT_FALSE(run->exists());
  EXPECT_EQ(quits.load(), 1);
  EXPECT_FALSE(events.holdsInhibitor());
}

TEST_F(TeardownTest, ASuspendWithoutARunDoesNothing)
{
  events.raise(SystemEvent::Suspend);
  events.raise(SystemEvent::Resume);
  EXPECT_EQ(quits.load(), 0);
  EXPECT_TRUE(events.journal.empty());
  EXPECT_TRUE(trace().empty());
}

TEST_F(TeardownTest, AClientKilledWithoutClosingIsNoticedAndTheRunTakenDown)
{
  addCamera();
  ClientProcess tuner(bus.address());
  ASSERT_TRUE(tuner.registered());
  EXPECT_EQ(run->clients(), std::vector<std::uint32_t>{tuner.pid()});
  ASSERT_EQ(startUnregistered(), 0);
  ASSERT_TRUE(traced("watchdog started"));
  const std::size_t before = refreshes().size();
  tuner.kill();
  ASSERT_TRUE(waitFor([&] { return quits.load() > 0; })) << "within a few seconds";
  EXPECT_EQ(traceFrom("watchdog teardown"),
            joined(joined({"watchdog teardown", "shutdown started", "RefreshData", "capture stopped"},
                          kRunSteps),
                   {"VXICClose", "sleep inhibitor released", "quit"}));
  const std::vector<VXRefreshRecord> records = refreshes();
  ASSERT_GT(records.size(), before);
  expectLostRefresh(records.back(), entry->lastOffsets(), false);
  EXPECT_TRUE(logged("no client process is left"));
  EXPECT_EQ(quits.load(), 1);
  EXPECT_TRUE(run->clients().empty());
}

// The watchdog's later rounds stay out of the way: only its first can end
// the run.
class WatchdogFirstRound : public TeardownTest
{
protected:
  TrackingRunSeams seams() override
  {
    TrackingRunSeams s = TeardownTest::seams();
    s.watchdogPeriod = std::chrono::minutes(10);
    return s;
  }
};

TEST_F(WatchdogFirstRound, AStartWhoseCallerRegisteredNoProcessIsTakenDownAtOnce)
{
  addCamera();
  EXPECT_EQ(startUnregistered(), 0);
  ASSERT_TRUE(waitFor([&] { return quits.load() > 0; }, std::chrono::seconds(30)))
      << "long before the watchdog's next round";
  EXPECT_TRUE(traced("watchdog teardown"));
  EXPECT_FALSE(run->exists());
  EXPECT_EQ(client->value(QStringLiteral("VXGetUserNum")).toInt(), 0);
}

TEST_F(TeardownTest, AStartWhileTheWatchdogsTeardownWaitsCountsAUserAndKeepsTheRun)
{
  addCamera();
  ClientProcess tuner(bus.address());
  ASSERT_TRUE(tuner.registered());
  ASSERT_EQ(startUnregistered(), 0);
  // The tuner ends: the watchdog counts the users down to 0 and asks for its
  // teardown, which waits for this thread's loop.
  tuner.kill();
  for (int i = 0; i < 6000 && run->userCount() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(run->userCount(), 0);
  // A client starts before the teardown runs (from this thread: the loop
  // does not run meanwhile).
  ASSERT_TRUE(run->addClient(std::uint32_t(::getpid())));
  int answer = -1;
  run->VXInitCamera("late", [&](int result) { answer = result; });
  EXPECT_EQ(answer, 0) << "one user more of the run that still exists";
  EXPECT_EQ(VXTestLifecycle().init_calls, 1u) << "no second start over the live run";
  EXPECT_EQ(run->userCount(), 1);
  // The waiting teardown runs now and spares the run.
  waitFor([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_TRUE(run->exists());
  EXPECT_FALSE(traced("watchdog teardown"));
  EXPECT_EQ(quits.load(), 0);
  EXPECT_EQ(run->userCount(), 1);
  run->VXCloseCamera("late", [&](int result) { answer = result; });
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(quits.load(), 1);
}

TEST_F(TeardownTest, OfTwoClientsTheOneThatEndsLeavesAndOneUserIsCounted)
{
  addCamera();
  ClientProcess first(bus.address());
  ClientProcess second(bus.address());
  ASSERT_TRUE(first.registered());
  ASSERT_TRUE(second.registered());
  ASSERT_EQ(startUnregistered(), 0);
  ASSERT_EQ(startUnregistered(), 0);
  EXPECT_EQ(run->userCount(), 2);
  second.kill();
  ASSERT_TRUE(waitFor([&] { return run->clients().size() == 1 && run->userCount() == 1; }));
  EXPECT_EQ(run->clients(), std::vector<std::uint32_t>{first.pid()});
  EXPECT_TRUE(run->exists());
  EXPECT_EQ(quits.load(), 0);
  EXPECT_EQ(close(), 0);
  EXPECT_EQ(quits.load(), 1);
}

TEST_F(TeardownTest, WhileACloseTearsTheRunDownTheWatchdogStartsNoSecondTeardown)
{
  addCamera();
  ClientProcess tuner(bus.address());
  ASSERT_TRUE(tuner.registered());
  ASSERT_EQ(startUnregistered(), 0);
  // The client goes, and its close comes at once: the watchdog may see the
  // dead client during the close's teardown, or before it, but the run is
  // taken down once.
  tuner.kill();
  EXPECT_EQ(close(), 0);
  // Let any request the watchdog posted run: many of its rounds.
  waitFor([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(quits.load(), 1);
  EXPECT_EQ(VXTestLifecycle().close_calls, 1u);
  const std::vector<std::string> all = trace();
  EXPECT_EQ(std::count(all.begin(), all.end(), "T6"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "quit"), 1);
}

TEST_F(TeardownTest, ARunDestroyedWithoutATeardownLeavesTheCameraAsAFailedStartDoes)
{
  addCamera();
  ASSERT_EQ(start(), 0);
  service.reset();
  run.reset();
  EXPECT_EQ(quits.load(), 0);
  EXPECT_EQ(capturing->commands.back(), 141) << "3D off";
  EXPECT_EQ(VXTestLifecycle().close_calls, 1u);
  EXPECT_EQ(send_Msg(), -64);
}

} // namespace
} // namespace viewhub::testing
