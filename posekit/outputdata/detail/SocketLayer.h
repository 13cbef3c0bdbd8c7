#pragma once
// Private to posekit/outputdata: the socket system that SocketAddress and
// UdpSocket use and what it tells of the local computer, learned once per
// process on first use (thread-safe).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::udpsocket {
class SocketSystem;
}

namespace ov::eod::io::detail {

struct LocalComputer
{
  std::string name;
  /// Up to maxAddresses IPv4 addresses of its interfaces.
  std::vector<std::uint32_t> addresses;
  static constexpr std::size_t maxAddresses = 16;
};

struct SocketLayerState;

::platform::udpsocket::SocketSystem& socketSystem();

/// The local computer, learned on the first call. A failure throws
/// SocketError ("Error resolving hostname", "gethostbyname() failed for local
/// hostname"), and the next call tries again.
const LocalComputer& localComputer();

/// For tests: the layer uses `system`, with the local computer learned anew
/// from it, while the scope lives. Not for concurrent use of the layer.
class ScopedSocketSystem
{
public:
  explicit ScopedSocketSystem(::platform::udpsocket::SocketSystem& system);
  ScopedSocketSystem(const ScopedSocketSystem&) = delete;
  ScopedSocketSystem& operator=(const ScopedSocketSystem&) = delete;
  ~ScopedSocketSystem();

private:
  SocketLayerState* m_previous;
  std::unique_ptr<SocketLayerState> m_layer;
};

} // namespace ov::eod::io::detail
