// The tracking exports against the real tracking server object, in this
// process on a bus of the test's own, over the simulated 3D camera and the
// display controller stand-in: the client's calls run on a thread of their
// own while the main thread runs the server's loop.

#include "parallaxa/Parallaxa.h"
#include "parallaxa/detail/TrackingClient.h"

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

// Each start waits 20 tries for a device path that never comes, 5 s.
class BusyServer : public ClientAndServer
{
protected:
  viewhub::TrackingRunSeams seams() override
  {
    viewhub::TrackingRunSeams s = ClientAndServer::seams();
    s.pathRetryWait = std::chrono::milliseconds(250);
    return s;
  }
  void SetUp() override
  {
    ClientAndServer::SetUp();
    parallaxa::detail::setCallTimeouts({2000, 60000});
  }
  void TearDown() override
  {
    parallaxa::detail::setCallTimeouts({});
    ClientAndServer::TearDown();
  }
};

TEST_F(BusyServer, AClientOfAServerWithStartsQueuedIsAnsweredAndKeepsItsConnection)
{
  control = &camera.addNode(kControlNode, '-', false);
  std::vector<std::unique_ptr<BusClient>> starters;
  std::vector<QDBusPendingCall> starts;
  for (int i = 0; i < 3; ++i) {
    starters.push_back(std::make_unique<BusClient>(bus.address(), QStringLiteral("starter %1").arg(i)));
    starts.push_back(starters.back()->callLater(QStringLiteral("VXInitCamera")));
  }
  int connected = -1;
  int users = -1;
  int fps = -1;
  int closed = -1;
  asClient([&] {
    connected = VXInitIC();
    users = VXGetUserNumber();
    fps = VXGetCameraFPS();
    closed = VXCloseIC();
  });
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(users, 0);
  EXPECT_EQ(fps, 90) << "still connected to the busy server";
  EXPECT_EQ(closed, 0);
  EXPECT_FALSE(std::all_of(starts.begin(), starts.end(),
                           [](const QDBusPendingCall& c) { return c.isFinished(); }))
      << "the starts still wait for the camera";
}

} // namespace client_and_server_test
