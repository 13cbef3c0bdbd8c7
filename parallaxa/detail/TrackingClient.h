#pragma once
// Private to parallaxa: the connection to the tracking server on the D-Bus
// session bus, which every tracking export and the server-side renderer
// parameters use.

#include "parallaxa/detail/TrackingServerLink.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

class QDBusMessage;

namespace parallaxa::detail {

/// How long a call may take: a start or a teardown, or anything else. Even
/// an ordinary call waits longer than the longest start (20 tries for the
/// camera's device path, then up to 2 s for its first frame), so that a
/// server that is busy is never taken for one that is gone; a start may wait
/// behind the starts of other clients.
struct CallTimeouts
{
  int callMs = 25000;
  int longCallMs = 120000;
};

/// The time-outs of every connection from now on (tests make them short).
void setCallTimeouts(CallTimeouts timeouts);
CallTimeouts callTimeouts();

/// One argument of a call, as it crosses the bus: int32, uint32 or a double.
struct CallArgument
{
  enum class Kind { Int32, UInt32, Double };
  Kind kind;
  double value;
  static CallArgument int32(std::int32_t v) { return {Kind::Int32, double(v)}; }
  static CallArgument uint32(std::uint32_t v) { return {Kind::UInt32, double(v)}; }
  static CallArgument real(double v) { return {Kind::Double, v}; }
};

/// A call's outcome: the method's HRESULT and the values it wrote (int32,
/// uint32 and doubles alike, each exact in a double). A call that failed in
/// transport, or whose reply has another form than the method's, has the
/// HRESULT kServerUnavailable and no values; delivery says why.
struct CallReply
{
  enum class Delivery {
    Answered,
    /// The server's connection has left the bus, or this one has: it is gone.
    ServerGone,
    /// No answer within the time-out from a server still on the bus: busy.
    TimedOut,
    /// An answer of another form than the method's.
    WrongForm
  };
  std::int32_t result = 0;
  std::array<double, 6> values{};
  int count = 0;
  Delivery delivery = Delivery::Answered;
};

/// A private connection of the library's own to the session bus, so that it
/// works in any program, with or without a Qt application, and bound to the
/// server process that owned the name when it connected: a server that went
/// away is never replaced by a new one behind the client's back.
///
/// Bound to the thread that uses it (no locks); every call blocks that thread
/// for at most its time-out.
class TrackingClient final : public TrackingServerLink
{
public:
  enum class Outcome { Connected, NoBus, NoServer };

  /// Connects, starting the server through the bus when no one owns its
  /// name. Null with the reason when there is no session bus, or when the
  /// server cannot be started or has no owner afterwards.
  static std::unique_ptr<TrackingClient> connect(Outcome& outcome);
  ~TrackingClient() override;
  TrackingClient(const TrackingClient&) = delete;
  TrackingClient& operator=(const TrackingClient&) = delete;

  enum class Wait { Call, LongCall };
  /// Calls the method of the server's interface; its reply must have the
  /// form the protocol gives it. LongCall for a start or a close.
  CallReply call(std::string_view method, std::initializer_list<CallArgument> arguments = {},
                 Wait wait = Wait::Call);

  /// The server's bus name (unique, as it was when connecting).
  const std::string& serverName() const noexcept { return _server; }

  // The renderer exports' server parameters.
  void setAngle(float ratio) override;
  void setFocus(float ratio) override;
  float angle() override;
  float focus() override;
  void setFlat(bool flat) override;
  void setNear(float nearPlane) override;
  void setFar(float farPlane) override;
  VXcamera_info cameraInfo() override;

private:
  TrackingClient(std::string connectionName, std::string server);
  /// Why a call got no answer: the server gone, or only slow.
  CallReply::Delivery failedDelivery(const QDBusMessage& reply);

  std::string _connection;
  std::string _server;
};

} // namespace parallaxa::detail
