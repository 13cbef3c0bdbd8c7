#pragma once
// What the camera functions of the C interface share, and what the engine
// functions use of them: the handle test, the in-use rule, the camera type of
// a camera class, the conversions between the C records and the camera
// library's formats and lens parameters, and the camera family's part of
// shut-down.
//
// The internal routines behind the thin exports (ovCameraCreateInfoList,
// ovCameraDestroyInfoList, ovCameraCreate, ovCameraDestroy,
// ovCameraLensParamsFromHFOV) run the full frame themselves, so that they can
// be called from other exports' bodies too.
//
// All of it runs under apiMutex: the camera, list and format registries have
// no lock of their own.

#include "posekit/ov_api.h"

#include <memory>
#include <string>

namespace CameraPack {
class Camera;
class CameraInstanceInfo;
class VideoFormat;
} // namespace CameraPack
namespace ov::image::coords {
class LensParameters;
}

namespace ov::miravue {

class ApiSite;

/// False for a null handle, else whether the camera registry holds it.
bool cameraExists(ovCameraHandle handle);

/// The in-use rule: the factory hands out the live camera of a detected instance again, so a
/// camera whose handle is registered already is refused with "Camera is already in use.", -2.
ovReturnCode checkCameraNotAlreadyInUse(const ApiSite& site,
                                        const std::shared_ptr<CameraPack::Camera>& camera);

/// Of the creating functions: the settings' field of view, when it is the one that counts
/// (no lens parameters given), must be 1..179 ("Invalid value for
/// ovCameraSettings.approx_fov_deg. Must be between 1 and 179 degrees", -2) and becomes the
/// description's.
ovReturnCode applyFieldOfView(const ApiSite& site, const ovCameraSettings* settings,
                              CameraPack::CameraInstanceInfo& info);
/// The factory's camera of the description. A factory error is logged with its text and gives
/// -9; so does no camera, with the plain message noCamera.
ovReturnCode accessCamera(const ApiSite& site, const CameraPack::CameraInstanceInfo& info,
                          const char* noCamera, std::shared_ptr<CameraPack::Camera>& camera);
/// The last steps of every creating function: the settings' lens parameters set (unchecked),
/// the camera registered and its handle written, "Ok".
ovReturnCode registerCamera(const ApiSite& site, const std::shared_ptr<CameraPack::Camera>& camera,
                            const ovCameraSettings* settings, ovCameraHandle* handle);

/// The type of a camera class by its exact type name.
/// - throws: ov::engine::EngineError -13 "Unknown camera class type!" for any other name.
ovCameraType getOvCameraType(const std::string& typeName);

CameraPack::VideoFormat toVideoFormat(const ovCameraVideoFormat& format);
ovCameraVideoFormat fromVideoFormat(const CameraPack::VideoFormat& format);

/// calib_res.w > 0, the focal lengths and the principal point non-zero, and all ten doubles
/// finite. calib_res.h, the skew and the distortion terms are not examined otherwise, and
/// negative focal lengths are valid.
bool isValidLensParams(const ovCameraLensParams& lens);
/// Field-by-field copies, without scaling or sign change.
ov::image::coords::LensParameters toLensParameters(const ovCameraLensParams& lens);
ovCameraLensParams fromLensParameters(const ov::image::coords::LensParameters& lens);

/// Shows the library's own controller panel when the camera has a controller and the Qt GUI
/// is allowed, else the driver's panel when there is one. Without the interface lock.
void showCameraControlPanel(const std::shared_ptr<CameraPack::Camera>& camera);

/// Empties the list, format and camera registries, in that order (shut-down).
void clearCameraRegistries();
/// Forgets every registered camera type and detection result (shut-down, and
/// ovCameraDeregisterTypes).
void forgetCameraTypes();

ovReturnCode cameraCreateInfoListInternal(ovCameraInfoList* list);
ovReturnCode cameraDestroyInfoListInternal(ovCameraInfoList* list);
ovReturnCode cameraCreateInternal(const ovCameraInfo* camera_info, const ovCameraSettings* settings,
                                  ovCameraHandle* handle);
ovReturnCode cameraDestroyInternal(ovCameraHandle* handle);
ovReturnCode cameraLensParamsFromHFOVInternal(int32_t hfov_deg, ovSize2i res,
                                              ovCameraLensParams* lens_params);

} // namespace ov::miravue
