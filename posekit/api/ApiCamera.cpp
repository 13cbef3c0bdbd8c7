// The camera functions of the C interface: camera types and detection lists,
// cameras made from a list entry or a movie file, their destruction, and the
// getters of type, model and format.
#include "posekit/api/ApiCamera.h"

#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/api/ApiStrings.h"
#include "posekit/cameras/Camera.h"
#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/ImagePushCamera.h"
#include "posekit/cameras/PtGreyCamera.h"
#include "posekit/diagnostics/CodeLocation.h"
#include "posekit/engines/EngineError.h"
#include "posekit/foundation/String.h"
#include "posekit/image/LensParameters.h"
#include "posekit/videopipe/FileCamera.h"
#include "posekit/videopipe/MovieFileInfo.h"
#include "posekit/videopipe/capture/DirectShowCamera.h"

#include <QFileInfo>

#include <cmath>
#include <vector>

namespace ov::miravue {

namespace {

using CameraPack::Camera;
using CameraPack::CameraFactoryHolder;
using CameraPack::CameraInstanceInfo;
using FactoryError = Debug::Error<Pattern::FactoryError>;

/// The type names of the four camera classes, by ovCameraType.
const std::string& typeNameOf(int type)
{
  // The position in the table is the ovCameraType value, so the order must follow that
  // enumeration. The index is used as it comes: callers check that it lies in
  // 0..OV_API_CAMERA_NUM_TYPES - 1 first.
  static const std::string names[OV_API_CAMERA_NUM_TYPES] = {
      CameraPack::DirectShowCamera::kTypeName, CameraPack::PtGreyCamera::kTypeName,
      CameraPack::ImagePushCamera::kTypeName, CameraPack::FileCamera::kTypeName};
  return names[type];
}

/// A new string handle of the text, owned by the caller (a list's model names).
ovStringHandle newString(const ov::string::String& text)
{
  // The registry gets its own copy of the text, so the handle stays usable after the camera
  // description it came from is gone.
  return stringRegistry().add(std::make_shared<ov::string::String>(text));
}

/// Removes the string handle's last owner; false when it is not registered.
bool destroyString(ovStringHandle handle)
{
  std::shared_ptr<ov::string::String> released;
  // A null handle is turned down before the registry is asked. The removed string stays in
  // released until this function returns, so it is not destroyed in the middle of the removal.
  return handle && stringRegistry().remove(handle, released);
}

} // namespace

// ---- Shared ----

/// Step of the creating functions: the settings' field of view, when it is the one that
/// counts (no lens parameters given), must be 1..179 and becomes the description's.
ovReturnCode applyFieldOfView(const ApiSite& site, const ovCameraSettings* settings,
                              CameraInstanceInfo& info)
{
  // Lens parameters win over the field of view: with both given, even a field of view of 500 is
  // ignored rather than refused. Without either, the description keeps the value it already has.
  if (!settings || settings->lens_params || !settings->approx_fov_deg)
    return OV_API_RC_OK;
  const int32_t degrees = *settings->approx_fov_deg;
  if (degrees < 1 || degrees > 179) {
    site.warn(
        "Invalid value for ovCameraSettings.approx_fov_deg. Must be between 1 and 179 degrees");
    return OV_API_RC_INVALID_ARGUMENT;
  }
  info.setApproxHFOV(static_cast<float>(degrees));
  return OV_API_RC_OK;
}

/// The factory's camera of the description; a factory error is logged with its text and
/// becomes -9, as does no camera (with the given plain message).
ovReturnCode accessCamera(const ApiSite& site, const CameraInstanceInfo& info, const char* noCamera,
                          std::shared_ptr<Camera>& camera)
{
  // Only the factory's own error becomes a return code here. Any other exception passes through to
  // the frame the calling function runs in.
  try {
    camera = CameraFactoryHolder::instance().access(info);
  } catch (const FactoryError& error) {
    site.warn(error.what());
    return OV_API_RC_CAMERA_NOT_FOUND;
  }
  if (!camera) {
    site.note(noCamera);
    return OV_API_RC_CAMERA_NOT_FOUND;
  }
  return OV_API_RC_OK;
}

/// The last steps of every creating function: the lens parameters of the settings (not
/// checked), the handle written, "Ok".
ovReturnCode registerCamera(const ApiSite& site, const std::shared_ptr<Camera>& camera,
                            const ovCameraSettings* settings, ovCameraHandle* handle)
{
  // The lens parameters are set before the camera is registered, so nobody can reach the camera
  // through its handle while it still has the old ones. Without lens parameters in the settings,
  // the camera keeps its own.
  if (settings && settings->lens_params)
    camera->setLensParams(toLensParameters(*settings->lens_params));
  *handle = cameraRegistry().add(camera);
  site.note("Ok");
  return OV_API_RC_OK;
}

bool cameraExists(ovCameraHandle handle)
{
  return cameraRegistry().exists(handle);
}

// Guards against two handles for one camera. The factory may return an object that a client
// already holds, and since the handle is derived from the object itself, looking that handle up in
// the registry reveals it.
ovReturnCode checkCameraNotAlreadyInUse(const ApiSite& site, const std::shared_ptr<Camera>& camera)
{
  if (!cameraExists(CameraRegistry::handleOf(camera)))
    return OV_API_RC_OK;
  site.warn("Camera is already in use.");
  return OV_API_RC_INVALID_ARGUMENT;
}

// The inverse of typeNameOf, found by comparing against each name in turn. A name outside the
// table throws instead of returning a code, so callers must run inside a frame that handles
// EngineError.
ovCameraType getOvCameraType(const std::string& typeName)
{
  for (int type = 0; type < OV_API_CAMERA_NUM_TYPES; ++type)
    if (typeName == typeNameOf(type))
      return static_cast<ovCameraType>(type);
  throw ov::engine::EngineError("Unknown camera class type!", OV_API_RC_UNKNOWN_ERROR,
                                DEBUG_CODE_LOCATION);
}

// Any non-zero bottom_up counts as true, so a value of 5 comes back as 1 after a round trip
// through fromVideoFormat.
CameraPack::VideoFormat toVideoFormat(const ovCameraVideoFormat& format)
{
  return CameraPack::VideoFormat(format.format, static_cast<double>(format.frame_rate),
                                 format.res.w, format.res.h, format.bottom_up != 0);
}

ovCameraVideoFormat fromVideoFormat(const CameraPack::VideoFormat& format)
{
  // The braces zero the whole record first, so a field not assigned below never reaches the client
  // uninitialised. The frame rate is narrowed from double to float on the way out.
  ovCameraVideoFormat record{};
  record.res.w = format.width();
  record.res.h = format.height();
  record.format = format.imageCode();
  record.frame_rate = static_cast<float>(format.frameRate());
  record.bottom_up = format.bottomUp() ? 1 : 0;
  return record;
}

// Says whether the values can be used as a camera model. Skew and k1 to k5 may be zero, as for an
// ideal lens, but the focal lengths and the principal point may not.
bool isValidLensParams(const ovCameraLensParams& lens)
{
  const double values[] = {lens.focal_len.x,
                           lens.focal_len.y,
                           lens.principal_point.x,
                           lens.principal_point.y,
                           lens.skew,
                           lens.k1,
                           lens.k2,
                           lens.k3,
                           lens.k4,
                           lens.k5};
  // This has to come before the comparisons below: NaN != 0.0 is true, so a NaN focal length would
  // pass them. Infinities are refused here as well.
  for (double value : values)
    if (!std::isfinite(value))
      return false;
  return lens.calib_res.w > 0 && lens.focal_len.x != 0.0 && lens.focal_len.y != 0.0 &&
         lens.principal_point.x != 0.0 && lens.principal_point.y != 0.0;
}

// Copies value by value without checking anything; a caller that needs valid input asks
// isValidLensParams first. Width becomes columns and height rows, so a 640 x 480 calibration gives
// 640 columns and 480 rows.
ov::image::coords::LensParameters toLensParameters(const ovCameraLensParams& lens)
{
  ov::image::coords::LensParameters result;
  result.setFx(lens.focal_len.x);
  result.setFy(lens.focal_len.y);
  result.setOx(lens.principal_point.x);
  result.setOy(lens.principal_point.y);
  result.setSkew(lens.skew);
  result.setK1(lens.k1);
  result.setK2(lens.k2);
  result.setK3(lens.k3);
  result.setK4(lens.k4);
  result.setK5(lens.k5);
  result.setCalImageCols(lens.calib_res.w);
  result.setCalImageRows(lens.calib_res.h);
  return result;
}

// The inverse of toLensParameters. The calibration size is filled as width, height, hence columns
// before rows.
ovCameraLensParams fromLensParameters(const ov::image::coords::LensParameters& lens)
{
  ovCameraLensParams record{};
  record.focal_len = {lens.fx(), lens.fy()};
  record.principal_point = {lens.ox(), lens.oy()};
  record.skew = lens.skew();
  record.k1 = lens.k1();
  record.k2 = lens.k2();
  record.k3 = lens.k3();
  record.k4 = lens.k4();
  record.k5 = lens.k5();
  record.calib_res = {lens.calImageCols(), lens.calImageRows()};
  return record;
}

// Drops the registries' ownership of lists and cameras. A camera that is shared elsewhere lives
// on, but its handle no longer counts as existing. The info and formats arrays that clients point
// into belong to the registered vectors, so they must not be read afterwards. Model name strings
// are in the string registry and are not touched here.
void clearCameraRegistries()
{
  cameraInfoListRegistry().clear();
  videoFormatListRegistry().clear();
  cameraRegistry().clear();
}

// Empties the factory only. Cameras and lists that already have handles stay in their registries.
void forgetCameraTypes()
{
  CameraFactoryHolder::instance().clear();
}

// ---- Lists ----

ovReturnCode cameraCreateInfoListInternal(ovCameraInfoList* list)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, list))
      return rc;
    // The count and the pointer are cleared before detection, so if an exception ends the call
    // halfway, the list reads as empty instead of showing leftovers.
    list->num_cameras = 0;
    list->info = nullptr;

    auto entries = std::make_shared<std::vector<ovCameraInfo>>();
    for (const CameraInstanceInfo& instance : CameraFactoryHolder::instance().detectedCameras()) {
      // These two types have creating functions of their own, and cameraCreateInternal refuses
      // them, so listing them would offer entries that cannot be used.
      if (instance.typeName() == CameraPack::FileCamera::kTypeName ||
          instance.typeName() == CameraPack::ImagePushCamera::kTypeName)
        continue;
      ovCameraInfo entry{};
      entry.type = getOvCameraType(instance.typeName());
      entry.model = newString(instance.modelName());
      // cameraCreateInternal later uses this number as the position in the factory's instance list
      // for the type, not as the position in this list.
      entry.instance_index = instance.instanceIndex();
      entry.num_formats = static_cast<int32_t>(instance.possibleFormats().size());
      entry.preferred_format_index = instance.preferredFormatIndex();
      auto formats = std::make_shared<std::vector<ovCameraVideoFormat>>();
      for (const CameraPack::VideoFormat& format : instance.possibleFormats())
        formats->push_back(fromVideoFormat(format));
      // The pointer is taken only once the vector is full, because push_back may move its storage.
      // An empty vector gives null. The registry entry behind formats_key keeps the array alive
      // after this loop pass.
      entry.formats = formats->empty() ? nullptr : formats->data();
      entry.formats_key = videoFormatListRegistry().add(formats);
      entries->push_back(entry);
    }

    // The registry shares ownership of this vector and list->info points straight into it, so the
    // client's array lives until the list is destroyed or the registries are cleared. Nothing may
    // be added to the vector from here on, as that could move the records.
    list->list_key = cameraInfoListRegistry().add(entries);
    list->num_cameras = static_cast<int32_t>(entries->size());
    list->info = entries->empty() ? nullptr : entries->data();
    site.note("Ok");
    return OV_API_RC_OK;
  });
}

