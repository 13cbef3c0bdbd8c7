#pragma once
// CameraPack::Camera: the abstract camera that every source of frames derives
// from (file, capture device and image-push cameras). The base keeps what all
// of them share: the description, the lens parameters and the world-to-camera
// transform, the camera controller, the lens-change signal, and the machinery
// that gives each captured source image its transform chain and, when asked,
// a rectified (undistorted) copy. It also names the standard exposure modes
// and combines two frames lit from different sides (minimizeReflections).
//
// Made by the camera factory through a type's create function; callers hold
// cameras by std::shared_ptr.
//
// Threading: one recursive object lock, which subclasses take for their own
// state too (mutex()). lensParams, setLensParams and setRectifySourceImages
// take it. checkRectifySourceImage does not: it runs either under the lock
// (the image-push camera) or on the one thread that takes a camera's frames.
// The lens-change signal is sent with the lock held, so its slots run on the
// caller's thread with the camera locked: a slot must not wait for another
// thread that needs the camera.

#include "posekit/cameras/CameraInstanceInfo.h"
#include "posekit/cameras/EuclideanTransform3Adaptor.h"
#include "posekit/cameras/VideoFormat.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/Signal.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/LensParameters.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace ov::image {
class ImageBase;
namespace coords {
class ImageTransformChain;
}
namespace ops::geom {
class RectificationMap;
}
} // namespace ov::image

namespace CameraPack {

class CameraController;
class VideoFrame;

class Camera
{
public:
  using LensParamsChangedSignal = ov::pattern::signalslot::Signal<void()>;
  /// Carries true when only the frame rate changed.
  using VideoFormatChangedSignal = ov::pattern::signalslot::Signal<void(bool)>;
  using StartedSignal = ov::pattern::signalslot::Signal<void()>;
  using ExposureModeChangedSignal = ov::pattern::signalslot::Signal<void()>;

  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;
  virtual ~Camera();

  // -- What every camera type answers.

  virtual const std::string& typeName() const = 0;
  virtual bool pausable() const = 0;
  virtual int intProperty1() const { return 0; }
  virtual int intProperty2() const { return 0; }
  virtual int intProperty3() const { return 0; }
  /// The description's formats.
  virtual const std::vector<VideoFormat>& possibleFormats() const;
  virtual VideoFormat currentVideoFormat() const = 0;
  /// Whether the camera took the format.
  virtual bool setVideoFormat(const VideoFormat& format) = 0;
  virtual VideoFormatChangedSignal& videoFormatChangedSignal() = 0;
  /// Hardware synchronisation with another camera; none here (false).
  virtual bool setSyncMaster(const std::shared_ptr<Camera>& master);
  virtual void setBufferCapacity(int capacity) = 0;
  virtual int bufferCapacity() const = 0;
  virtual void setReflectionMinimize(bool on);
  virtual bool reflectionMinimize() const;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool running() const = 0;
  /// Sent when the camera has started.
  virtual StartedSignal& startedSignal() = 0;
  virtual void resetFrameNumber() = 0;
  /// The next frame; empty when there is none.
  virtual std::shared_ptr<VideoFrame> accessVideoFrame() = 0;
  /// A percentage of the brightness control's range; nothing here.
  virtual void setImageBrightness(float percent);
  virtual float imageBrightness() const;
  /// {0} here.
  virtual std::vector<int> exposureModes() const;
  /// "N/A" for every mode here.
  virtual std::string exposureModeName(int mode) const;
  virtual void setExposureMode(int mode);
  virtual int exposureMode() const;
  /// The gain controller class the engines build for this camera: "NullGainController".
  virtual std::string gainControllerType() const;
  /// A controller is set and is not the null controller.
  virtual bool hasCameraController() const;
  virtual bool hasDriverControlPanel() const;
  virtual void showDriverControlPanel(QWidget* parent);

  // -- The base's own.

  /// - requires: a controller is set ("_camera_controller_ptr").
  CameraController& cameraController();
  /// Whether a controller is set (the null controller included).
  bool cameraControllerSet() const { return _cameraController != nullptr; }
  /// The value-changed signal of the controller's "Exposure Mode".
  /// - requires: a controller is set ("_camera_controller_ptr").
  ExposureModeChangedSignal& exposureModeChangedSignal();
  const CameraInstanceInfo& instanceInfo() const noexcept { return _instanceInfo; }
  /// The camera's position in its camera set (SynchronizedCameraSet); -1 until set.
  void setCameraNumber(int number) noexcept { _cameraNumber.store(number, std::memory_order_relaxed); }
  int cameraNumber() const noexcept { return _cameraNumber.load(std::memory_order_relaxed); }
  ov::string::String modelName() const { return _instanceInfo.modelName(); }
  const ov::geom::EuclideanTransform3Adaptor<double>& worldToCameraTransform() const noexcept
  {
    return _worldToCamera;
  }

