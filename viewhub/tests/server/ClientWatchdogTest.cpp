// The client list's rule and the watchdog's rounds, on processes of the
// test's own.

#include "viewhub/ClientList.h"
#include "viewhub/ClientWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace viewhub {
namespace {

using platform::processwatch::Liveness;
using platform::processwatch::WatchedProcess;
using namespace std::chrono_literals;

// A child process that waits to be killed.
class Child
{
public:
  Child()
  {
    _pid = ::fork();
    // The child never leaves this loop, so it does not return into the test and run it a second
    // time.
    if (_pid == 0) {
      for (;;)
        ::pause();
    }
  }
  ~Child() { end(); }
  void end()
  {
    // Guards a second call, as from the destructor after an explicit end(), and a failed fork:
    // kill with -1 would signal every process the user may signal. The waitpid reaps the child, so
    // it is fully gone when this returns. Read pid() before end(), which resets it.
    if (_pid > 0) {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, nullptr, 0);
      _pid = -1;
    }
  }
  std::uint32_t pid() const { return std::uint32_t(_pid); }

private:
  pid_t _pid = -1;
};

// Polls for at least a minute, 6000 times 10 ms, before giving up. The condition is evaluated once
// more for the result, so it must bear being called repeatedly.
template <class F> bool eventually(F done)
{
  for (int i = 0; i < 6000 && !done(); ++i)
    std::this_thread::sleep_for(10ms);
  return done();
}

TEST(ClientList, AnEntryEqualToTheOneBeforeItIsDropped)
{
  // Two processes that are running during the test, so no entry drops out because its process
  // ended.
  const std::uint32_t a = std::uint32_t(::getpid());
  const std::uint32_t b = std::uint32_t(::getppid());
  struct Case
  {
    std::vector<std::uint32_t> added;
    std::vector<std::uint32_t> listed;
  };
  // Only neighbours are compared. In the last case the second a and the last b repeat the entry
  // before them, while the middle b follows an a and stays: b, a, b.
  const Case cases[] = {
      {{a, a, b}, {a, b}},
      {{a, b, a}, {a, b, a}},
      {{a, a, a}, {a}},
      {{b, a, a, b, b}, {b, a, b}},
  };
  for (const Case& c : cases) {
    ClientList list;
    for (std::uint32_t pid : c.added)
      list.add(pid);
    EXPECT_EQ(list.pids(), c.listed);
  }
}

TEST(ClientList, EachProcessIsWatchedOnceAndTheListKeepsItsBound)
{
  Child a;
  Child b;
  Child c;
  ClientList list(4);
  // Twenty alternating registrations never repeat their neighbour, so each is accepted, and the
  // bound of 4 pushes out older repeated entries.
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(list.add(a.pid()));
    EXPECT_TRUE(list.add(b.pid()));
  }
  EXPECT_EQ(list.pids(), (std::vector<std::uint32_t>{a.pid(), b.pid(), a.pid(), b.pid()}));
  EXPECT_EQ(list.watches(), 2u) << "one watch per process";
  // Room for a new client from a repeated one.
  EXPECT_TRUE(list.add(c.pid()));
  // The oldest a made way, as that process is listed again further on.
  EXPECT_EQ(list.pids(), (std::vector<std::uint32_t>{b.pid(), a.pid(), b.pid(), c.pid()}));

  // Full of processes of their own: refused until one ends.
  ClientList full(2);
  EXPECT_TRUE(full.add(a.pid()));
  EXPECT_TRUE(full.add(b.pid()));
  EXPECT_FALSE(full.add(c.pid()));
  EXPECT_TRUE(full.add(b.pid())) << "listed already, and last";
  EXPECT_EQ(full.pids(), (std::vector<std::uint32_t>{a.pid(), b.pid()}));
  a.end();
  EXPECT_TRUE(full.add(c.pid())) << "the ended client left room";
  EXPECT_EQ(full.pids(), (std::vector<std::uint32_t>{b.pid(), c.pid()}));
  EXPECT_EQ(full.watches(), 2u);
}

