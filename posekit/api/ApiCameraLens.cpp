// The lens-parameter functions of the C interface: a camera's lens read and
// set, read from a lens file, or made from a field of view.
#include "posekit/api/ApiCamera.h"

#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/api/ApiStrings.h"
#include "posekit/cameras/Camera.h"
#include "posekit/cameras/CameraFactory.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/String.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/LensParametersLoader.h"

namespace ov::miravue {

ovReturnCode cameraLensParamsFromHFOVInternal(int32_t hfov_deg, ovSize2i res,
                                              ovCameraLensParams* lens_params)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, lens_params))
      return rc;
    // All four tests are evaluated when the table is built, but the loop reports only the first
    // that failed, so the order of the rows decides the message: 0 degrees with a resolution of 0
    // by 0 logs hfov_deg > 0 alone. Angles of 1 to 179 pass.
    const struct
    {
      bool refused;
      const char* text;
    } preconditions[] = {
        {hfov_deg <= 0, "Precondition failure: hfov_deg > 0"},
        {hfov_deg >= 180, "Precondition failure: hfov_deg < 180"},
        {res.h <= 0, "Precondition failure: res.h > 0"},
        {res.w <= 0, "Precondition failure: res.w > 0"},
    };
    for (const auto& precondition : preconditions)
      if (precondition.refused) {
        site.warn(precondition.text);
        return OV_API_RC_INVALID_ARGUMENT;
      }
    // The result is built in a local record and copied out at the end, so an exception from the
    // factory leaves the client's record as it was.
    ov::image::coords::LensParameters lens;
    CameraPack::CameraFactory::createLensParameters(hfov_deg, res.w, res.h, lens);
    *lens_params = fromLensParameters(lens);
    site.note("Ok");
    return OV_API_RC_OK;
  });
}

} // namespace ov::miravue

using namespace ov::miravue;

extern "C" {

// The lens is handed out as the camera holds it, without isValidLensParams; a client that needs a
// usable lens has to judge the values itself, as preparePush does for its own use.
ovReturnCode ovCameraGetLensParams(ovCameraHandle handle, ovCameraLensParams* lens_params)
{
  const ApiSite site = OV_API_SITE;
  return lockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, cameraRegistry(), handle))
      return rc;
    if (ovReturnCode rc = checkPointer(site, lens_params))
      return rc;
    *lens_params = fromLensParameters(cameraInterfacePtr(handle)->lensParams());
    site.note("Ok");
    return OV_API_RC_OK;
  });
}

ovReturnCode ovCameraSetLensParams(ovCameraHandle handle, const ovCameraLensParams* lens_params)
{
  const ApiSite site = OV_API_SITE;
  return lockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, cameraRegistry(), handle))
      return rc;
    if (ovReturnCode rc = checkPointer(site, lens_params))
      return rc;
    if (!isValidLensParams(*lens_params)) {
      site.warn("Invalid ovCameraLensParams argument passed.");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    // The values have passed the check above, but the camera may still reject them. Only this
    // exception type becomes an invalid argument with its own text; any other leaves the block and
    // is left to the surrounding frame.
    try {
      cameraInterfacePtr(handle)->setLensParams(toLensParameters(*lens_params));
    } catch (const ov::exception::InternalException& error) {
      site.warn(error.message().toStdString());
      return OV_API_RC_INVALID_ARGUMENT;
    }
    site.note("Ok");
    return OV_API_RC_OK;
  });
}

ovReturnCode ovCameraLoadLensParamsFile(ovStringHandle filename, ovCameraLensParams* lens_params)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    std::shared_ptr<ov::string::String> name;
    if (ovReturnCode rc = checkString(site, filename, name))
      return rc;
    if (ovReturnCode rc = checkPointer(site, lens_params))
      return rc;
    ov::image::coords::LensParameters lens;
    // A load error gets its own code, so a client can tell a bad file from a bad argument. The
    // output record is written only after this block, so a failed load leaves it untouched.
    try {
      lens = ov::image::coords::loadLensParameters(*name);
    } catch (const ov::exception::LoadException& error) {
      site.note(error.message().toStdString());
      return OV_API_RC_FILE_NOT_READABLE;
    }
    site.note("Loaded lens-parameters from file: " + name->toStdString());
    *lens_params = fromLensParameters(lens);
    site.note("Ok");
    return OV_API_RC_OK;
  });
}

// The internal routine already runs the full frame and logs its own outcome, so only ladderFrame
// is added around it.
ovReturnCode ovCameraLensParamsFromHFOV(int32_t hfov_deg, ovSize2i res,
                                        ovCameraLensParams* lens_params)
{
  const ApiSite site = OV_API_SITE;
  return ladderFrame(site,
                     [&] { return cameraLensParamsFromHFOVInternal(hfov_deg, res, lens_params); });
}

} // extern "C"
