#pragma once
// CameraPack::DirectShowCamera: the camera over a live capture device (a
// webcam or capture card). It forwards the stream operations to the
// device's capture source (VideoSourcePack::DirectShowVideoSource, taken from
// the video source factory by instance index), builds the controller that
// exposes the device's controls (LogitechDSCameraController for names with
// "logitech" or "quickcam", else DirectShowCameraController), maps image
// brightness and exposure modes onto it, and names the gain controller that
// suits the device.
//
//   registerDirectShowCameraType();
//   std::shared_ptr<Camera> camera = CameraFactoryHolder::instance().access("DirectShowCamera", 0);
//   camera->start();
//   auto frame = camera->accessVideoFrame();
//
// No driver has property pages here: hasDriverControlPanel is false and the
// library's own panel shows the controller.
//
// Threading: no lock of its own. Each forwarded operation runs under the
// source's lock, the controls under the controller's; accessVideoFrame runs
// on the thread that takes the frames.

#include "posekit/cameras/Camera.h"
#include "posekit/videopipe/SourceCameraBase.h"
#include "posekit/cameras/CameraDetector.h"

#include <memory>
#include <string>

namespace VideoSourcePack {
class DirectShowVideoSource;
}

namespace CameraPack {

extern template class SourceCameraBase<VideoSourcePack::DirectShowVideoSource>;

class DirectShowCamera : public SourceCameraBase<VideoSourcePack::DirectShowVideoSource>
{
public:
  /// "DirectShowCamera".
  static const std::string kTypeName;

  /// Takes the "DirectShowVideoSource" of the description's instance index, makes itself
  /// its camera, builds the controller over the device's controls and sets "Exposure Mode"
  /// to 4 ("Sunlight") when offered, else 1.
  /// - throws: the video source factory's errors and the controllers'.
  DirectShowCamera(const CameraInstanceInfo& instanceInfo, const ov::image::coords::LensParameters& lens,
                   const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera);
  /// Stops the source and clears its camera, also when stopping fails (logged).
  ~DirectShowCamera() override;

  /// The detection result's create function.
  static std::unique_ptr<Camera> createCamera(const CameraInstanceInfo& instanceInfo,
                                              const ov::image::coords::LensParameters& lens,
                                              const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera);

  const std::string& typeName() const override { return kTypeName; }
  bool pausable() const override { return false; }
  /// The next frame, its images given the camera's chain (forced) and rectified, the frame
  /// given the rectification map; empty when none came in time.
  std::shared_ptr<VideoFrame> accessVideoFrame() override;
  /// The percentage of "Sensor Gain"'s range when it is active and writable, else of "Bright
  /// Adj"'s, else nothing; rounded half to even.
  void setImageBrightness(float percent) override;
  float imageBrightness() const override;
  /// The values of "Exposure Mode"'s entries, in order; {0} without entries.
  std::vector<int> exposureModes() const override;
  std::string exposureModeName(int mode) const override;
  void setExposureMode(int mode) override;
  int exposureMode() const override;
  /// "ShutterAndGainPDController" for the private-exposure webcams, else
  /// "BrightnessPController".
  std::string gainControllerType() const override;
  bool hasDriverControlPanel() const override { return false; }
  void showDriverControlPanel(QWidget*) override {}
};

/// Lists the capture devices that offer a usable format: each is probed in a capture graph
/// of its own, on its own node; a device that fails keeps its position as instance index.
class DirectShowCameraDetector : public CameraDetector
{
public:
  CameraDetectionResult detect() override;

  /// The lens file of a device: its name + ".lens" with "/", "\" and control characters
  /// made "_"; none for the two industrial cameras' names and for a name of dots only.
  static std::string lensFileName(const std::string& friendlyName);
};

/// Enables the capture devices in the device directory (clearing its lists when they were
/// disabled), then registers the capture source's detector and the camera detector.
void registerDirectShowCameraType();

} // namespace CameraPack
