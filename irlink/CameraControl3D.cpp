/*
 * Forwards the wake, sleep and keep-alive requests to the one camera that init() found; waking and
 * sleeping share one read-modify-write of the wake register.
 */
#include "irlink/CameraControl3D.h"

namespace irlink {

namespace {

constexpr std::uint8_t kWakeBit = 0x04;

} // namespace

int CameraControl3D::init()
{
  return _camera.find(106, kStateMinus);
}

int CameraControl3D::release()
{
  return _camera.release();
}

int CameraControl3D::wakeUp()
{
  if (const int rc = keepAlive())
    return rc;
  return setWakeBit(true);
}

int CameraControl3D::sleepDown()
{
  return setWakeBit(false);
}

int CameraControl3D::keepAlive()
{
  return _camera.sendCommand(kCommandKeepAlive);
}

int CameraControl3D::setWakeBit(bool on)
{
  std::uint8_t value = 0;
  if (const HRESULT hr = _camera.readRegister(kRegisterWake, value))
    return hr;
  // Only bit 2 changes: 0x41 becomes 0x45 on waking and 0x41 again on sleeping.
  value = static_cast<std::uint8_t>(on ? (value | kWakeBit) : (value & ~kWakeBit));
  return _camera.writeRegister(kRegisterWake, value);
}

} // namespace irlink
