#pragma once
// CameraPack::PtGreyCamera: an industrial camera driven through its driver
// context (PtGreyCameraContext), with the frame pool the video pipe takes its
// frames from, hardware synchronisation to a master camera and the image
// brightness of its exposure modes. PtGreyCameraDetector lists the cameras on
// the bus; without a driver (always, on Linux) it finds none.
//
//   CameraPack::registerPtGreyCameraType();
//   auto camera = CameraPack::CameraFactoryHolder::instance().access("PtGreyCamera", 0);
//
// Threading: accessVideoFrame runs on the consumer thread and holds the
// context's lock for the grab; stop first closes the pool, which wakes a
// consumer waiting on it. The other operations run on the client's thread.

#include "posekit/cameras/Camera.h"
#include "posekit/cameras/CameraDetector.h"

#include <cstdint>
#include <memory>
#include <string>

namespace CameraPack {

namespace PtGrey {
class PtGreyCameraContext;
}
class VideoFramePool;

class PtGreyCamera : public Camera
{
public:
  /// Opens the camera of the description's instance index on its preferred format, with a
  /// buffer capacity of 16, and gives it its controller in exposure mode 2.
  /// - throws: the errors of PtGreyInfo::cameraInfo and of the driver context.
  PtGreyCamera(const CameraInstanceInfo& instanceInfo, const ov::image::coords::LensParameters& lens,
               const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera);
  ~PtGreyCamera() override;

  /// "PtGreyCamera": the type name of the detection result and of the descriptions.
  static const std::string kTypeName;

  /// "PtGreyCamera".
  const std::string& typeName() const override;
  bool pausable() const override { return true; }
  VideoFormat currentVideoFormat() const override;
  /// One of the camera's own formats, while stopped; false with a warning otherwise.
  bool setVideoFormat(const VideoFormat& format) override;
  VideoFormatChangedSignal& videoFormatChangedSignal() override { return _formatChanged; }
  /// Starts and synchronises this camera with the master whenever the master starts; none
  /// detaches it. False for a camera of another type.
  bool setSyncMaster(const std::shared_ptr<Camera>& master) override;
  /// - requires: the context's "!_is_running" for a new value.
  void setBufferCapacity(int capacity) override;
  int bufferCapacity() const override;
  void setReflectionMinimize(bool on) override;
  bool reflectionMinimize() const override;
  void start() override;
  void stop() override;
  bool running() const override;
  StartedSignal& startedSignal() override { return _started; }
  void resetFrameNumber() override;
  /// The next frame, with the camera's chain and rectified when the camera rectifies; empty
  /// when stopped or when the grab failed.
  std::shared_ptr<VideoFrame> accessVideoFrame() override;
  void setImageBrightness(float percent) override;
  float imageBrightness() const override;
  /// The camera's model id.
  int intProperty1() const override;
  /// 2, 3, 4, 5.
  std::vector<int> exposureModes() const override;
  std::string exposureModeName(int mode) const override;
  void setExposureMode(int mode) override;
  int exposureMode() const override;
  /// "ShutterAndGainPDController".
  std::string gainControllerType() const override;
  bool hasDriverControlPanel() const override;
  void showDriverControlPanel(QWidget* parent) override;

  std::uint32_t serialNumber() const;
  int numMemoryChannels();
  bool restoreFromMemoryChannel(int channel);

  const std::shared_ptr<PtGrey::PtGreyCameraContext>& context() const noexcept { return _context; }

private:
  std::shared_ptr<VideoFramePool> _pool;
  VideoFormatChangedSignal _formatChanged;
  StartedSignal _started;
  std::shared_ptr<PtGrey::PtGreyCameraContext> _context;
};

class PtGreyCameraDetector : public CameraDetector
{
public:
  /// Type "PtGreyCamera": one description per camera on the bus, in serial order.
  CameraDetectionResult detect() override;
};

/// Registers the detector with the process's camera factory; the first call also makes the
/// factory's clear forget the device list.
void registerPtGreyCameraType();

} // namespace CameraPack
