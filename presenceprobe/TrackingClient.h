#pragma once
// What the tuning dialogs ask of the stereo display library's tracking client:
// its eight exports of the same names. The default client calls them in
// libParallaxa.so; tests give the dialogs a fake.
//
// The exports run on the caller's thread; the dialogs call them from the
// user-interface thread only.

namespace presenceprobe {

class TrackingClient
{
public:
  virtual ~TrackingClient() = default;

  /// Connects to the tracking server and starts tracking; 0 on success.
  virtual int VXInitCamera(int comFlags, int classContext, int extendedInitialisation) = 0;
  virtual int VXSetFixedPoint(unsigned on) = 0;
  virtual bool VXGetTrackState() = 0;
  virtual int VXSetWinPos(float left, float top, float right, float bottom, unsigned format) = 0;
  /// Opens (1) or closes (0) the gate of VXSetWinPos.
  virtual int VXStartIC(int on) = 0;
  virtual int VXCloseCamera() = 0;
  virtual float VXGetxoffadd() = 0;
  virtual int VXSetxoffadd(float value) = 0;
};

/// The client of libParallaxa.so; lives as long as the process.
TrackingClient& parallaxaClient();

} // namespace presenceprobe
