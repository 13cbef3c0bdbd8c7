// The tracking exports: each one calls one method of the tracking server
// through the library's one connection, on the caller's thread.

#include "parallaxa/Parallaxa.h"
#include "parallaxa/detail/TrackingClient.h"

#include "platform/settingsstore/SettingsStore.h"
#include "viewhub/ManifoldsEntryProtocol.h"

#include <unistd.h>

using parallaxa::detail::CallArgument;
using parallaxa::detail::CallReply;
using parallaxa::detail::TrackingClient;

namespace {

constexpr int kNoServer = 100;
constexpr float kNoTrackingServerValue = 100.0f;
constexpr int kServerNotCreated = 101;
// VXSetWinPos's answer while the display controller's last refresh failed.
constexpr int kRefreshFailed = 3;

// Nothing is done when the library unloads: the connection is not released
// at exit, when the bus library may already be gone.
TrackingClient* g_client = nullptr;
// Starts closed, so VXSetWinPos sends nothing until VXStartIC is called with a nonzero value.
bool g_gate = false;

TrackingClient* server()
{
  return g_client;
}

// The shared pointer is cleared before the client is deleted, so that the renderer exports do not
// pick up a dead connection.
void disconnect()
{
  parallaxa::detail::setConnectedServer(nullptr);
  delete g_client;
  g_client = nullptr;
}

// Connects (after releasing an earlier connection): 0, or 100 or 101.
int connect()
{
  disconnect();
  TrackingClient::Outcome outcome;
  // The global takes ownership here, and disconnect is the place that deletes it.
  g_client = TrackingClient::connect(outcome).release();
  if (outcome == TrackingClient::Outcome::NoBus)
    return kNoServer;
  if (outcome == TrackingClient::Outcome::NoServer)
    return kServerNotCreated;
  // Published only after a successful connection, so connectedServer stays null after either
  // failure.
  parallaxa::detail::setConnectedServer(g_client);
  return 0;
}

// A getter's out-value: zeroed, then whatever the call wrote.
double valueOf(const char* method)
{
  return server()->call(method).values[0];
}

int intValue(const char* method)
{
  return server() ? int(valueOf(method)) : kNoServer;
}

// Without a server the answer is true, so a caller cannot tell it from a real yes.
bool truthValue(const char* method)
{
  return server() ? valueOf(method) != 0 : true;
}

float floatValue(const char* method)
{
  return server() ? float(valueOf(method)) : kNoTrackingServerValue;
}

// The reply is ignored: 0 means that the call was made, not that the server accepted the value.
int set(const char* method, CallArgument argument)
{
  if (!server())
    return kNoServer;
  server()->call(method, {argument});
  return 0;
}

// The reply is held in a local, since the connection is released before its result is returned. A
// second close then answers 100.
int closeWith(const char* method)
{
  if (!server())
    return kNoServer;
  const CallReply reply = server()->call(method, {}, TrackingClient::Wait::LongCall);
  disconnect();
  return reply.result;
}

} // namespace

// The three arguments are unused. The process id is sent before the camera is initialised, and
// only the second call's result is returned.
int VXInitCamera(int, int, int)
{
  if (const int failed = connect(); failed != 0)
    return failed;
  server()->call("VXAddPID", {CallArgument::uint32(std::uint32_t(::getpid()))});
  return server()->call("VXInitCamera", {}, TrackingClient::Wait::LongCall).result;
}

int VXInitIC()
{
  if (const int failed = connect(); failed != 0)
    return failed;
  return server()->call("VXInitComIC").result;
}

int VXCloseCamera()
{
  return closeWith("VXCloseCamera");
}

int VXCloseIC()
{
  return closeWith("VXClosedIC");
}

bool VXGetTrackState()
{
  return truthValue("VXGetTrackState");
}

int VXGetCameraFPS()
{
  return server() ? int(valueOf("VXGetCameraFPS")) : kNoServer;
}

int VXResetTracking()
{
  if (!server())
    return kNoServer;
  server()->call("VXRestTracking");
  return 0;
}

int VXGetCameraInfo(VXcamera_info* info)
{
  if (!server())
    return kNoServer;
  const VXcamera_info head = server()->cameraInfo();
  // A null pointer is allowed; the server is still asked and the answer is 0.
  if (info)
    *info = head;
  return 0;
}