TEST(ClientList, AnEndedClientLeavesAtTheNextRegistrationWithItsWatch)
{
  Child a;
  ClientList list;
  list.add(a.pid());
  // The ended process stays listed until the next add, which looks for ended ones first.
  a.end();
  list.add(std::uint32_t(::getpid()));
  EXPECT_EQ(list.pids(), std::vector<std::uint32_t>{std::uint32_t(::getpid())});
  EXPECT_EQ(list.watches(), 1u);
}

TEST(ClientList, GoneClientsLeaveAndAFailedCheckCountsAsAlive)
{
  Child first;
  Child second;
  ClientList list;
  list.add(first.pid());
  list.add(second.pid());
  list.add(first.pid());
  std::vector<std::string> log;
  const auto record = [&](const std::string& line) { log.push_back(line); };
  // The result counts entries, not processes: first, second and first again make 3.
  EXPECT_EQ(list.prune({}, record), 3);
  first.end();
  EXPECT_EQ(list.prune({}, record), 1) << "both entries of the ended process go";
  EXPECT_EQ(list.pids(), std::vector<std::uint32_t>{second.pid()});

  // Stands in for a check that cannot tell. The ended process then stays listed, with one log line
  // naming it, until a working check removes it.
  const auto failing = [](const WatchedProcess&) { return Liveness::Unknown; };
  second.end();
  EXPECT_EQ(list.prune(failing, record), 1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(std::to_string(list.pids()[0])), std::string::npos) << log[0];
  EXPECT_EQ(list.prune({}, record), 0);
  EXPECT_TRUE(list.pids().empty());
}

// Records what the watchdog asks for. The fields are atomic because its rounds run while the test
// thread waits, and the hooks keep a pointer to this object, so it must outlive the watchdog.
struct Rounds
{
  std::atomic<bool> closing{false};
  std::atomic<int> lowered{-1};
  std::atomic<int> lowerings{0};
  std::atomic<int> requests{0};

  ClientWatchdog::Hooks hooks()
  {
    ClientWatchdog::Hooks h;
    h.closing = [this] { return closing.load(); };
    h.lowerUserCount = [this](int live) {
      // Stored before the counter goes up, so a test that sees a lowering also finds its value; -1
      // means none came yet.
      lowered = live;
      ++lowerings;
    };
    h.requestTeardown = [this] { ++requests; };
    return h;
  }
};

TEST(ClientWatchdog, ChecksAtOnceAndFollowsTheLiveClients)
{
  Child a;
  Child b;
  ClientList list;
  list.add(a.pid());
  list.add(b.pid());
  Rounds rounds;
  ClientWatchdog watchdog(list, rounds.hooks(), {}, {}, 20ms);
  ASSERT_GT(rounds.lowerings.load(), 0) << "the first round has run when the watchdog is made";
  EXPECT_EQ(rounds.lowered.load(), 2);
  b.end();
  ASSERT_TRUE(eventually([&] { return rounds.lowered.load() == 1; }));
  EXPECT_EQ(list.pids(), std::vector<std::uint32_t>{a.pid()});
  // One live client is enough to hold back the teardown request.
  EXPECT_EQ(rounds.requests.load(), 0);
  a.end();
  ASSERT_TRUE(eventually([&] { return rounds.requests.load() > 0; }));
  EXPECT_EQ(rounds.lowered.load(), 0);
}

TEST(ClientWatchdog, WhileTheServerClosesItChecksNothingAndRequestsNothing)
{
  ClientList list;
  Rounds rounds;
  rounds.closing = true;
  {
    // The inner scope destroys this watchdog before closing is cleared. At 5 ms a round, the 100
    // ms leave time for about twenty rounds.
    ClientWatchdog watchdog(list, rounds.hooks(), {}, {}, 5ms);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(rounds.lowerings.load(), 0);
  EXPECT_EQ(rounds.requests.load(), 0);
  // Once closing is over, the first round sees no client.
  rounds.closing = false;
  ClientWatchdog watchdog(list, rounds.hooks(), {}, {}, 5ms);
  ASSERT_TRUE(eventually([&] { return rounds.requests.load() > 0; }));
}

} // namespace
} // namespace viewhub
