// The camera controls of the C interface: exposure modes, image brightness,
// reflection minimising, the control panel, the industrial camera's memory
// channels and a file camera's end of movie. Each is a thin layer over the
// camera's own operation, which takes the camera's lock.
#include "posekit/api/ApiCamera.h"

#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiLibrary.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/cameras/Camera.h"
#include "posekit/cameras/PtGreyCamera.h"
#include "posekit/videodisplay/CameraControlPanel.h"
#include "posekit/videopipe/FileCamera.h"

#include <memory>
#include <vector>

namespace ov::miravue {

namespace {

using CameraPack::Camera;

/// The full frame with the camera handle and the output pointer checked; the body writes.
template <class Body>
ovReturnCode cameraGetter(const ApiSite& site, ovCameraHandle handle, const void* out, Body&& body)
{
  // The handle is checked before the output pointer, so a call with both wrong gets the handle's
  // refusal. The body returns nothing and runs only after both checks, so a refusal leaves *out
  // unwritten.
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, cameraRegistry(), handle))
      return rc;
    if (ovReturnCode rc = checkPointer(site, out))
      return rc;
    body(*cameraInterfacePtr(handle));
    return OV_API_RC_OK;
  });
}

/// The full frame with the camera handle checked; the body answers.
template <class Body>
ovReturnCode cameraSetter(const ApiSite& site, ovCameraHandle handle, Body&& body)
{
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, cameraRegistry(), handle))
      return rc;
    return body(*cameraInterfacePtr(handle));
  });
}

/// Whether the library's own control panel can show the camera.
bool ownPanelAvailable(const Camera& camera)
{
  return camera.hasCameraController() && qtGuiEnabled();
}

} // namespace

// A camera with neither panel is left alone without an error or a log line, so the caller cannot
// tell from this function whether anything appeared.
void showCameraControlPanel(const std::shared_ptr<Camera>& camera)
{
  if (ownPanelAvailable(*camera)) {
    // The legacy dialog flag: the panel deletes itself when it is closed, and keeps the
    // camera alive until then.
    auto* panel = CameraPack::createCameraControlPanel(camera, nullptr, nullptr, Qt::Dialog);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->show();
  } else if (camera->hasDriverControlPanel()) {
    camera->showDriverControlPanel(nullptr);
  }
}

} // namespace ov::miravue

using namespace ov::miravue;

extern "C" {

ovReturnCode ovCameraGetNumExposureModes(ovCameraHandle handle, int32_t* num_modes)
{
  const ApiSite site = OV_API_SITE;
  return cameraGetter(site, handle, num_modes, [&](Camera& camera) {
    *num_modes = static_cast<int32_t>(camera.exposureModes().size());
  });
}

// The index runs from 0 to one less than the count of ovCameraGetNumExposureModes. Both functions
// ask the camera afresh, so the index is tested against the modes of this call, not against a
// count handed out earlier.
ovReturnCode ovCameraEnumExposureModes(ovCameraHandle handle, int32_t index, int32_t* exposure_mode)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, cameraRegistry(), handle))
      return rc;
    if (ovReturnCode rc = checkPointer(site, exposure_mode))
      return rc;
    const std::vector<int> modes = cameraInterfacePtr(handle)->exposureModes();
    // With three modes the indices 0 to 2 pass, while 3 and -1 are refused; an empty list refuses
    // every index.
    if (index < 0 || static_cast<std::size_t>(index) >= modes.size()) {
      site.warn("Invalid index passed: " + std::to_string(index));
      return OV_API_RC_INVALID_ARGUMENT;
    }
    *exposure_mode = modes[static_cast<std::size_t>(index)];
    return OV_API_RC_OK;
  });
}

ovReturnCode ovCameraGetExposureMode(ovCameraHandle handle, int32_t* exposure_mode)
{
  const ApiSite site = OV_API_SITE;
  return cameraGetter(site, handle, exposure_mode,
                      [&](Camera& camera) { *exposure_mode = camera.exposureMode(); });
}

