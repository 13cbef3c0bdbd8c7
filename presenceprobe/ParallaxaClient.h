#pragma once
// The tracking client of libParallaxa.so: each call goes to the stereo
// display library's export of the same name.
//
// Bound to the user-interface thread, as the exports are to the thread that
// connected.

#include "presenceprobe/TrackingClient.h"

namespace presenceprobe {

class ParallaxaClient final : public TrackingClient
{
public:
  int VXInitCamera(int comFlags, int classContext, int extendedInitialisation) override;
  int VXSetFixedPoint(unsigned on) override;
  bool VXGetTrackState() override;
  int VXSetWinPos(float left, float top, float right, float bottom, unsigned format) override;
  int VXStartIC(int on) override;
  int VXCloseCamera() override;
  float VXGetxoffadd() override;
  int VXSetxoffadd(float value) override;
};

} // namespace presenceprobe