  /// As last set, k3 and k4 included.
  ov::image::coords::LensParameters lensParams() const;
  /// Stores new parameters, empties the rectification map and sends the lens-change signal;
  /// equal parameters change and send nothing. A k3 or k4 other than 0 is kept but warned
  /// about ("Unsupported lens coefficient k3"), since chains leave it out.
  /// - throws: the transform chain's failure for parameters it cannot take (the camera stays
  ///   as it was).
  void setLensParams(const ov::image::coords::LensParameters& lens);
  LensParamsChangedSignal& lensParamsChangedSignal() { return _lensParamsChanged; }
  /// The map that frames of this camera rectify with.
  std::shared_ptr<ov::image::ops::geom::RectificationMap> rectificationMap() const;
  /// Whether checkRectifySourceImage rectifies (off at first).
  void setRectifySourceImages(bool rectify);
  bool rectifySourceImages() const;
  /// lens with k3 and k4 set to 0: the form every chain of a camera is built from.
  static ov::image::coords::LensParameters
  effectiveLensParams(const ov::image::coords::LensParameters& lens);

  /// Gives the image the camera's chain - the effective lens, the world-to-camera transform
  /// and, when the image's size differs from the calibration size, the resize homography -
  /// unless it has lens parameters already and force is false.
  /// - requires: "source_image"; ensures: "source_image->hasLensParameters()".
  void initSourceImageTransformChain(const std::shared_ptr<ov::image::ImageBase>& source_image,
                                     bool force);
  /// The image itself while rectification is off or its chain is rectified already, else a new
  /// rectified image (I420 and YUY2 images are rectified as BGR_24U). A changed lens-to-pixel
  /// homography empties a built map first.
  /// - requires: "source_image"; ensures: the result's chain is rectified.
  std::shared_ptr<ov::image::ImageBase>
  checkRectifySourceImage(const std::shared_ptr<ov::image::ImageBase>& source_image);
  /// initSourceImageTransformChain, then checkRectifySourceImage: the sources' image processor.
  std::shared_ptr<ov::image::ImageBase>
  prepareSourceImage(const std::shared_ptr<ov::image::ImageBase>& source_image, bool force);

  /// 0 "N/A", 1 "Auto", 2 "Flickerless (50Hz)", 3 "Flickerless (60Hz)", 4 "Sunlight",
  /// 5 "Infrared", any other "Custom".
  static std::string standardExposureModeName(int mode);

protected:
  Camera(const CameraInstanceInfo& instanceInfo, const ov::image::coords::LensParameters& lens,
         const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera);

  /// The camera's object lock (recursive).
  ov::thread::Mutex& mutex() const { return _mutex; }
  /// Installs the controller; subclass constructors call it.
  void setCameraController(const std::shared_ptr<CameraController>& controller);
  /// The chain of an image taken through this lens (its effective form) from this pose.
  static ov::image::coords::ImageTransformChain
  cameraTransformChain(const ov::image::coords::LensParameters& lens,
                       const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera);

private:
  mutable ov::thread::Mutex _mutex;
  const CameraInstanceInfo _instanceInfo;
  ov::image::coords::LensParameters _lensParams;
  // Read without the lock by checkRectifySourceImage.
  std::atomic<bool> _rectifySourceImages{false};
  // Reused for the BGR_24U form of I420 and YUY2 images before rectification.
  std::shared_ptr<ov::image::ImageBase> _conversionImage;
  std::shared_ptr<ov::image::ops::geom::RectificationMap> _rectificationMap;
  ov::image::coords::HomographyTransform _lastLensHomography;
  LensParamsChangedSignal _lensParamsChanged;
  const ov::geom::EuclideanTransform3Adaptor<double> _worldToCamera;
  std::shared_ptr<CameraController> _cameraController;
  std::atomic<int> _cameraNumber{-1};
};

/// The per-pixel minimum of two consecutive GRAY_8U frames lit from different sides, so that
/// a reflection seen in only one of them vanishes: a new image with previous's chain. Any
/// other pair (another code, other sizes, no previous) gives latest itself. Neither image
/// is changed.
/// - requires: "raw_latest", "raw_latest->size() != Size(0,0)".
std::shared_ptr<const ov::image::ImageBase>
minimizeReflections(std::shared_ptr<const ov::image::ImageBase> raw_latest,
                    std::shared_ptr<const ov::image::ImageBase> raw_previous);

} // namespace CameraPack