ovReturnCode cameraDestroyInfoListInternal(ovCameraInfoList* list)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, list))
      return rc;
    if (list->num_cameras == 0)
      return OV_API_RC_OK;
    if (ovReturnCode rc = checkPointer(site, list->info))
      return rc;
    std::shared_ptr<std::vector<ovCameraInfo>> entries;
    // The key identifies the list, and the records walked below come from the registered vector.
    // The entries variable now owns that vector, which keeps the records readable although the
    // registry has let go of them.
    if (!list->list_key || !cameraInfoListRegistry().remove(list->list_key, entries)) {
      site.warn("Invalid ovCameraInfoList.");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    // Cleared as soon as the list is unregistered, so the error returns below leave an empty list
    // too. A second call with the same structure then ends at the zero count above.
    list->info = nullptr;
    list->num_cameras = 0;
    list->list_key = nullptr;

    // Each pass takes one entry's format array out of its registry, and the array is freed at the
    // end of the pass when the local owner goes.
    for (const ovCameraInfo& entry : *entries) {
      std::shared_ptr<std::vector<ovCameraVideoFormat>> formats;
      if (!entry.formats_key || !videoFormatListRegistry().remove(entry.formats_key, formats)) {
        site.warn("Invalid ovCameraVideoFormat.");
        return OV_API_RC_INVALID_ARGUMENT;
      }
    }
    // The model handles belong to the list, not to the client: one that was already destroyed on
    // its own is no longer registered and makes this step fail.
    for (const ovCameraInfo& entry : *entries)
      if (!destroyString(entry.model)) {
        site.warn("Invalid ovStringHandle.");
        return OV_API_RC_INVALID_ARGUMENT;
      }
    site.note("Ok");
    return OV_API_RC_OK;
  });
}

