#pragma once
// The error of the UDP output socket layer (SocketAddress, UdpSocket).
//
// Most texts are a context, ": " and the text of the system's error code
// (socketErrorText); refusals of the caller's request carry the context
// alone.

#include "posekit/outputdata/EODError.h"

#include <string>

namespace ov::eod::io {

class SocketError : public EODError
{
public:
  explicit SocketError(const std::string& message) : EODError(message) {}
  /// context, ": " and socketErrorText(code).
  SocketError(const std::string& context, int code);
  const char* errorName() const noexcept override;
};

/// The text of an error code of the socket layer (an errno value or one of
/// the host errors of platform/udpsocket); "No error message is defined for
/// this exception." for codes without one.
std::string socketErrorText(int code);

} // namespace ov::eod::io
