/*
 * Forwards each tracking call, arguments and result unchanged, to the global function of the same
 * name. The client adds no state of its own, so parallaxaClient can hand the same instance to
 * every caller.
 */
#include "presenceprobe/ParallaxaClient.h"

#include "parallaxa/Parallaxa.h"

namespace presenceprobe {

int ParallaxaClient::VXInitCamera(int comFlags, int classContext, int extendedInitialisation)
{
  // Without the leading :: the name would mean this member, which would then call itself without
  // end.
  return ::VXInitCamera(comFlags, classContext, extendedInitialisation);
}

int ParallaxaClient::VXSetFixedPoint(unsigned on)
{
  return ::VXSetFixedPoint(on);
}

bool ParallaxaClient::VXGetTrackState()
{
  return ::VXGetTrackState();
}

int ParallaxaClient::VXSetWinPos(float left, float top, float right, float bottom, unsigned format)
{
  return ::VXSetWinPos(left, top, right, bottom, format);
}

int ParallaxaClient::VXStartIC(int on)
{
  return ::VXStartIC(on);
}

int ParallaxaClient::VXCloseCamera()
{
  return ::VXCloseCamera();
}

float ParallaxaClient::VXGetxoffadd()
{
  return ::VXGetxoffadd();
}

int ParallaxaClient::VXSetxoffadd(float value)
{
  return ::VXSetxoffadd(value);
}

TrackingClient& parallaxaClient()
{
  static ParallaxaClient client;
  return client;
}

} // namespace presenceprobe
