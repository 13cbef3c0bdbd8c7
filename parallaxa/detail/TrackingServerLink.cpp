/*
 * Holds the one process-wide server pointer that setConnectedServer replaces and connectedServer
 * reads, without any lock.
 */
#include "parallaxa/detail/TrackingServerLink.h"

namespace parallaxa::detail {
namespace {
TrackingServerLink* g_server = nullptr;
}

TrackingServerLink* connectedServer()
{
  return g_server;
}

void setConnectedServer(TrackingServerLink* server)
{
  g_server = server;
}

} // namespace parallaxa::detail
