/*
 * Keeps the socket system in use together with what was learned from it about the local computer.
 * Both accessors go through currentLayer, which picks the state installed by a ScopedSocketSystem,
 * or else the process-wide one. Each state has its own once flag, so a replaced system never shows
 * the name and addresses cached for another.
 */
#include "posekit/outputdata/detail/SocketLayer.h"

#include "platform/udpsocket/SocketSystem.h"
#include "posekit/outputdata/SocketError.h"

#include <mutex>

namespace ov::eod::io::detail {

struct SocketLayerState
{
  explicit SocketLayerState(::platform::udpsocket::SocketSystem& s) : system(s) {}

  ::platform::udpsocket::SocketSystem& system;
  std::once_flag learned;
  LocalComputer local;
};

namespace {

using Layer = SocketLayerState;

Layer& systemLayer()
{
  static Layer layer(::platform::udpsocket::posixSocketSystem());
  return layer;
}

// Replaced only by tests, between uses of the layer.
Layer* g_layer = nullptr;

Layer& currentLayer()
{
  return g_layer ? *g_layer : systemLayer();
}

LocalComputer learnLocalComputer(::platform::udpsocket::SocketSystem& system)
{
  LocalComputer local;
  if (const int code = system.hostName(local.name))
    throw SocketError("Error resolving hostname", code);
  // The host name's own addresses would miss the interfaces where the name
  // maps to a loopback address (127.0.1.1 on Debian).
  if (const int code = system.interfaceAddresses(local.addresses))
    throw SocketError("gethostbyname() failed for local hostname", code);
  // Keeps the first 16 addresses and drops the rest.
  if (local.addresses.size() > LocalComputer::maxAddresses)
    local.addresses.resize(LocalComputer::maxAddresses);
  return local;
}

} // namespace

::platform::udpsocket::SocketSystem& socketSystem()
{
  return currentLayer().system;
}

const LocalComputer& localComputer()
{
  Layer& layer = currentLayer();
  // An exception leaves the once flag unset, which is what allows the retry; local is assigned
  // only after both queries succeed.
  std::call_once(layer.learned, [&layer] { layer.local = learnLocalComputer(layer.system); });
  return layer.local;
}

ScopedSocketSystem::ScopedSocketSystem(::platform::udpsocket::SocketSystem& system)
    : m_previous(g_layer), m_layer(std::make_unique<SocketLayerState>(system))
{
  g_layer = m_layer.get();
}

ScopedSocketSystem::~ScopedSocketSystem()
{
  // Nested scopes must end in reverse order, since each restores the state it found.
  g_layer = m_previous;
}

} // namespace ov::eod::io::detail