// ---- Creation and destruction ----

ovReturnCode cameraCreateInternal(const ovCameraInfo* camera_info, const ovCameraSettings* settings,
                                  ovCameraHandle* handle)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, camera_info))
      return rc;
    if (ovReturnCode rc = checkNewHandle(site, cameraRegistry(), handle))
      return rc;
    // Without this test an index of -1 would turn into a huge unsigned number further down and be
    // reported as a camera that is not available, instead of as a bad argument.
    if (camera_info->instance_index < 0) {
      site.warn("Precondition failure: camera_info->instance_index >= 0");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    // The camera is chosen by type and index alone. The model name must still be a valid handle,
    // but it is used only for the log text when the index is no longer available.
    if (ovReturnCode rc = checkHandle(site, stringRegistry(), camera_info->model))
      return rc;
    const int32_t type = camera_info->type;
    // Must come before typeNameOf, which indexes its table with this value unchecked.
    if (type < 0 || type >= OV_API_CAMERA_NUM_TYPES) {
      site.warn("Invalid camera type value specified: " + std::to_string(type));
      return OV_API_RC_INVALID_ARGUMENT;
    }
    if (type == OV_API_CAMERA_TYPE_IMAGE_PUSH) {
      site.warn("Use ovCameraCreateImagePush() to create an image push camera");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    if (type == OV_API_CAMERA_TYPE_FILE) {
      site.warn("Use ovCameraCreateFile() to create a file camera");
      return OV_API_RC_INVALID_ARGUMENT;
    }

    // An unregistered category is the factory's error, which the ladder turns into -13.
    const std::vector<CameraInstanceInfo>& instances =
        CameraFactoryHolder::instance().instanceInfo(typeNameOf(type));
    // The category is registered but has no camera, which differs from an unregistered category:
    // that one has already left through the factory's exception.
    if (instances.empty()) {
      site.warn("Could not find any available cameras of the specified type: " +
                std::to_string(type));
      return OV_API_RC_CAMERA_NOT_FOUND;
    }
    // The entry may come from an older list, and the number of cameras can have changed since.
    // With two instances, indexes 0 and 1 pass and 2 ends here.
    if (static_cast<std::size_t>(camera_info->instance_index) >= instances.size()) {
      std::shared_ptr<ov::string::String> model;
      stringRegistry().find(camera_info->model, model);
      site.warn("Could not create camera, it is not available. Is another process using it?: " +
                (model ? model->toStdString() : std::string()));
      return OV_API_RC_CAMERA_NOT_FOUND;
    }
    // A copy on purpose: the field of view and format chosen below apply to this creation only and
    // leave the factory's own description unchanged.
    CameraInstanceInfo info = instances[static_cast<std::size_t>(camera_info->instance_index)];

    if (ovReturnCode rc = applyFieldOfView(site, settings, info))
      return rc;
    // The index is checked against the factory's current formats, not against the array in
    // camera_info. With four formats, 0 to 3 are accepted; without an index the detected preferred
    // format stays.
    if (settings && settings->format_index) {
      const int32_t index = *settings->format_index;
      if (index < 0 || static_cast<std::size_t>(index) >= info.possibleFormats().size()) {
        site.warn("Invalid value for ovCameraSettings.format_index. Index out of range");
        return OV_API_RC_INVALID_ARGUMENT;
      }
      info.setPreferredFormatIndex(index);
    }

    std::shared_ptr<Camera> camera;
    if (ovReturnCode rc = accessCamera(site, info, "Camera could not be created", camera))
      return rc;
    // Must run before registerCamera, which would otherwise overwrite the lens parameters of a
    // camera that another handle is using.
    if (ovReturnCode rc = checkCameraNotAlreadyInUse(site, camera))
      return rc;
    return registerCamera(site, camera, settings, handle);
  });
}

