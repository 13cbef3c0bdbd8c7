#pragma once
// CameraPack::ImagePushCamera: the camera whose frames a client captures
// itself and pushes in (the tracking server's camera). The video pipe takes
// them out in push order through accessVideoFrame, as from any camera. Each
// frame carries the client's frame number and UTC time, and the up time of
// its push; the camera numbers and times nothing of its own.
//
//   camera->setBufferCapacity(4);
//   camera->start();
//   camera->push(image, 100, camera->lensParams(), {}, identity, n, utc);   // client thread
//   std::shared_ptr<CameraPack::VideoFrame> frame = camera->accessVideoFrame(); // pipe thread
//
// Between the two threads lies a queue of the buffer capacity, fed from a
// frame pool of the same size. A push into a full queue waits up to its
// time-out for room and fails after it; it never drops a queued frame.
// Pushed planes whose first rows and row strides are 32-byte aligned are
// shared, and the client's image stays referenced until the frame goes back
// to the pool; other planes are copied once.
//
// Threading: push runs on the client's thread, accessVideoFrame on the taking
// thread, the other operations on the thread that drives the engine. Every
// operation but accessVideoFrame takes the camera lock; push releases it
// before it waits for room, so stop can always run, and stop wakes a waiting
// pusher (false) and a waiting taker (empty frame). accessVideoFrame waits
// only on the queue. The started and format-changed signals are sent on the
// caller's thread, the format signal with the camera locked.

#include "posekit/cameras/Camera.h"
#include "posekit/cameras/CameraDetector.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/foundation/ThreadFifo.h"
#include "posekit/numerics/Matrix.h"

#include <memory>
#include <string>

namespace CameraPack {

class VideoFramePool;

class ImagePushCamera : public Camera
{
public:
  /// Stopped, with the invalid format, no buffer capacity and the null camera controller.
  ImagePushCamera(const CameraInstanceInfo& instanceInfo, const ov::image::coords::LensParameters& lens,
                  const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera);
  /// Stops the camera; a failure there is logged, and destruction goes on.
  ~ImagePushCamera() override;

  /// "ImagePushCamera": the type name of the detection result and of the descriptions.
  static const std::string kTypeName;

  /// "ImagePushCamera".
  const std::string& typeName() const override;
  bool pausable() const override { return false; }
  VideoFormat currentVideoFormat() const override;
  /// Takes any format while stopped and, while running, one that differs only in frame
  /// rate; false for another image code or size while running. A format that differs
  /// (operator!=) is stored and the format-changed signal sent with whether only the rate
  /// changed.
  bool setVideoFormat(const VideoFormat& format) override;
  VideoFormatChangedSignal& videoFormatChangedSignal() override { return _formatChanged; }
  /// The number of frames the queue holds at most; 0 makes every push wait out its
  /// time-out and fail.
  /// - requires: "!running()", "capacity >= 0".
  void setBufferCapacity(int capacity) override;
  /// -1 until a capacity is set.
  int bufferCapacity() const override;
  /// Sizes the frame pool to the buffer capacity (one frame at least) and opens the pool and
  /// the queue, then sends the started signal. Starting a running camera does nothing.
  /// - throws: Debug::Error<CameraPack::Camera> "Buffer capacity not set" when no capacity
  ///   was set (the camera stays stopped).
  void start() override;
  /// Closes the queue (its frames are dropped, its waiters woken) and the pool.
  void stop() override;
  bool running() const override;
  StartedSignal& startedSignal() override { return _started; }
  /// Frames are numbered by the client.
  void resetFrameNumber() override {}
  /// The oldest pushed frame, waiting for one as long as the camera runs; empty once the
  /// camera is stopped.
  std::shared_ptr<VideoFrame> accessVideoFrame() override;

  /// Queues a frame of the image: the chain of the lens and pose, with the homography
  /// (row by row) appended unless it is the identity within 2^-23 per entry, and rectified
  /// when the camera rectifies. Waits at most timeout_ms for room in the queue (a negative
  /// time-out without limit). False, with a warning and nothing changed, when the camera is
  /// stopped, the image's code or size is not the format's (the frame rate is not
  /// compared), or the queue stays full or closes.
  /// - requires: "_current_format.isValid()", "src_ptr".
  bool push(const std::shared_ptr<const ov::image::ImageBase>& src_ptr, int timeout_ms,
            const ov::image::coords::LensParameters& lens,
            const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera,
            const ov::matrix::dMatrix3x3& homography, int frameNumber,
            const ov::timer::PreciseTimeValue& utcTime);

private:
  using FrameQueue = Container::ThreadFifo<std::shared_ptr<VideoFrame>>;

  VideoFormat _currentFormat;
  VideoFormatChangedSignal _formatChanged;
  StartedSignal _started;
  std::shared_ptr<VideoFramePool> _pool;
  FrameQueue _queue;
};

/// Finds the one image-push camera description: model "Unknown", any number of cameras.
class ImagePushCameraDetector : public CameraDetector
{
public:
  CameraDetectionResult detect() override;
};

/// Makes the type known to the process's camera factory; later calls change nothing.
void registerImagePushCameraType();

} // namespace CameraPack