int VXSetWinPos(float left, float top, float right, float bottom, unsigned format)
{
  if (!server())
    return kNoServer;
  int mapped = 0;
  switch (format) {
  case 0: mapped = 3; break;
  case 1: mapped = 7; break;
  case 2: mapped = 1; break;
  case 3: mapped = 5; break;
  default: mapped = 0; break;
  }
  // Tested after the connection, so a missing server answers 100 even while the gate is closed.
  if (!g_gate)
    return 0;
  // Turns exclusive right and bottom edges into inclusive ones: 1920 by 1080 becomes 1919 by 1079.
  // If either is below 1, left and top become 0 and only the edges below 1 are set to 0, so right
  // 0 and bottom 1080 are sent as 0 and 1080.
  if (right >= 1 && bottom >= 1) {
    right -= 1;
    bottom -= 1;
  } else {
    left = 0;
    top = 0;
    if (right < 1)
      right = 0;
    if (bottom < 1)
      bottom = 0;
  }
  const CallReply reply = server()->call(
      "VXSetWindowsPos", {CallArgument::real(left), CallArgument::real(top), CallArgument::real(right),
                          CallArgument::real(bottom), CallArgument::int32(mapped)});
  return reply.result != 0 ? kRefreshFailed : 0;
}

int VXStartIC(int on)
{
  // Needs no server, and the setting outlives a disconnect.
  g_gate = on != 0;
  return 0;
}

int VXSetFixedPoint(unsigned on)
{
  // Only the low byte counts: 256 is sent as 0 and 257 as 1.
  return set("VXSetFixedPointcom", CallArgument::int32(std::int32_t(on & 0xFFu)));
}

bool VXGetFixedPoint()
{
  return truthValue("VXGetFixedPointcom");
}

int VXSetxoffadd(float value)
{
  if (!server())
    return kNoServer;
  // Unlike the setters that go through set(), this one looks at the result; any refusal is
  // reported with the same 100 as a missing server.
  return server()->call("VXSetXoffAddcom", {CallArgument::real(value)}).result == 0 ? 0 : kNoServer;
}

float VXGetxoffadd()
{
  return floatValue("VXGetXoffAddcom");
}

int VXSetEcoState(bool on)
{
  return set("VXSetEcoStatecom", CallArgument::int32(on ? 1 : 0));
}

bool VXGetEcoState()
{
  return truthValue("VXGetEcoStatecom");
}

int VXSetShowTrackWindow(int show)
{
  return set("VXSetShowTrackWindowcom", CallArgument::int32(show));
}

int VXGetShowTrackWindow()
{
  return intValue("VXGetShowTrackWindowcom");
}

int VXQueryUsbState()
{
  if (!server())
    return kNoServer;
  const int state = int(valueOf("VXGetICStatecom"));
  // States other than 1 and 3 are reported as 0, so 2 becomes 0.
  return state == 1 || state == 3 ? state : 0;
}

int VXGetICVersion()
{
  return intValue("VXGetICVersioncom");
}

int VXSetAutoStereo(int on)
{
  return set("VXSetAutoStereo", CallArgument::int32(on));
}

int VXGetAutoStereo()
{
  return intValue("VXGetAutoStereo");
}

float VXGetNear()
{
  return floatValue("VXGetNear");
}

float VXGetFar()
{
  return floatValue("VXGetFar");
}

bool VXGetFlat()
{
  return truthValue("VXGetFlat");
}

// Without a connection the count comes from the settings store. With one, the server must first
// prove alive with the expected value before it is asked for its count.
int VXGetUserNumber()
{
  namespace settings = platform::settingsstore;
  if (!server())
    return settings::readUserCount();
  // The stored count is reset before the server is asked, as it always was.
  settings::writeUserCount(0);
  const CallReply alive = server()->call("VXGetAlive");
  // Both tests are needed, because a reply may arrive and yet carry another value than the
  // protocol's.
  if (alive.delivery == CallReply::Delivery::Answered &&
      int(alive.values[0]) == viewhub::protocol::kAliveValue)
    return int(valueOf("VXGetUserNum"));
  // A server that is only slow keeps its client; one that has gone, or that
  // answers as another server would, is let go.
  if (alive.delivery == CallReply::Delivery::TimedOut)
    return 0;
  // From here on the other exports answer as without a server, until VXInitCamera or VXInitIC
  // connects again.
  disconnect();
  settings::writeUserCount(0);
  return 0;
}

// Succeeds without a connection and sends nothing, as does VXCloseReadGuid.
int VXInitReadGuid()
{
  return 0;
}

int VXCloseReadGuid()
{
  return 0;
}