ovReturnCode cameraDestroyInternal(ovCameraHandle* handle)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, handle))
      return rc;
    if (ovReturnCode rc = checkHandle(site, cameraRegistry(), *handle))
      return rc;
    std::shared_ptr<Camera> released;
    // Ownership moves from the registry to released, so the camera's destruction can wait until
    // the client's handle has been set to null.
    if (!cameraRegistry().remove(*handle, released)) {
      site.warn("Invalid ovCameraHandle passed.");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    *handle = nullptr;
    site.note("Ok");
    // The camera goes here unless an engine still holds it.
    released.reset();
    return OV_API_RC_OK;
  });
}

} // namespace ov::miravue

using namespace ov::miravue;

extern "C" {

ovReturnCode ovCameraRegisterType(int32_t type)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    // Registering a type can start a device search, so the thread is checked before the argument
    // is even looked at.
    if (ovReturnCode rc = checkMainThread(site))
      return rc;
    if (type < 0) {
      site.warn("Precondition failure: type >= 0");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    if (type >= OV_API_CAMERA_NUM_TYPES) {
      site.warn("Precondition failure: type < OV_API_CAMERA_NUM_TYPES");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    // The range checks above leave four possible values, so default means the file type. Image
    // push only logs a warning and still returns OK, since there is nothing to register.
    switch (type) {
    case OV_API_CAMERA_TYPE_WDM:
      site.note("Searching for cameras in category: WDM");
      // Enables the capture devices (emptying the directory's lists when they were
      // disabled), then detects.
      CameraPack::registerDirectShowCameraType();
      break;
    case OV_API_CAMERA_TYPE_POINTGREY:
      site.note("Searching for cameras in category: PointGrey");
      CameraPack::registerPtGreyCameraType();
      break;
    case OV_API_CAMERA_TYPE_IMAGE_PUSH:
      site.warn("It is not necessary to register cameras of type OV_API_CAMERA_TYPE_IMAGE_PUSH");
      break;
    default:
      // The movie framework is FFmpeg, always there.
      CameraPack::registerFileCameraType();
      break;
    }
    return OV_API_RC_OK;
  });
}

