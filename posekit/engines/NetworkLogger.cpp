/*
 * Turns the output records of frames into UDP datagrams, at most one per frame. A change of
 * address or port adjusts the destination and drops the connection; processData connects again on
 * the next frame, with a fallback destination, and passes the frame to sendFrame. There the delay
 * is stamped and the chosen records are serialised and sent, with failures going to a counter that
 * limits the log. One recursive mutex covers parameters, destination, socket and counter.
 */
#include "posekit/engines/NetworkLogger.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/PreciseClock.h"
#include "posekit/engines/detail/SelectedRecords.h"
#include "posekit/foundation/Lock.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/FaceOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/SocketError.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/videopipe/VideoData.h"

#include <algorithm>
#include <initializer_list>

namespace ov::engine {

namespace {

void log(const std::string& text, int line, const char* function)
{
  Debug::logMessage(text, Debug::CodeLocation(line, __FILE__, function));
}

} // namespace

NetworkLogger::NetworkLogger(UtcClock utc_clock)
    : EndPointProcessor(1, "NetworkLogger"),
      _objectIds{ov::eod::TimingOutputData::OBJECT_ID, ov::eod::EngineStateOutputData::OBJECT_ID,
                 ov::eod::HeadOutputDataV2::OBJECT_ID, ov::eod::FaceOutputData::OBJECT_ID},
      _logToUDP(false, "Log to UDP"), _loggingAddress("localhost", "Logging Address"),
      _portNumber(kDefaultPort, 1024, 49151, "Port Number"), _destination(kDefaultPort, "localhost"),
      _socket(0, kBufferSize, kBufferSize), _utcClock(std::move(utc_clock))
{
  if (!_utcClock)
    _utcClock = [](ov::timer::PreciseTimeValue& time) { return Timer::currentUtcTime(time, kUtcResyncSeconds); };
  // The handlers read and write the other parameters: one lock for the tree and frames.
  shareLockWithParameters();
  for (Property::ParameterBase* parameter :
       std::initializer_list<Property::ParameterBase*>{&_logToUDP, &_loggingAddress, &_portNumber})
    addParameter(parameter, true);
}

NetworkLogger::~NetworkLogger() = default;

void NetworkLogger::reset()
{
  ov::thread::Lock lock(&_mutex);
  _networkErrorCount = 0;
}

// A change of "Log to UDP" needs no handler here: processData reads its value on every frame and
// connects or disconnects to match.
void NetworkLogger::notifyParameterChanged(Property::ParameterBase* parameter)
{
  ov::thread::Lock lock(&_mutex);
  if (parameter == &_loggingAddress)
    onAddressChanged();
  else if (parameter == &_portNumber)
    onPortChanged();
}

void NetworkLogger::onPortChanged()
{
  const int port = _portNumber.value();
  if (port == _destination.port())
    return;
  _socket.disconnect();
  _destination.setPort(std::max(port, 0));
  _portNumber.set(_destination.port(), false, true);
}

// The handler writes the parameters back without notify, so it is never entered again
// from its own change: nothing is shared between loggers.
void NetworkLogger::onAddressChanged()
{
  // The host is set on a copy, so the old destination is still there to compare with, and a new
  // text that yields an equal destination keeps the connection.
  ov::eod::io::SocketAddress resolved = _destination;
  resolved.setHost(_loggingAddress.value());
  if (!resolved.equals(_destination)) {
    _socket.disconnect();
    _destination = resolved;
  }
  _portNumber.set(_destination.port(), false, true);
  _loggingAddress.set(_destination.hostName(false), false, true);
}

bool NetworkLogger::tryConnect()
{
  ov::thread::Lock lock(&_mutex);
  try {
    _socket.connect(_destination);
    log("Connected to: " + _destination.describe(), __LINE__, "ov::engine::NetworkLogger::tryConnect");
    return true;
  } catch (const ov::eod::io::SocketError& e) {
    log(e.what(), __LINE__, "ov::engine::NetworkLogger::tryConnect");
    _socket.disconnect();
    return false;
  }
}

bool NetworkLogger::connectWithFallback()
{
  if (tryConnect())
    return true;
  // The setter has long reported success: say which destination was given up.
  log("WARNING: cannot send to " + _destination.describe() + ", sending to localhost : 2001 instead",
      __LINE__, "ov::engine::NetworkLogger::processData");
  // These writes do not notify, so both handlers are called by hand. Coming from port 5000,
  // onPortChanged sees that 2001 differs from the destination's port, disconnects and takes it
  // over; onAddressChanged then does the same for the host.
  _portNumber.set(kDefaultPort, false, true);
  onPortChanged();
  _loggingAddress.set("localhost", false, true);
  onAddressChanged();
  return tryConnect();
}

void NetworkLogger::processData(Position current, Position /*oldest*/)
{
  ov::thread::Lock lock(&_mutex);
  if (_socket.isConnected() && !_logToUDP.value())
    _socket.disconnect();
  // Connecting waits for a frame, so a bad destination shows up here and not in the setter. When
  // both attempts fail the setting goes off, which keeps later frames from trying again each time.
  if (!_socket.isConnected() && _logToUDP.value() && !connectWithFallback())
    _logToUDP.set(false, false, true);
  if (!_socket.isConnected() || !_logToUDP.value())
    return;
  const std::shared_ptr<ov::eod::EngineOutputData> frame = (*current)->engineOutputData();
  if (frame)
    sendFrame(*frame);
}

void NetworkLogger::sendFrame(ov::eod::EngineOutputData& frame)
{
  const std::shared_ptr<ov::eod::TimingOutputData> timing = frame.timingOutputData();
  if (!timing || !frame.isValid())
    return;
  ov::timer::PreciseTimeValue now;
  // True means the clock has just re-synchronised; this frame is then not sent and its delay stays
  // as it was.
  if (_utcClock(now))
    return;
  const ov::timer::PreciseTimeValue stamp = ov::timer::PreciseTimeValue::fromSecondsAndMilliseconds(
      static_cast<std::int64_t>(timing->gmtSeconds()), timing->gmtMilliseconds());
  // Set on the shared record before the copy is made, so the datagram carries it. A stamp of 100 s
  // 250 ms read at 100.300 s gives 0.05.
  timing->setDelay(static_cast<float>((now - stamp).toSeconds()));

  _buffer.clear();
  detail::selectedRecords(frame, _objectIds, true)->serialize(_buffer);
  // A record that would fill the buffer exactly is refused too: with a reported size of 4096, 4095
  // bytes go out and 4096 count as an error.
  if (_buffer.size() >= static_cast<std::size_t>(_socket.getSendBufferSize())) {
    countNetworkError("the record of frame " + std::to_string(frame.frameNumber()) + " takes " +
                      std::to_string(_buffer.size()) + " bytes, more than one datagram of at most " +
                      std::to_string(_socket.getSendBufferSize() - 1) + " bytes");
    return;
  }
  try {
    _socket.send(_buffer);
  } catch (const ov::eod::io::SocketError& e) {
    countNetworkError(e.what());
  }
}

void NetworkLogger::countNetworkError(const std::string& reason)
{
  // The old count decides on the reason, the new one on the closing message: error 100 finds 99
  // before it, so both are logged; error 101 finds 100 and is silent, though still counted.
  const int before = _networkErrorCount++;
  if (before < kReportedNetworkErrors)
    log("Network error: " + reason, __LINE__, "ov::engine::NetworkLogger::processData");
  if (_networkErrorCount == kReportedNetworkErrors)
    log("Too many network errors, stopping report of this error type", __LINE__,
        "ov::engine::NetworkLogger::processData");
}

} // namespace ov::engine
