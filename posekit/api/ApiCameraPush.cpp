// The image-push camera functions of the C interface: the camera made from
// the client's format, the two pushes, and the frame-rate change.
//
// A push makes its checks under apiMutex, takes owners of the camera and the
// image, and lets go of the lock (and of the precision guard) before it hands
// the frame to the camera, whose waits for a free frame and for room may be
// long: other exports on other threads go on meanwhile. Back under the lock
// it asks whether the camera still has its handle; one destroyed meanwhile
// counts as a refused push.
#include "posekit/api/ApiCamera.h"

#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiImages.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/ImagePushCamera.h"
#include "posekit/cameras/VideoFrameUtils.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/LensParameters.h"

namespace ov::miravue {

namespace {

using CameraPack::ImagePushCamera;

/// Logs the plain refusal of a camera of another kind.
ovReturnCode refuseNotImagePush(const ApiSite& site)
{
  site.note("Failed: ov_camera_handle is not an \"Image Push\" camera");
  return OV_API_RC_INVALID_ARGUMENT;
}

/// What a push hands to the camera once its checks have passed.
struct PushJob
{
  // Keeps the camera alive once the lock is gone; the raw pointer below is the same object under
  // its push type and is valid only while this owner is held.
  std::shared_ptr<CameraPack::Camera> owner;
  ImagePushCamera* camera = nullptr;
  // An owner as well, so the pixels stay valid while the push waits, even if the client gives up
  // its image handle meanwhile.
  std::shared_ptr<const ov::image::ImageBase> image;
  ov::image::coords::LensParameters lens;
  ov::matrix::dMatrix3x3 homography{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  int frameNumber = 0;
  ov::timer::PreciseTimeValue utc;
};

/// The checks of a push, under apiMutex: 0 with the job filled, or the refusal.
ovReturnCode preparePush(const ApiSite& site, ovCameraHandle handle,
                         const ovCameraVideoFrame* frame, const ovCameraLensParams* lens_params,
                         const ovRect2i* src_rect, PushJob& job)
{
  if (ovReturnCode rc = checkPointer(site, frame))
    return rc;
  if (ovReturnCode rc = checkHandle(site, cameraRegistry(), handle))
    return rc;
  if (!imageExists(frame->image)) {
    site.warn("Invalid ovImageHandle.");
    return OV_API_RC_INVALID_ARGUMENT;
  }
  job.owner = cameraInterfacePtr(handle);
  job.camera = dynamic_cast<ImagePushCamera*>(job.owner.get());
  if (!job.camera)
    return refuseNotImagePush(site);
  if (!job.camera->running()) {
    site.note("Failed: Camera has been stopped internally.");
    return OV_API_RC_CAMERA_STOPPED;
  }

  // Taken anew for each push, because ovCameraImagePushSetFrameRate can replace the format between
  // two of them. Only image code, width and height are compared, so a changed frame rate does not
  // turn images away.
  const CameraPack::VideoFormat format = job.camera->currentVideoFormat();
  job.image = imageInterfacePtr(frame->image);
  if (static_cast<int>(job.image->imageCode()) != format.imageCode()) {
    site.warn("Failed: The image format is inconsistent with the ovCameraVideoFormat specified by "
              "ovCameraCreateImagePush.");
    return OV_API_RC_INVALID_ARGUMENT;
  }
  if (job.image->cols() != format.width() || job.image->rows() != format.height()) {
    site.warn("Failed: The image resolution is inconsistent with the ovCameraFormat specified by "
              "ovCameraCreateImagePush.");
    return OV_API_RC_INVALID_ARGUMENT;
  }

  // A lens passed with the push wins over the camera's own and goes along with this frame only; it
  // is not stored in the camera here. Both routes end in the same validity check, with different
  // messages.
  ovCameraLensParams lens{};
  if (lens_params) {
    if (!isValidLensParams(*lens_params)) {
      site.warn("Failed: Invalid ovCameraLensParams argument.");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    lens = *lens_params;
  } else {
    lens = fromLensParameters(job.camera->lensParams());
    if (!isValidLensParams(lens)) {
      site.warn(
          "If ovCameraSetLensParams has not been called, then ovCameraLensParams argument must be "
          "non-zero and valid.");
      return OV_API_RC_INVALID_ARGUMENT;
    }
  }

  ovRect2i source{0, 0, lens.calib_res.w, lens.calib_res.h};
  if (src_rect) {
    if (src_rect->w < 1 || src_rect->h < 1) {
      site.warn("Failed: The src_rect argument must have greater than zero size.");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    source = *src_rect;
  } else if (lens.calib_res.h < 1) {
    // The whole calibration image, of no height, cannot be resized onto the image.
    site.warn(lens_params ? "Failed: Invalid ovCameraLensParams argument."
                          : "If ovCameraSetLensParams has not been called, then ovCameraLensParams "
                            "argument must be non-zero and valid.");
    return OV_API_RC_INVALID_ARGUMENT;
  }
  // A 640 by 480 image with a 1280 by 960 calibration and no rectangle gets a homography from {0,
  // 0, 1280, 960} to its own size. With a 640 by 480 calibration nothing differs and the identity
  // stays. An offset alone is enough to need one, even at equal size.
  if (source.x != 0 || source.y != 0 || source.w != job.image->cols() ||
      source.h != job.image->rows())
    job.homography = VideoSourcePack::VideoFrameUtils::cropAndResizeHomography(
        ov::geom::iRect2D(source.x, source.y, source.w, source.h), job.image->size());

  job.lens = toLensParameters(lens);
  job.frameNumber = frame->frame_num;
  job.utc =
      ov::timer::PreciseTimeValue::fromSecondsAndMicroseconds(frame->time.secs, frame->time.usecs);
  return OV_API_RC_OK;
}

/// The body of both pushes; a negative time-out waits without limit.
ovReturnCode doPush(const ApiSite& site, ovCameraHandle handle, int timeout_ms,
                    const ovCameraVideoFrame* frame, const ovCameraLensParams* lens_params,
                    const ovRect2i* src_rect)
{
  PushJob job;
  // The job is filled by reference inside this frame, and the lock is released when the frame
  // returns. The ladder is left out because both callers already run this function inside
  // ladderFrame.
  if (ovReturnCode rc = frameWithoutLadder(
          site, [&] { return preparePush(site, handle, frame, lens_params, src_rect, job); }))
    return rc;

  const bool accepted = job.camera->push(job.image, timeout_ms, job.lens,
                                         ov::geom::EuclideanTransform3Adaptor<double>(),
                                         job.homography, job.frameNumber, job.utc);

  // The registry may be read only under the lock, so it is taken again. The push is over by now: a
  // busy refusal here does not take back a frame the camera has accepted.
  ApiLock lock;
  if (!lock.owns())
    return ApiLock::refuseBusy(site);
  // The owner held here keeps the address from going to another camera.
  const bool stillRegistered = cameraExists(handle);
  // A frame that was accepted still counts as failed when its camera lost the handle during the
  // wait; a push the camera turned down and a destroyed camera therefore give the same code.
  return accepted && stillRegistered ? OV_API_RC_OK : OV_API_RC_PUSH_FAILED;
}

} // namespace

} // namespace ov::miravue

using namespace ov::miravue;

extern "C" {

ovReturnCode ovCameraCreateImagePush(const ovCameraVideoFormat* video_format, int max_fifo_len,
                                     const ovCameraSettings* settings, ovCameraHandle* handle)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, video_format))
      return rc;
    if (ovReturnCode rc = checkNewHandle(site, cameraRegistry(), handle))
      return rc;
    const ovCameraVideoFormat& record = *video_format;
    // All checks of the record come before the factory is asked, so a refused format neither
    // registers a type nor creates a camera.
    if (!isApiImageCode(record.format)) {
      site.warn("Invalid ovImageCode argument.");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    if (max_fifo_len < 1) {
      site.warn("Failed: max_fifo_len argument must be greater than 0");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    if (record.res.w < 1 || record.res.h < 1) {
      site.warn("Camera format resolution width and height must both be greater than 0");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    // YUY2 stores one pair of colour samples for two neighbouring pixels of a row, so a width of
    // 641 would leave half a pair; the height is free.
    if (record.format == OV_API_IMAGECODE_YUY2 && record.res.w % 2 != 0) {
      site.warn("OV_API_IMAGECODE_YUY2 image must have an even number of columns.");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    // I420 halves the colour planes in both directions, so 640 by 481 is refused here although it
    // would do for YUY2.
    if (record.format == OV_API_IMAGECODE_I420 &&
        (record.res.w % 2 != 0 || record.res.h % 2 != 0)) {
      site.warn("OV_API_IMAGECODE_I420 image must have an even number of columns and rows.");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    const CameraPack::VideoFormat format = toVideoFormat(record);
    if (!format.isValid()) {
      site.warn("Camera format is invalid");
      return OV_API_RC_INVALID_ARGUMENT;
    }

    // Done on every call, since forgetCameraTypes may have dropped the type since the last one,
    // and before accessCamera, which needs the factory to know it.
    CameraPack::registerImagePushCameraType();
    CameraPack::CameraInstanceInfo info(ImagePushCamera::kTypeName, -1, ImagePushCamera::kTypeName,
                                        {format}, "", "", 55.0f);
    // Has to precede accessCamera: the factory makes the camera from this description, so a field
    // of view entered later would come too late for it.
    if (ovReturnCode rc = applyFieldOfView(site, settings, info))
      return rc;
    std::shared_ptr<CameraPack::Camera> camera;
    if (ovReturnCode rc =
            accessCamera(site, info, "\"Image Push\" camera could not be created", camera))
      return rc;
    // Checked before the capacity is set, so that a camera already in use by another handle keeps
    // its queue length.
    if (ovReturnCode rc = checkCameraNotAlreadyInUse(site, camera))
      return rc;
    camera->setBufferCapacity(max_fifo_len);
    return registerCamera(site, camera, settings, handle);
  });
}

ovReturnCode ovCameraImagePushBlock(ovCameraHandle ov_camera_handle, int timeout_ms,
                                    const ovCameraVideoFrame* frame,
                                    const ovCameraLensParams* lens_params, const ovRect2i* src_rect)
{
  const ApiSite site = OV_API_SITE;
  return ladderFrame(site, [&]() -> ovReturnCode {
    // Refused here because doPush takes a negative time-out as no limit; 0 is allowed and passed
    // on.
    if (timeout_ms < 0) {
      site.warn("Precondition failure: timeout_ms >= 0");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    return doPush(site, ov_camera_handle, timeout_ms, frame, lens_params, src_rect);
  });
}

ovReturnCode ovCameraImagePush(ovCameraHandle ov_camera_handle, const ovCameraVideoFrame* frame,
                               const ovCameraLensParams* lens_params, const ovRect2i* src_rect)
{
  const ApiSite site = OV_API_SITE;
  return ladderFrame(
      site, [&] { return doPush(site, ov_camera_handle, -1, frame, lens_params, src_rect); });
}

ovReturnCode ovCameraImagePushSetFrameRate(ovCameraHandle ov_camera_handle, float frame_rate)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, cameraRegistry(), ov_camera_handle))
      return rc;
    // Written as a negation so that NaN is refused too; frame_rate <= 0.0f would let it through.
    if (!(frame_rate > 0.0f)) {
      site.note("Frame-rate must be > 0");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    const std::shared_ptr<CameraPack::Camera> camera = cameraInterfacePtr(ov_camera_handle);
    if (!dynamic_cast<ImagePushCamera*>(camera.get()))
      return refuseNotImagePush(site);
    // The current format is read, changed in one field and set again, so image code and resolution
    // stay what ovCameraCreateImagePush fixed and what pushes are compared with.
    CameraPack::VideoFormat format = camera->currentVideoFormat();
    format.setFrameRate(static_cast<double>(frame_rate));
    camera->setVideoFormat(format);
    return OV_API_RC_OK;
  });
}

} // extern "C"
