// The device control exports: the kept camera's wake, sleep and keep-alive,
// the camera's path, its 3D mode and its infrared level.

#include "irlink/irlink.h"

#include "irlink/CameraControl3D.h"
#include "irlink/CorvidCamera.h"
#include "irlink/detail/ExportSupport.h"

#include <memory>

using irlink::CameraControl3D;
using irlink::CorvidCamera;
using irlink::detail::cameraMutex;
using irlink::detail::findCamera;
using irlink::detail::guarded;

namespace {

// The camera kept between calls; null until Control_3D_Init() finds one and again after
// Control_3D_Uninit(). It is read and changed only with cameraMutex() held.
std::unique_ptr<CameraControl3D> g_control;

// The kept camera's work: -64 without it, else `failure` when it fails.
template <class F> int withControl(int failure, F work)
{
  return guarded(failure, [&] {
    std::lock_guard lock(cameraMutex());
    if (!g_control)
      return -64;
    // The camera's own codes (1, 160 or an HRESULT) are folded into the one failure code of the
    // export.
    return work(*g_control) != 0 ? failure : 0;
  });
}

} // namespace

extern "C" {

int Control_3D_Init()
{
  return guarded(-2, [] {
    std::lock_guard lock(cameraMutex());
    // A repeated call succeeds without a new search and keeps the same camera.
    if (g_control)
      return 0;
    auto control = std::make_unique<CameraControl3D>();
    if (control->init() != 0)
      return -2;
    // Stored only after a successful search, so a failed one leaves g_control null and the wake,
    // sleep and keep-alive exports keep returning -64.
    g_control = std::move(control);
    return 0;
  });
}

int Control_3D_Uninit()
{
  std::lock_guard lock(cameraMutex());
  if (g_control)
    g_control->release();
  g_control.reset();
  return 0;
}

int Wake_up_3DCam()
{
  return withControl(-61, [](CameraControl3D& c) { return c.wakeUp(); });
}

int Sleep_down_3DCam()
{
  return withControl(-62, [](CameraControl3D& c) { return c.sleepDown(); });
}

int send_Msg()
{
  return withControl(-63, [](CameraControl3D& c) { return c.keepAlive(); });
}

int Get_3D_Camera_ptr(char16_t* buffer, int state, int buffer_length)
{
  // The search comes before the buffer check, so a missing camera gives -50 even with a null
  // buffer.
  return guarded(-50, [&] {
    std::lock_guard lock(cameraMutex());
    CorvidCamera camera;
    if (camera.find(irlink::kAnyChip, state != 0 ? irlink::kStateEquals : irlink::kStateMinus) !=
        irlink::kFound) {
      irlink::detail::say("Can't find CorvidCamera!");
      return -50;
    }
    // The path is a node under /dev, plain ASCII.
    const std::string& path = camera.devicePath();
    // buffer_length counts char16_t units and must leave room for the terminator: "/dev/video0"
    // has 11 characters and needs 12. On -53 nothing is written.
    if (!buffer || buffer_length < 0 || path.size() >= static_cast<std::size_t>(buffer_length))
      return -53;
    for (std::size_t i = 0; i < path.size(); ++i)
      buffer[i] = static_cast<unsigned char>(path[i]);
    buffer[path.size()] = u'\0';
    return 0;
  });
}

int Camera_set_3D(int on)
{
  const int failure = on == 1 ? -57 : -56;
  return guarded(failure, [&] {
    std::lock_guard lock(cameraMutex());
    CorvidCamera camera;
    if (!findCamera(camera))
      return -50;
    // Tested after the search: without a camera the result is -50, otherwise a value other than 0
    // or 1 is handed back as the result.
    if (on != 0 && on != 1)
      return on;
    const std::uint8_t wanted = on == 1 ? irlink::kCommand3DOn : irlink::kCommand3DOff;
    std::uint8_t mode = 0;
    if (camera.commandState(mode) != 0)
      return failure;
    // No command is sent when the camera already reports the wanted mode.
    if (mode == wanted)
      return 0;
    return camera.sendCommand(wanted) != 0 ? failure : 0;
  });
}

int Camera_SetIR_value(unsigned level)
{
  // Tested before the lock and the search, so a bad level gives -53 even without a camera. A
  // negative number passed by the caller arrives as a large unsigned one and is refused too.
  if (level < 1 || level > 99)
    return -53;
  return guarded(-58, [&] {
    std::lock_guard lock(cameraMutex());
    CorvidCamera camera;
    if (!findCamera(camera))
      return -50;
    return camera.setIrLevel(static_cast<int>(level)) != 0 ? -58 : 0;
  });
}

} // extern "C"
