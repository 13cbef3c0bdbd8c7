#pragma once
// The camera kept from Control_3D_Init to Control_3D_Uninit: chip type 106 in
// the '-' state, woken, put to sleep and kept alive. Not thread-safe: the
// library's lock is held around its calls.

#include "irlink/CorvidCamera.h"

namespace irlink {

class CameraControl3D
{
public:
  /// Searches for chip type 106 in the '-' state. ensures: 0 found, else the result of the search.
  int init();
  int release();
  /// The keep-alive command, then the wake bit (bit 2 of 0x2043) set.
  int wakeUp();
  /// The wake bit cleared.
  int sleepDown();
  /// The keep-alive command.
  int keepAlive();

private:
  int setWakeBit(bool on);

  CorvidCamera _camera;
};

} // namespace irlink
