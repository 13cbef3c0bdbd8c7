#pragma once
// ov::engine::NetworkLogger: the end point of an engine's pipe that sends every frame's
// output records as one UDP datagram: the root record with its frame number, and of its
// sub-records only the timing (10), engine state (40), head (16) and face (91) records,
// each with only its own listed sub-records. Records inside a face set (94) are not
// sent. The frame's shared record is not changed by the choice (a copy is serialised),
// except for the timing record's "DELAY", which it sets to the frame's age.
//
// Settings, its own parameter tree in this order: "Log to UDP" (false: nothing is sent
// and no connection is made), "Logging Address" ("localhost"; after every change it
// reads back as the resolved destination: the host's name where one is known, else the
// dotted address) and "Port Number" (2001, 1024 to 49151). A change of address or port
// drops the connection; the next frame connects to the new destination. A destination
// that cannot be connected to is replaced, with a warning naming it, by this computer at
// port 2001; when that fails too, "Log to UDP" is switched off.
//
// Send failures, and records too large for one datagram (4096 bytes or more), are
// counted as network errors: the first 100 since construction or reset are logged as
// "Network error: " and the reason, the 100th also with "Too many network errors,
// stopping report of this error type". The frame is dropped; nothing is retried.
//
// Threading: one lock, the logger's recursive mutex, which is the end point's lock, the
// tree's and its parameters' own: processData on the end-point thread, parameter
// changes from client threads, tryConnect and reset all take it. Sending blocks only as
// long as the system's send of one datagram.

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParamString.h"
#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/outputdata/SocketAddress.h"
#include "posekit/outputdata/UdpSocket.h"
#include "posekit/videopipe/EndPointProcessor.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ov::eod {
class EngineOutputData;
}

namespace ov::engine {

class NetworkLogger : public VideoPipePack::EndPointProcessor, public Property::ParameterParent
{
public:
  static constexpr int kDefaultPort = 2001;
  static constexpr int kBufferSize = 4096;
  /// More than this many seconds between two readings of the UTC clock re-synchronise it.
  static constexpr double kUtcResyncSeconds = 10.0;
  static constexpr int kReportedNetworkErrors = 100;

  /// Writes the current UTC time; true when the clock has just re-synchronised.
  using UtcClock = std::function<bool(ov::timer::PreciseTimeValue&)>;

  /// Named "NetworkLogger", a window of 1; destination this computer at port 2001; the
  /// socket bound to an ephemeral port with 4096-byte buffers, not connected.
  /// An empty clock is Timer::currentUtcTime with kUtcResyncSeconds.
  /// Throws ov::eod::io::SocketError when the socket cannot be made or bound.
  explicit NetworkLogger(UtcClock utc_clock = {});
  ~NetworkLogger() override;

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  /// The network error count returns to 0.
  void reset() override;
  void processData(Position current, Position oldest) override;
  void notifyParameterChanged(Property::ParameterBase* parameter) override;

  /// Connects the socket to the destination; false, with the reason in the log and the
  /// socket not connected, on failure.
  bool tryConnect();

  Property::ParamBool& logToUDP() { return _logToUDP; }
  Property::ParamString& loggingAddress() { return _loggingAddress; }
  Property::ParamInt& portNumber() { return _portNumber; }
  Property::ParameterParent& controls() { return *this; }

  // For inspection under the lock.
  const ov::eod::io::SocketAddress& destination() const noexcept { return _destination; }
  const ov::eod::io::UdpSocket& socket() const noexcept { return _socket; }
  int networkErrorCount() const noexcept { return _networkErrorCount; }

private:
  void onPortChanged();
  void onAddressChanged();
  /// Connects, falling back to this computer at port 2001; false when both fail.
  bool connectWithFallback();
  void sendFrame(ov::eod::EngineOutputData& frame);
  void countNetworkError(const std::string& reason);

  ov::thread::Mutex _mutex;
  const std::vector<std::uint8_t> _objectIds;
  int _networkErrorCount = 0;
  Property::ParamBool _logToUDP;
  Property::ParamString _loggingAddress;
  Property::ParamInt _portNumber;
  ov::eod::io::SocketAddress _destination;
  ov::eod::io::UdpSocket _socket;
  UtcClock _utcClock;
  // Kept from frame to frame so that sending allocates nothing once it has grown.
  std::vector<char> _buffer;
};

} // namespace ov::engine
