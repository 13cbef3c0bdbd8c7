// The tracking exports against the real tracking server object, in this
// process on a bus of the test's own, over the simulated 3D camera and the
// display controller stand-in: the client's calls run on a thread of their
// own while the main thread runs the server's loop.

#include "parallaxa/Parallaxa.h"

#include "viewhub/tests/server/ServerRig.h"

#include <unistd.h>

namespace client_and_server_test {

using platform::dbus::testing::ScopedSessionBus;
using namespace viewhub::testing;

class ClientAndServer : public ServerTest
{
protected:
  /// Runs the client's work on a thread of its own until it is done.
  template <class F> void asClient(F work)
  {
    std::atomic<bool> done{false};
    std::thread client([&] {
      work();
      done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done.load(); }, std::chrono::seconds(120)));
    client.join();
  }

  ScopedSessionBus session{bus};
};

TEST_F(ClientAndServer, AClientConnectsStartsReadsTheTrackStateAndCloses)
{
  addCamera();
  int started = -1;
  int users = -1;
  asClient([&] {
    started = VXInitCamera(0, 4, 0);
    users = VXGetUserNumber();
  });
  ASSERT_EQ(started, 0);
  EXPECT_EQ(users, 1);
  EXPECT_EQ(run->clients(), std::vector<std::uint32_t>{std::uint32_t(::getpid())});

  // One pose, as the engine delivers them: the fixed point shows as tracked.
  viewhub::HeadPoseSample pose;
  pose.position[0] = 0.02f;
  pose.position[2] = 0.6f;
  pose.confidence = 1;
  entry->handleHeadPose(pose);
  bool tracked = false;
  VXcamera_info head{};
  int closed = -1;
  asClient([&] {
    tracked = VXGetTrackState();
    VXGetCameraInfo(&head);
    closed = VXCloseCamera();
  });
  EXPECT_TRUE(tracked);
  EXPECT_EQ(head.x, entry->storedHead().position[0]);
  EXPECT_EQ(head.z, entry->storedHead().position[2]);
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(quits.load(), 1) << "the last close took the run down";
  EXPECT_TRUE(traced("close teardown"));
  asClient([&] { EXPECT_TRUE(VXGetTrackState()) << "disconnected: the no-server answer"; });
}

} // namespace client_and_server_test