// Takes back all registrations at once. Creating a detected camera afterwards ends in the
// factory's error until its type is registered again, while existing camera handles stay
// registered.
ovReturnCode ovCameraDeregisterTypes(void)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [] {
    forgetCameraTypes();
    return OV_API_RC_OK;
  });
}

// The work is done in the internal function, which C++ code can call directly with the same checks
// and results.
ovReturnCode ovCameraCreateInfoList(ovCameraInfoList* list)
{
  const ApiSite site = OV_API_SITE;
  return ladderFrame(site, [&] { return cameraCreateInfoListInternal(list); });
}

ovReturnCode ovCameraDestroyInfoList(ovCameraInfoList* list)
{
  const ApiSite site = OV_API_SITE;
  return ladderFrame(site, [&] { return cameraDestroyInfoListInternal(list); });
}

// Of camera_info only the type, the instance index and the model handle are read, so its formats
// array plays no part in the creation.
ovReturnCode ovCameraCreate(const ovCameraInfo* camera_info, const ovCameraSettings* settings,
                            ovCameraHandle* handle)
{
  const ApiSite site = OV_API_SITE;
  return ladderFrame(site, [&] { return cameraCreateInternal(camera_info, settings, handle); });
}

// Makes a camera from a movie file. The file is checked in stages, each with its own return code:
// the name, its existence, whether it can be read as a movie, and whether a lens description is
// available. Only then is the factory involved.
ovReturnCode ovCameraCreateFile(ovStringHandle filename, int32_t loop,
                                const ovCameraSettings* settings, ovCameraHandle* handle)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    std::shared_ptr<ov::string::String> name;
    if (ovReturnCode rc = checkString(site, filename, name))
      return rc;
    if (ovReturnCode rc = checkNewHandle(site, cameraRegistry(), handle))
      return rc;
    const QString file = name->qString();

    if (!QFileInfo::exists(file)) {
      site.note("Movie file doesn't exist: " + name->toStdString());
      return OV_API_RC_FILE_NOT_READABLE;
    }
    const CameraPack::MovieFileInfo movie(file);
    if (!movie.isValid()) {
      std::string text = "Cannot read this type of video file: " + name->toStdString();
      if (!movie.errorString().isEmpty())
        text += " - (" + movie.errorString().toStdString() + ")";
      site.note(text);
      return OV_API_RC_UNSUPPORTED_FILE_TYPE;
    }
    const bool ownChain = movie.hasTransformChain(0);
    // A movie that carries its own transform chain needs no settings. Any other movie needs lens
    // parameters or a field of view, because nothing else describes its lens.
    if (!ownChain && !(settings && (settings->lens_params || settings->approx_fov_deg))) {
      site.note("Requires lens-parameters file or a field-of-view argument. Both arguments cannot "
                "be null.");
      return OV_API_RC_INVALID_ARGUMENT;
    }

    // Registered on demand, so clients can open movies without calling ovCameraRegisterType first,
    // also after the types have been deregistered.
    CameraPack::registerFileCameraType();
    CameraInstanceInfo info(CameraPack::FileCamera::kTypeName, -1,
                            CameraPack::FileCamera::kTypeName, {}, "", "", 55.0f);
    if (ovReturnCode rc = applyFieldOfView(site, settings, info))
      return rc;
    // The path and the choice of transform chain travel inside the description, so they must be
    // set before the factory is asked for the camera.
    info.setMovieFile(*name);
    info.setUseFileTransformChain(ownChain);

    std::shared_ptr<Camera> camera;
    if (ovReturnCode rc = accessCamera(site, info, "File camera could not be created", camera))
      return rc;
    // Comes before the loop flags are changed below, so a movie camera that is already in use
    // keeps its playback mode.
    if (ovReturnCode rc = checkCameraNotAlreadyInUse(site, camera))
      return rc;
    // The factory returns the base class, but the playback flags exist on FileCamera. A camera of
    // another class gives null and is treated as not created.
    auto* fileCamera = dynamic_cast<CameraPack::FileCamera*>(camera.get());
    if (!fileCamera) {
      site.note("File camera could not be created");
      return OV_API_RC_CAMERA_NOT_FOUND;
    }
    // The two flags exclude each other: the one switched off goes first.
    if (loop != 0) {
      fileCamera->setReadFrameNumberFromFile(false);
      fileCamera->setLoop(true);
    } else {
      fileCamera->setLoop(false);
      fileCamera->setReadFrameNumberFromFile(true);
    }
    return registerCamera(site, camera, settings, handle);
  });
}

