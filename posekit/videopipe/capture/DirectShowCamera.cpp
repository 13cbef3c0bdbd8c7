/*
 * Puts the camera interface over a live capture source. The constructor takes the control access
 * from the source's graph, wraps it in a property set and hands it to a controller chosen by the
 * device's name. From then on frames come through source(), while brightness and exposure mode go
 * through the controller's parameters, whose notifications write to the device. The registration
 * function makes the source and camera detectors known to their factories.
 */
#include "posekit/videopipe/capture/DirectShowCamera.h"

#include "posekit/cameras/BrightnessPController.h"
#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/ShutterAndGainPDController.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/numerics/RoundHalfEven.h"
#include "posekit/videopipe/VideoSourceFactory.h"
#include "posekit/videopipe/detail/SourceCamera.h"
#include "posekit/videopipe/capture/DirectShowCameraController.h"
#include "posekit/videopipe/capture/DirectShowCameraGraph.h"
#include "posekit/videopipe/capture/DirectShowFilterFactory.h"
#include "posekit/videopipe/capture/DirectShowFilters.h"
#include "posekit/videopipe/capture/DirectShowVideoSource.h"
#include "posekit/videopipe/capture/V4l2KsPropertySet.h"

namespace CameraPack {

namespace {

/// The control that brightness goes to: "Sensor Gain" when usable, else "Bright Adj".
const Property::ParamInt* brightnessControl(const CameraController& controller)
{
  // The choice can change at run time: the controller makes "Sensor Gain" read-only while auto
  // gain or auto shutter is on, and brightness then moves to "Bright Adj". Callers hold the
  // controller's mutex so that the choice stays valid while they use it.
  for (const Property::ParamInt* control : {&controller.sensorGain, &controller.brightAdj})
    if (control->isActive() && !control->isReadOnly())
      return control;
  return nullptr;
}

} // namespace

// Matches the extern template declaration in the header. The members are instantiated here, where
// the source's full type is included; without this line other users of the template would fail to
// link.
template class SourceCameraBase<VideoSourcePack::DirectShowVideoSource>;

const std::string DirectShowCamera::kTypeName = "DirectShowCamera";

DirectShowCamera::DirectShowCamera(const CameraInstanceInfo& instanceInfo,
                                   const ov::image::coords::LensParameters& lens,
                                   const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera)
    : SourceCameraBase(instanceInfo, lens, worldToCamera, VideoSourcePack::DirectShowVideoSource::staticTypeName)
{
  std::shared_ptr<DirectShow::Private::KsPropertySet> properties;
  // The property set stays null without a source, filter or control access.
  // DirectShowCameraController accepts that and starts no polling; LogitechDSCameraController
  // raises a contract failure.
  if (hasSource())
    if (const std::shared_ptr<DirectShow::Private::DirectShowCameraFilter> filter = source().graph().cameraFilter())
      if (filter->controlAccess())
        properties = std::make_shared<DirectShow::Private::V4l2KsPropertySet>(filter->controlAccess());

  const std::string model = instanceInfo.modelName().toStdString();
  std::shared_ptr<DirectShowCameraController> controller;
  if (isLogitechModel(instanceInfo.modelName().qString())) {
    controller = std::make_shared<LogitechDSCameraController>(model, properties);
    setCameraController(controller);
    if (controller->exposureMode.hasValue(4))
      controller->exposureMode.set(4);
  } else {
    controller = std::make_shared<DirectShowCameraController>(model, properties);
    setCameraController(controller);
  }
  // The controller's constructor only recorded mode 1. Choosing 4 here notifies it, and
  // applyExposureMode() then switches auto shutter and auto gain off and asks for 31.25 ms, as far
  // as those controls are usable.
  controller->exposureMode.set(controller->exposureMode.hasValue(4) ? 4 : 1);
}

DirectShowCamera::~DirectShowCamera() = default;

std::unique_ptr<Camera>
DirectShowCamera::createCamera(const CameraInstanceInfo& instanceInfo, const ov::image::coords::LensParameters& lens,
                               const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera)
{
  return std::make_unique<DirectShowCamera>(instanceInfo, lens, worldToCamera);
}

std::shared_ptr<VideoFrame> DirectShowCamera::accessVideoFrame()
{
  std::shared_ptr<VideoFrame> frame =
      source().accessVideoFrame([this](const std::shared_ptr<ov::image::ImageBase>& image) {
        return prepareSourceImage(image, true);
      });
  if (frame)
    frame->setRectificationMap(rectificationMap());
  return frame;
}

void DirectShowCamera::setImageBrightness(float percent)
{
  CameraController& controller = cameraController();
  // The polling thread takes the same mutex, so range and activity cannot change between choosing
  // the control and writing it.
  const ov::thread::Lock lock(controller.mutex());
  const Property::ParamInt* target = brightnessControl(controller);
  if (!target)
    return;
  const double minimum = target->minimum();
  const double maximum = target->maximum();
  // In a range of 0 to 255, 50 percent is 127.5 and becomes 128; in 0 to 5 it is 2.5 and becomes
  // 2.
  const auto value = static_cast<int>(ov::math::roundHalfEven(minimum + (maximum - minimum) * percent / 100.0));
  const_cast<Property::ParamInt*>(target)->set(value);
}

float DirectShowCamera::imageBrightness() const
{
  CameraController& controller = const_cast<DirectShowCamera*>(this)->cameraController();
  const ov::thread::Lock lock(controller.mutex());
  const Property::ParamInt* target = brightnessControl(controller);
  // A range of one value would make the division below one by zero. Reading back need not return
  // the percentage that was set: 128 in 0 to 255 reads as about 50.2.
  if (!target || target->maximum() == target->minimum())
    return 0.0f;
  return static_cast<float>(100.0 * (target->value() - target->minimum()) /
                            (static_cast<double>(target->maximum()) - target->minimum()));
}

std::vector<int> DirectShowCamera::exposureModes() const
{
  const Property::ParamEnum& mode = const_cast<DirectShowCamera*>(this)->cameraController().exposureMode;
  std::vector<int> modes;
  {
    // The entries are copied under the parameter's own mutex, so the returned list no longer
    // depends on it.
    const ov::thread::Lock lock(&const_cast<Property::ParamEnum&>(mode).mutex());
    for (const Property::ParamEnum::Entry& entry : mode.entries())
      modes.push_back(entry.value);
  }
  if (modes.empty())
    modes.push_back(0);
  return modes;
}

std::string DirectShowCamera::exposureModeName(int mode) const
{
  return standardExposureModeName(mode);
}

void DirectShowCamera::setExposureMode(int mode)
{
  // One call can rewrite many device controls, because the notification runs the controller's
  // applyExposureMode().
  cameraController().exposureMode.set(mode);
}

int DirectShowCamera::exposureMode() const
{
  return const_cast<DirectShowCamera*>(this)->cameraController().exposureMode.value();
}

std::string DirectShowCamera::gainControllerType() const
{
  // The same name test picks the controller class in the constructor, so the gain controller and
  // the exposure controls it works on stay matched.
  return isLogitechModel(modelName().qString())
             ? GainControllerPack::ShutterAndGainPDController::staticTypeName()
             : GainControllerPack::BrightnessPController::staticTypeName();
}

void registerDirectShowCameraType()
{
  DirectShow::Private::DirectShowFilterFactory& directory = DirectShow::Private::DirectShowFilterFactory::instance();
  // The lists are dropped only on the change from disabled to enabled; a directory that is already
  // enabled keeps its lists.
  if (directory.videoCaptureSourcesDisabled()) {
    directory.setVideoCaptureSourcesDisabled(false);
    directory.clearDeviceLists();
  }
  // The source detector goes first, since a camera's constructor takes its source from the video
  // source factory.
  VideoSourcePack::DirectShowVideoSourceDetector sourceDetector;
  VideoSourcePack::VideoSourceFactory::registerDetector(sourceDetector);
  DirectShowCameraDetector detector;
  registerCameraDetector(detector);
}

} // namespace CameraPack