ovReturnCode ovCameraSetExposureMode(ovCameraHandle handle, int32_t exposure_mode)
{
  const ApiSite site = OV_API_SITE;
  return cameraSetter(site, handle, [&](Camera& camera) -> ovReturnCode {
    // The setter reports nothing that is used here, so the mode is read back and a difference is
    // taken as the refusal. The former mode is not put back by this function when that happens.
    camera.setExposureMode(exposure_mode);
    if (camera.exposureMode() != exposure_mode) {
      site.warn("The exposure_mode value passed is not supported by this camera.");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    return OV_API_RC_OK;
  });
}

ovReturnCode ovCameraGetImageBrightness(ovCameraHandle handle, int32_t* percent)
{
  const ApiSite site = OV_API_SITE;
  // The cast cuts off a fraction, so a brightness of 49.9 is reported as 49.
  return cameraGetter(site, handle, percent, [&](Camera& camera) {
    *percent = static_cast<int32_t>(camera.imageBrightness());
  });
}

ovReturnCode ovCameraSetImageBrightness(ovCameraHandle handle, int32_t percent)
{
  const ApiSite site = OV_API_SITE;
  return cameraSetter(site, handle, [&](Camera& camera) -> ovReturnCode {
    // One unsigned comparison covers both ends: -1 becomes 4294967295 and is refused like 101,
    // while 0 and 100 pass.
    if (static_cast<uint32_t>(percent) > 100u) {
      site.warn("Value is not a percentage between 0 and 100");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    camera.setImageBrightness(static_cast<float>(percent));
    return OV_API_RC_OK;
  });
}

ovReturnCode ovCameraGetReflectionMinimize(ovCameraHandle handle, int32_t* on)
{
  const ApiSite site = OV_API_SITE;
  return cameraGetter(site, handle, on,
                      [&](Camera& camera) { *on = camera.reflectionMinimize() ? 1 : 0; });
}

ovReturnCode ovCameraSetReflectionMinimize(ovCameraHandle handle, int32_t on)
{
  const ApiSite site = OV_API_SITE;
  return cameraSetter(site, handle, [&](Camera& camera) -> ovReturnCode {
    // Any non-zero value means on. The read-back compares truth values, so passing 5 works like
    // passing 1, and switching off succeeds on any camera that reports off afterwards, whether or
    // not it has the feature.
    camera.setReflectionMinimize(on != 0);
    if (camera.reflectionMinimize() != (on != 0)) {
      site.warn(
          "Reflection minimization does not appear to be supported by this camera, or whilst using "
          "this exposure-mode.");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    return OV_API_RC_OK;
  });
}

// Tests the same two conditions as showCameraControlPanel; keep them in step, or a client is told
// of a panel that ovCameraShowControlPanel does not open.
ovReturnCode ovCameraHasControlPanel(ovCameraHandle handle, int32_t* has_panel)
{
  const ApiSite site = OV_API_SITE;
  return cameraGetter(site, handle, has_panel, [&](Camera& camera) {
    *has_panel = ownPanelAvailable(camera) || camera.hasDriverControlPanel() ? 1 : 0;
  });
}

ovReturnCode ovCameraShowControlPanel(ovCameraHandle handle)
{
  const ApiSite site = OV_API_SITE;
  // Declared outside the first frame so that this owner outlives the lock: the camera stays alive
  // while its panel is being opened, even if another thread destroys the handle in between.
  std::shared_ptr<Camera> camera;
  const ovReturnCode rc = fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode refused = checkPointer(site, handle))
      return refused;
    if (ovReturnCode refused = checkHandle(site, cameraRegistry(), handle))
      return refused;
    camera = cameraInterfacePtr(handle);
    return OV_API_RC_OK;
  });
  // After a refusal the owner may still be empty, and showCameraControlPanel dereferences it, so
  // the second frame must not be reached.
  if (rc != OV_API_RC_OK)
    return rc;
  // Shown without the lock and the precision guard: a panel may run a loop of its own.
  return ladderFrame(site, [&]() -> ovReturnCode {
    showCameraControlPanel(camera);
    return OV_API_RC_OK;
  });
}

ovReturnCode ovCameraPtGreyRestoreMemoryChannel(ovCameraHandle handle, int32_t channel_num)
{
  const ApiSite site = OV_API_SITE;
  return lockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, cameraRegistry(), handle))
      return rc;
    const std::shared_ptr<Camera> camera = cameraInterfacePtr(handle);
    // Gives null for a camera of any other class. The raw pointer is borrowed from the owner
    // above, which has to stay in scope for as long as it is used.
    auto* industrial = dynamic_cast<CameraPack::PtGreyCamera*>(camera.get());
    if (!industrial) {
      site.note("Invalid camera type. Requires PointGrey camera.");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    if (industrial->running()) {
      site.note("Camera is in use.");
      return OV_API_RC_CAMERA_IN_USE;
    }
    const int channels = industrial->numMemoryChannels();
    // With two channels, 0 and 1 pass and the message names 0 to 1; a camera that reports none
    // refuses every number.
    if (channel_num < 0 || channel_num >= channels) {
      site.note("Invalid value for parameter channel_num. Must be from 0 to " +
                std::to_string(channels - 1));
      return OV_API_RC_INVALID_ARGUMENT;
    }
    if (!industrial->restoreFromMemoryChannel(channel_num))
      return OV_API_RC_CAMERA_NOT_FOUND;
    site.note("Ok");
    return OV_API_RC_OK;
  });
}

ovReturnCode ovCameraEOF(ovCameraHandle handle, int32_t* eof)
{
  const ApiSite site = OV_API_SITE;
  return cameraGetter(site, handle, eof, [&](Camera& camera) {
    // A camera that is not a file camera answers 0 with Ok instead of a refusal, so a client can
    // ask this of any camera in its loop.
    const auto* file = dynamic_cast<const CameraPack::FileCamera*>(&camera);
    *eof = file && file->endOfSequence() ? 1 : 0;
  });
}

} // extern "C"
