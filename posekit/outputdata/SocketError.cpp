/*
 * Builds the exception text for failed socket calls by joining what was attempted with a sentence
 * looked up from the error code. The look-up is a pure switch without state, so it can also be
 * called on its own, from any thread. It takes errno values and the resolver's host errors through
 * the same integer, and codes without an entry still yield a usable sentence.
 */
#include "posekit/outputdata/SocketError.h"

#include "platform/udpsocket/SocketSystem.h"

#include <cerrno>

namespace ov::eod::io {

// The whole message is put together before the base class is constructed. For example, "Failed to
// build socket." with EMFILE reads "Failed to build socket.: No more socket descriptors are
// available."
SocketError::SocketError(const std::string& context, int code)
    : EODError(context + ": " + socketErrorText(code))
{
}

const char* SocketError::errorName() const noexcept
{
  // A string literal lives as long as the program, so the pointer stays valid after the exception
  // is gone, and nothing here can throw.
  return "SocketError";
}

std::string socketErrorText(int code)
{
  // The texts that the output's users know from the Windows Sockets codes,
  // keyed on the errno values and host errors that stand for those codes.
  namespace sockets = ::platform::udpsocket;
  // Both families of codes share one switch, so their values must all differ: two equal case
  // labels would not compile. This also forbids adding EAGAIN beside EWOULDBLOCK on Linux, where
  // the two are the same number.
  switch (code) {
  case EINTR:
    return "The (blocking) call was canceled via WSACancelBlockingCall()";
  case EBADF:
    return "For Windows CE AF_IRDA sockets only: the shared serial port is busy.";
  case EFAULT:
    return "The namelen argument is incorrect.";
  case EINVAL:
    return "The socket is not already bound to an address.";
  case EMFILE:
    return "No more socket descriptors are available.";
  case EWOULDBLOCK:
    return "The socket is marked as non-blocking and the connection cannot be completed "
           "manually.";
  case EINPROGRESS:
    return "A blocking Windows Sockets 1.1 call is in progress, or the service provider is still "
           "processing a callback function.";
  case ENOTSOCK:
    return "The descriptor is not a socket.";
  case EMSGSIZE:
    return "The message was too large to fit in the buffer provided and was truncated";
  case EPROTOTYPE:
    return "The specified protocol is the wrong type for this socket.";
  case EPROTONOSUPPORT:
    return "The specified protocol is not supported.";
  case ESOCKTNOSUPPORT:
    return "The specified socket type is not supported in this address family.";
  case EAFNOSUPPORT:
    return "The specified address family is not supported.";
  case EADDRINUSE:
    return "The specified address is already in use.";
  case EADDRNOTAVAIL:
    return "The specified address is not available from the local machine.";
  case ENETDOWN:
    return "The network subsystem or the associated service provider has failed.";
  case ENETUNREACH:
    return "The network can't be reached from this host at this time.";
  case ECONNRESET:
    return "The connection was forcibly closed by the remote host.";
  case ENOBUFS:
    return "No buffer space is available. The socket cannot be created.";
  case EISCONN:
    return "The socket is already connected.";
  case ETIMEDOUT:
    return "Attempt to connect timed out without establishing a connection";
  case ECONNREFUSED:
    return "The attempt to connect was forcefully rejected.";
  case EHOSTUNREACH:
    return "The host was unreachable.";
  case sockets::kHostNotFound:
    return "Authoritative answer host not found.";
  case sockets::kHostTryAgain:
    return "Nonauthoritative host not found, or server failed.";
  case sockets::kHostNoRecovery:
    return "A nonrecoverable error occurred.";
  case sockets::kHostNoData:
    return "Valid name, no data record of requested type.";
  // Also taken for 0, so callers test for failure before they ask for a text.
  default:
    return "No error message is defined for this exception.";
  }
}

} // namespace ov::eod::io
