/*
 * Checks that a watch on a process id tells a living process from an ended one, even before the
 * dead child is reaped, and that a moved watch goes on following its process. The child is forked
 * and blocks on a pipe whose other end the test holds, so the test decides when it ends.
 */
#include "platform/processwatch/ProcessWatch.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace process_watch_test {

using platform::processwatch::Liveness;
using platform::processwatch::WatchedProcess;

// A child that waits until its pipe closes or it is killed.
pid_t startChild(int& writeEnd)
{
  int fds[2];
  if (::pipe(fds) != 0)
    return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[1]);
    char c;
    // Nothing is ever written, so this blocks until the last write end closes. That is why the
    // child closes its own copy first.
    while (::read(fds[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(fds[0]);
  writeEnd = fds[1];
  return child;
}

TEST(ProcessWatch, AChildIsAliveUntilItEndsAndGoneWhileItIsAZombieAndAfterIt)
{
  int writeEnd = -1;
  const pid_t child = startChild(writeEnd);
  ASSERT_GT(child, 0);
  WatchedProcess watch(child);
  EXPECT_EQ(watch.pid(), child);
  EXPECT_EQ(watch.check(), Liveness::Alive);

  ::kill(child, SIGKILL);
  // Until it is reaped the child is a zombie, which kill(pid, 0) still finds.
  siginfo_t info{};
  // WNOWAIT reports the end but leaves the child unreaped, so the next check really meets a
  // zombie.
  ASSERT_EQ(::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);
  if (watch.exact()) {
    EXPECT_EQ(watch.check(), Liveness::Gone) << "a pidfd sees the end before the reaping";
  }
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(watch.check(), Liveness::Gone);
  EXPECT_EQ(WatchedProcess(child).check(), Liveness::Gone) << "a watch begun after the end";
  ::close(writeEnd);
}

TEST(ProcessWatch, TheWatchMovesWithItsObject)
{
  WatchedProcess self(::getpid());
  EXPECT_EQ(self.check(), Liveness::Alive);
  WatchedProcess moved(std::move(self));
  EXPECT_EQ(moved.check(), Liveness::Alive);
  WatchedProcess assigned(0);
  EXPECT_EQ(assigned.check(), Liveness::Gone) << "no process has the id 0";
  assigned = std::move(moved);
  EXPECT_EQ(assigned.pid(), ::getpid());
  EXPECT_EQ(assigned.check(), Liveness::Alive);
  EXPECT_EQ(WatchedProcess(-5).check(), Liveness::Gone);
}

} // namespace process_watch_test
