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

namespace parallaxa::detail {

/// How long a call may take: a start or a teardown, or anything else.
inline constexpr int kLongCallMs = 30000;
inline constexpr int kCallMs = 5000;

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
/// HRESULT kServerUnavailable and no values.
struct CallReply
{
  std::int32_t result = 0;
  std::array<double, 6> values{};
  int count = 0;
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

  /// Calls the method of the server's interface; its reply must have the
  /// form the protocol gives it.
  CallReply call(std::string_view method, std::initializer_list<CallArgument> arguments = {},
                 int timeoutMs = kCallMs);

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

  std::string _connection;
  std::string _server;
};

} // namespace parallaxa::detail
