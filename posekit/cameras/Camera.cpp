#include "posekit/cameras/Camera.h"

#include "posekit/cameras/CameraController.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/cameras/VideoFrameUtils.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Create.h"
#include "posekit/imagetransform/Rectification.h"
#include "posekit/numerics/Transform3DParameters.h"

namespace CameraPack {

namespace {

// Flattens the pose to seven doubles, scalar part of the quaternion first, then its vector part,
// then the translation. As they share one type, the compiler will not notice a swapped pair.
ov::geom::Transform3DParameters poseParameters(const ov::geom::EuclideanTransform3Adaptor<double>& t)
{
  const auto& q = t.rotation();
  const auto& v = t.translation();
  return ov::geom::Transform3DParameters(q.w(), q.x(), q.y(), q.z(), v[0], v[1], v[2]);
}

// The line number recorded is the one in this helper, so the function argument is what tells the
// log reader which caller warned.
void warn(const char* text, const char* function)
{
  Debug::logMessage(std::string("WARNING: ") + text, Debug::CodeLocation(__LINE__, __FILE__, function));
}

} // namespace

// The map is created empty here and only ever replaced by another map, so it is never null. The
// controller pointer starts null.
Camera::Camera(const CameraInstanceInfo& instanceInfo, const ov::image::coords::LensParameters& lens,
               const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera)
    : _instanceInfo(instanceInfo), _lensParams(lens),
      _rectificationMap(std::make_shared<ov::image::ops::geom::RectificationMap>()),
      _worldToCamera(worldToCamera)
{
}

Camera::~Camera() = default;

const std::vector<VideoFormat>& Camera::possibleFormats() const
{
  return _instanceInfo.possibleFormats();
}

bool Camera::setSyncMaster(const std::shared_ptr<Camera>&)
{
  return false;
}

void Camera::setReflectionMinimize(bool) {}

bool Camera::reflectionMinimize() const
{
  return false;
}

void Camera::setImageBrightness(float) {}

float Camera::imageBrightness() const
{
  return 0.0f;
}

// The single entry agrees with exposureMode, which answers 0 here. A subclass that overrides one
// of them needs to keep the current mode among the listed ones.
std::vector<int> Camera::exposureModes() const
{
  return {0};
}

std::string Camera::exposureModeName(int) const
{
  return "N/A";
}

void Camera::setExposureMode(int) {}

int Camera::exposureMode() const
{
  return 0;
}

std::string Camera::gainControllerType() const
{
  return "NullGainController";
}

bool Camera::hasCameraController() const
{
  return _cameraController && !_cameraController->isNull();
}

bool Camera::hasDriverControlPanel() const
{
  return false;
}

void Camera::showDriverControlPanel(QWidget*) {}

// The reference does not keep the controller alive: setCameraController gives up the camera's
// share of it, so don't store the reference across a change of controller.
CameraController& Camera::cameraController()
{
  if (!_cameraController)
    Debug::Private::raiseContractFailure("Precondition failure: ", "_camera_controller_ptr",
                                         DEBUG_CODE_LOCATION);
  return *_cameraController;
}

Camera::ExposureModeChangedSignal& Camera::exposureModeChangedSignal()
{
  if (!_cameraController)
    Debug::Private::raiseContractFailure("Precondition failure: ", "_camera_controller_ptr",
                                         DEBUG_CODE_LOCATION);
  return _cameraController->exposureMode.valueChanged();
}

void Camera::setCameraController(const std::shared_ptr<CameraController>& controller)
{
  // The copy serves as the swap partner: after the swap it holds the old controller, and it lives
  // until the function returns, which is after the inner block has released the lock.
  std::shared_ptr<CameraController> previous = controller;
  {
    ov::thread::Lock lock(_mutex);
    _cameraController.swap(previous);
  }
  // The old controller is released outside the camera's lock: its end disconnects it from
  // the camera's signals, and a signal being sent holds its own lock while a slot takes the
  // driver's lock, under which a frame taker takes the camera's.
}

// Returns a copy made under the lock, so the caller's values stay consistent while another thread
// sets new ones.
ov::image::coords::LensParameters Camera::lensParams() const
{
  ov::thread::Lock lock(_mutex);
  return _lensParams;
}

void Camera::setLensParams(const ov::image::coords::LensParameters& lens)
{
  ov::thread::Lock lock(_mutex);
  // Only this copy has k3 and k4 cleared, and it serves just for the trial chain below. The
  // caller's values are what gets compared and stored.
  ov::image::coords::LensParameters working = lens;
  // A NaN counts as set.
  if (!(working.k3() == 0.0)) {
    warn("Unsupported lens coefficient k3", "CameraPack::Camera::setLensParams");
    working.setK3(0.0);
  }
  if (!(working.k4() == 0.0)) {
    warn("Unsupported lens coefficient k4", "CameraPack::Camera::setLensParams");
    working.setK4(0.0);
  }
  // Parameters that no chain takes are refused before anything changes.
  (void)ov::image::coords::ImageTransformChain(working);
  // The comparison uses the full parameters, so going from k3 = 0 to k3 = 0.1 counts as a change
  // and sends the signal, although chains come out the same. The warnings above are logged even
  // when nothing changes.
  if (_lensParams == lens)
    return;
  // Parameters and map are both in place before the signal goes out, so a slot that reads them
  // back sees the new state; the recursive lock lets it do so on this thread. A fresh map, rather
  // than a cleared one, leaves intact the old map that someone may still hold from
  // rectificationMap.
  _lensParams = lens;
  _rectificationMap = std::make_shared<ov::image::ops::geom::RectificationMap>();
  // Sent under the lock: slots must not wait for a thread that needs this camera.
  _lensParamsChanged.send();
}

std::shared_ptr<ov::image::ops::geom::RectificationMap> Camera::rectificationMap() const
{
  ov::thread::Lock lock(_mutex);
  return _rectificationMap;
}

void Camera::setRectifySourceImages(bool rectify)
{
  ov::thread::Lock lock(_mutex);
  _rectifySourceImages = rectify;
}

bool Camera::rectifySourceImages() const
{
  ov::thread::Lock lock(_mutex);
  return _rectifySourceImages;
}

// Chains leave out k3 and k4, so both are zeroed on a copy. Building every chain through here
// keeps it in line with the trial chain in setLensParams.
ov::image::coords::LensParameters
Camera::effectiveLensParams(const ov::image::coords::LensParameters& lens)
{
  ov::image::coords::LensParameters effective = lens;
  effective.setK3(0.0);
  effective.setK4(0.0);
  return effective;
}

void Camera::initSourceImageTransformChain(const std::shared_ptr<ov::image::ImageBase>& source_image,
                                           bool force)
{
  DEBUG_PRECONDITION(source_image);
  // An image that brings its own lens parameters keeps them, and so does one prepared earlier,
  // even if the camera's lens has changed since. Force overwrites them with the camera's present
  // lens and pose.
  if (source_image->hasLensParameters() && !force)
    return;
  ov::thread::Lock lock(_mutex);
  ov::image::coords::ImageTransformChain chain = cameraTransformChain(_lensParams, _worldToCamera);
  // The lens describes pixels of the calibration image. With a calibration at 1280x720 and an
  // image of 640x360, the homography from the first size to the second is appended; at 1280x720
  // the chain stays as built.
  const ov::vector::iVector2 calibrationSize(_lensParams.calImageCols(), _lensParams.calImageRows());
  if (calibrationSize != source_image->size())
    chain.appendTransform(ov::image::coords::HomographyTransform(VideoSourcePack::VideoFrameUtils::resizeHomography(
                              calibrationSize, source_image->size())),
                          true);
  source_image->setImageTransformChain(chain);
  DEBUG_POSTCONDITION(source_image->hasLensParameters());
}

// Static and free of camera state, so a subclass can build a chain for another lens or pose
// without the lock. Callers may pass the lens as stored, since k3 and k4 are dropped here.
ov::image::coords::ImageTransformChain
Camera::cameraTransformChain(const ov::image::coords::LensParameters& lens,
                             const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera)
{
  return ov::image::coords::ImageTransformChain(effectiveLensParams(lens), poseParameters(worldToCamera));
}

std::shared_ptr<ov::image::ImageBase>
Camera::checkRectifySourceImage(const std::shared_ptr<ov::image::ImageBase>& source_image)
{
  DEBUG_PRECONDITION(source_image);
  if (!_rectifySourceImages || source_image->transformChain().isRectified())
    return source_image;

  const ov::image::coords::HomographyTransform l_H_p = source_image->transformChain().l_H_p();
  // A built map fits one lens homography only, so a different one makes it useless. While the map
  // is still empty, as before the first rectification, the new homography is just remembered and
  // nothing is replaced or logged.
  if (!l_H_p.equalContent(_lastLensHomography)) {
    _lastLensHomography = l_H_p;
    if (!_rectificationMap->isEmpty()) {
      Debug::logMessage("HomographyTransform change => resetting rectification map",
                        Debug::CodeLocation(__LINE__, __FILE__,
                                            "CameraPack::Camera::checkRectifySourceImage"));
      _rectificationMap = std::make_shared<ov::image::ops::geom::RectificationMap>();
    }
  }

  std::shared_ptr<ov::image::ImageBase> input = source_image;
  const ov::image::ImageCode code = source_image->imageCode();
  // These two formats go through a BGR_24U copy. The copy is kept between calls and overwritten by
  // the next such frame, so it must not be handed out; the source image is left alone.
  if (code == ov::image::I420 || code == ov::image::YUY2) {
    if (!_conversionImage)
      _conversionImage = ov::image::ops::create::create(ov::image::BGR_24U, ov::vector::iVector2(0, 0));
    ov::image::ops::convert::convertImageBase(*source_image, *_conversionImage,
                                              ov::image::ops::convert::SCALE);
    input = _conversionImage;
  }
  // The result is allocated anew on each call because the caller keeps it. It takes the code of
  // the input, so a YUY2 source yields a BGR_24U result.
  const std::shared_ptr<ov::image::ImageBase> rectified_source_image =
      ov::image::ops::create::create(input->imageCode(), ov::vector::iVector2(0, 0));
  ov::image::ops::geom::rectify(*input, *rectified_source_image, _rectificationMap.get());
  DEBUG_POSTCONDITION(rectified_source_image->transformChain().isRectified());
  return rectified_source_image;
}

std::shared_ptr<ov::image::ImageBase>
Camera::prepareSourceImage(const std::shared_ptr<ov::image::ImageBase>& source_image, bool force)
{
  // The chain has to come first: checkRectifySourceImage reads it to decide whether, and with
  // which homography, to rectify.
  initSourceImageTransformChain(source_image, force);
  return checkRectifySourceImage(source_image);
}

// Mode 0 matches the base's exposureMode answer. Negative numbers and those from 6 up share the
// "Custom" name, so the name cannot be mapped back to a mode.
std::string Camera::standardExposureModeName(int mode)
{
  switch (mode) {
  case 0:
    return "N/A";
  case 1:
    return "Auto";
  case 2:
    return "Flickerless (50Hz)";
  case 3:
    return "Flickerless (60Hz)";
  case 4:
    return "Sunlight";
  case 5:
    return "Infrared";
  default:
    return "Custom";
  }
}

} // namespace CameraPack
