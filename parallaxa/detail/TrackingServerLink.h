#pragma once
// Private to parallaxa: what the renderer exports ask of the tracking server.

#include "parallaxa/Parallaxa.h"

namespace parallaxa::detail {

/// The connected tracking server as the renderer exports see it. A failed
/// call answers the zeroed value. Bound to the caller's thread.
class TrackingServerLink
{
public:
  virtual ~TrackingServerLink() = default;
  virtual void setAngle(float ratio) = 0;
  virtual void setFocus(float ratio) = 0;
  virtual float angle() = 0;
  virtual float focus() = 0;
  virtual void setFlat(bool flat) = 0;
  virtual void setNear(float nearPlane) = 0;
  virtual void setFar(float farPlane) = 0;
  virtual VXcamera_info cameraInfo() = 0;
};

/// The connected server, or null. Not owned: the connection's owner installs
/// it on connecting and removes it (null) on disconnecting.
TrackingServerLink* connectedServer();
void setConnectedServer(TrackingServerLink* server);

} // namespace parallaxa::detail
