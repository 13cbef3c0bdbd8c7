// The restart hand-off of offline runs: a restart asked for while the end point judges a
// frame reaches the tracker before the next frame, and only then; the tracker waits for the
// judgement of the frame before; outside the hand-off nothing waits and requests go back to
// the caller; a closed hand-off and a wait that runs out release the tracker.

#include "posekit/engines/OfflineRestartHandOff.h"

#include "posekit/engines/tests/support/EngineTestFrames.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace offline_restart_hand_off_test {

using ov::engine::OfflineRestartHandOff;
using ov::engine::RestartHandOffProcessor;
using ov::engine::RestartJudgementMarker;
using Item = std::shared_ptr<VideoPipePack::VideoData>;

/// The tracker's side (the hand-off processor) and the end point's (a request while judging,
/// then the marker), with the frames the tracker was handed a restart before.
class HandOffLine
{
public:
  HandOffLine()
      : processor(pipe, hand_off, [this] { return wanted.load(); }, [this] { restarted.push_back(_passing); })
  {
  }

  /// The tracker's thread: the frame passes the hand-off before the tracker.
  Item pass(int number)
  {
    Item item = engines_testing::frame(number);
    _passing = number;
    processor.process(item);
    return item;
  }

  /// The end point's thread: the cyclic processor judges the frame, perhaps asking for a
  /// restart, then the marker records it.
  bool judge(const Item& item, bool ask)
  {
    const bool taken = ask && hand_off.takeRestartRequest();
    engines_testing::deliver(marker, item);
    return taken;
  }

  testing_support::FakeVideoPipe pipe;
  OfflineRestartHandOff hand_off;
  std::atomic<bool> wanted{true};
  RestartHandOffProcessor processor;
  RestartJudgementMarker marker{hand_off};
  std::vector<int> restarted;

private:
  int _passing = -1;
};

TEST(OfflineRestartHandOff, ARestartAskedWhileAFrameIsJudgedComesBeforeTheNextFrameOnly)
{
  struct Case
  {
    const char* name;
    std::set<int> asked_on;
    std::vector<int> restarted_before;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"one", {3}, {4}},
      {"two apart", {2, 6}, {3, 7}},
      {"two in a row", {4, 5}, {5, 6}},
      {"the first frame", {0}, {1}},
      {"the last frame: no frame is left to take it", {9}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandOffLine line;
    for (int number = 0; number < 10; ++number) {
      const Item item = line.pass(number);
      const bool ask = c.asked_on.count(number) != 0;
      EXPECT_EQ(line.judge(item, ask), ask) << "the hand-off takes every request while on";
    }
    EXPECT_EQ(line.restarted, c.restarted_before);
  }
}

TEST(OfflineRestartHandOff, OutsideTheHandOffNothingWaitsAndRequestsGoBackToTheCaller)
{
  HandOffLine line;
  line.wanted = false;
  // Frames pass without being judged: nothing waits for the end point.
  for (int number = 0; number < 4; ++number)
    line.pass(number);
  EXPECT_FALSE(line.hand_off.enabled());
  EXPECT_FALSE(line.hand_off.takeRestartRequest());

  // Switched on, then off again with a restart asked for and not handed on: it is dropped.
  line.wanted = true;
  const Item fifth = line.pass(4);
  EXPECT_TRUE(line.hand_off.enabled());
  EXPECT_TRUE(line.judge(fifth, true));
  line.wanted = false;
  line.pass(5);
  line.wanted = true;
  line.judge(line.pass(6), false);
  line.pass(7);
  EXPECT_TRUE(line.restarted.empty());
}

TEST(OfflineRestartHandOff, TheTrackerWaitsForTheJudgementOfTheFrameBefore)
{
  HandOffLine line;
  const Item first = line.pass(0);
  // The second frame waits on the tracker's thread until the first is judged; the restart
  // asked for meanwhile is handed to it.
  std::thread tracker([&] { line.pass(1); });
  EXPECT_TRUE(line.judge(first, true));
  tracker.join();
  EXPECT_EQ(line.restarted, std::vector<int>{1});
}

TEST(OfflineRestartHandOff, ClosingOrAWaitThatRunsOutReleasesTheTracker)
{
  {
    SCOPED_TRACE("closed while the tracker waits");
    HandOffLine line;
    line.pass(0);
    std::thread tracker([&] { line.pass(1); });
    line.hand_off.close();
    tracker.join();
    EXPECT_FALSE(line.hand_off.enabled());
    EXPECT_FALSE(line.hand_off.takeRestartRequest());
    line.pass(2);
    EXPECT_TRUE(line.restarted.empty());
  }
  {
    SCOPED_TRACE("the wait runs out: the restart judged late goes to the frame after");
    HandOffLine line;
    line.hand_off.setWaitLimit(0);
    const Item first = line.pass(0);
    const Item second = line.pass(1);
    EXPECT_TRUE(line.judge(first, true));
    line.judge(second, false);
    line.pass(2);
    EXPECT_EQ(line.restarted, std::vector<int>{2});
  }
}

} // namespace offline_restart_hand_off_test