ovReturnCode ovCameraDestroy(ovCameraHandle* handle)
{
  const ApiSite site = OV_API_SITE;
  return ladderFrame(site, [&] { return cameraDestroyInternal(handle); });
}

// An unregistered handle is a normal answer here, 0 with an OK return code. Only the output
// pointer can make the argument checks fail.
ovReturnCode ovCameraIsValid(ovCameraHandle handle, int32_t* valid)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, valid))
      return rc;
    *valid = cameraExists(handle) ? 1 : 0;
    return OV_API_RC_OK;
  });
}

// The type is not stored but worked out from the camera's type name on each call. The handle is
// checked first, so with both arguments wrong its error is the one returned.
ovReturnCode ovCameraGetType(ovCameraHandle handle, ovCameraType* type)
{
  const ApiSite site = OV_API_SITE;
  return lockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, cameraRegistry(), handle))
      return rc;
    if (ovReturnCode rc = checkPointer(site, type))
      return rc;
    *type = getOvCameraType(cameraInterfacePtr(handle)->typeName());
    return OV_API_RC_OK;
  });
}

// The client supplies an existing string handle and its text is replaced. No new handle is
// created, so there is nothing extra to destroy.
ovReturnCode ovCameraGetModelName(ovCameraHandle handle, ovStringHandle model)
{
  const ApiSite site = OV_API_SITE;
  return lockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, cameraRegistry(), handle))
      return rc;
    std::shared_ptr<ov::string::String> text;
    if (ovReturnCode rc = checkString(site, model, text))
      return rc;
    *text = cameraInterfacePtr(handle)->modelName();
    return OV_API_RC_OK;
  });
}

ovReturnCode ovCameraGetCurrentFormat(ovCameraHandle handle, ovCameraVideoFormat* format)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    // A null handle is answered by the pointer check, while a non-null one that is not registered
    // gets the result of the handle check below.
    if (ovReturnCode rc = checkPointer(site, handle))
      return rc;
    if (ovReturnCode rc = checkHandle(site, cameraRegistry(), handle))
      return rc;
    if (ovReturnCode rc = checkPointer(site, format))
      return rc;
    *format = fromVideoFormat(cameraInterfacePtr(handle)->currentVideoFormat());
    return OV_API_RC_OK;
  });
}

} // extern "C"
