/*
 * Turns images pushed by a client into video frames and hands them to the taking thread through a
 * queue. push wraps the image, attaches its transform chain, fills a frame from the pool and
 * queues it; accessVideoFrame takes it out at the other end. The queue being open is what counts
 * as running, so start and stop work by opening and closing the queue and the pool. A capacity has
 * to be set before start, and a valid format before push.
 */
#include "posekit/cameras/ImagePushCamera.h"

#include "posekit/cameras/CameraController.h"
#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/VideoFramePool.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/PreciseClock.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Create.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace CameraPack {

namespace {

const std::string& imagePushTypeName()
{
  // A local static is built on first use, so the name is also ready for callers that run during
  // static initialization, before kTypeName is set.
  static const std::string name = "ImagePushCamera";
  return name;
}

// The accuracy of a float next to 1: a homography this close to the identity
// moves no pixel.
constexpr double kIdentityTolerance = 1.1920928955078125e-7;

bool isIdentity(const ov::matrix::dMatrix3x3& homography)
{
  // Each entry is compared with 1 on the diagonal and 0 elsewhere. An offset of 1e-8 still passes
  // as identity, while 1e-6 does not and makes push append the homography.
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      if (std::abs(homography(i, j) - (i == j ? 1.0 : 0.0)) > kIdentityTolerance)
        return false;
  return true;
}

// A new image over the pushed one's planes: shared when they are all aligned
// (the pushed image then owns the memory), else copied.
std::shared_ptr<ov::image::ImageBase> wrap(const std::shared_ptr<const ov::image::ImageBase>& pushed)
{
  std::vector<unsigned char*> rows;
  std::vector<int> steps;
  for (unsigned i = 0; i < pushed->numPlanes(); ++i) {
    // Shared planes are only read: the frame that holds them is read-only.
    rows.push_back(const_cast<unsigned char*>(pushed->plane(i).rowPointer(0)));
    steps.push_back(pushed->plane(i).stepBytes());
  }
  // Created with size 0 by 0, as setMemory supplies the real size and planes. The pushed image
  // goes along as owner, so shared planes outlive the client's own reference.
  std::shared_ptr<ov::image::ImageBase> image =
      ov::image::ops::create::create(pushed->imageCode(), ov::vector::iVector2(0, 0));
  image->setMemory(pushed->size(), rows, steps, 2,
                   std::const_pointer_cast<ov::image::ImageBase>(pushed));
  return image;
}

void warn(const char* text, const Debug::CodeLocation& location)
{
  Debug::logMessage(std::string("WARNING: ") + text, location);
}

} // namespace

// The queue starts closed and unlimited. Unlimited stands for a capacity not yet set, which start
// refuses; the drop policy given here is overridden by push, which asks to wait for room.
ImagePushCamera::ImagePushCamera(const CameraInstanceInfo& instanceInfo,
                                 const ov::image::coords::LensParameters& lens,
                                 const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera)
    : Camera(instanceInfo, lens, worldToCamera), _pool(std::make_shared<VideoFramePool>()),
      _queue(false, FrameQueue::kUnlimited, FrameQueue::DropOldest)
{
  setCameraController(std::make_shared<NullCameraController>());
}

ImagePushCamera::~ImagePushCamera()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  stop();
  DEBUG_DESTRUCTOR_GUARD_END
}

const std::string ImagePushCamera::kTypeName = imagePushTypeName();

const std::string& ImagePushCamera::typeName() const
{
  return imagePushTypeName();
}

VideoFormat ImagePushCamera::currentVideoFormat() const
{
  ov::thread::Lock lock(mutex());
  return _currentFormat;
}

bool ImagePushCamera::setVideoFormat(const VideoFormat& format)
{
  ov::thread::Lock lock(mutex());
  // With the same code and size, going from 30 to 60 frames per second is accepted while running
  // and signalled with true; a new size is refused before anything is stored. Setting an equal
  // format succeeds without a signal.
  const bool onlyRate = _currentFormat.sameImage(format);
  if (running() && !onlyRate)
    return false;
  if (format != _currentFormat) {
    _currentFormat = format;
    _formatChanged.send(onlyRate);
  }
  return true;
}

void ImagePushCamera::setBufferCapacity(int capacity)
{
  ov::thread::Lock lock(mutex());
  DEBUG_PRECONDITION(!running());
  DEBUG_PRECONDITION(capacity >= 0);
  // A capacity that passed the check above fits an int, so it cannot collide with kUnlimited. The
  // queue's own full policy is handed back unchanged.
  if (static_cast<std::uint32_t>(capacity) != _queue.capacity())
    _queue.setCapacity(static_cast<std::uint32_t>(capacity), _queue.fullPolicy());
}

int ImagePushCamera::bufferCapacity() const
{
  ov::thread::Lock lock(mutex());
  return static_cast<int>(_queue.capacity());
}

void ImagePushCamera::start()
{
  {
    ov::thread::Lock lock(mutex());
    if (running())
      return;
    // An unbounded queue would size the pool to billions of frames.
    const std::uint32_t capacity = _queue.capacity();
    if (capacity == FrameQueue::kUnlimited)
      throw Debug::Error<Camera>("CameraPack::Camera", "Buffer capacity not set", DEBUG_CODE_LOCATION);
    // A queue of capacity 0 takes no frame, but a push still needs one to fill.
    _pool->setBufferSize(_pool, std::max<std::uint32_t>(capacity, 1));
    // The queue opens last because it defines running(): if sizing or opening the pool throws, the
    // camera still counts as stopped.
    _pool->open();
    _queue.open();
  }
  // Sent after the camera lock is released, so a receiver does not run with the camera locked. A
  // start that found the camera running returned earlier and sends nothing.
  _started.send();
}

void ImagePushCamera::stop()
{
  ov::thread::Lock lock(mutex());
  if (!running())
    return;
  // Closing the queue first ends running() and wakes threads waiting on it before the pool closes.
  _queue.close();
  _pool->close();
}

bool ImagePushCamera::running() const
{
  // start, stop, push and setVideoFormat call this with the camera lock already held, so the mutex
  // has to allow the same thread to lock it again.
  ov::thread::Lock lock(mutex());
  return _queue.isOpen();
}

std::shared_ptr<VideoFrame> ImagePushCamera::accessVideoFrame()
{
  // The camera lock is not taken here; a taker holding it while waiting on an empty queue would
  // block the push that should fill it.
  std::shared_ptr<VideoFrame> frame;
  if (!_queue.pop(frame, 2147483647))
    return nullptr;
  return frame;
}

bool ImagePushCamera::push(const std::shared_ptr<const ov::image::ImageBase>& src_ptr, int timeout_ms,
                           const ov::image::coords::LensParameters& lens,
                           const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera,
                           const ov::matrix::dMatrix3x3& homography, int frameNumber,
                           const ov::timer::PreciseTimeValue& utcTime)
{
  std::shared_ptr<VideoFrame> frame;
  {
    ov::thread::Lock lock(mutex());
    if (!_currentFormat.isValid())
      Debug::Private::raiseContractFailure("Precondition failure: ", "_current_format.isValid()",
                                           DEBUG_CODE_LOCATION);
    DEBUG_PRECONDITION(src_ptr);
    if (!running()) {
      warn("Push failed: camera has not been started", DEBUG_CODE_LOCATION);
      return false;
    }
    // Checked before a frame is taken from the pool, so a rejected image costs no frame. The frame
    // rate plays no part.
    if (src_ptr->imageCode() != _currentFormat.imageCode() || src_ptr->size() != _currentFormat.size()) {
      warn("Push failed: provided image and specified VideoFormat are inconsistent", DEBUG_CODE_LOCATION);
      return false;
    }

    std::shared_ptr<ov::image::ImageBase> image = wrap(src_ptr);
    // The chain starts from the lens and pose passed with this push, not from stored values, so
    // both may differ from frame to frame.
    ov::image::coords::ImageTransformChain chain = cameraTransformChain(lens, worldToCamera);
    if (!isIdentity(homography))
      chain.appendTransform(ov::image::coords::HomographyTransform(homography), true);
    image->setImageTransformChain(chain);
    // The result replaces image, since rectification may yield another one. It needs the chain,
    // which is why the chain is set first.
    image = checkRectifySourceImage(image);

    frame = _pool->get(timeout_ms);
    if (!frame) {
      warn("Push failed: Video frame pool access failed", DEBUG_CODE_LOCATION);
      return false;
    }
    frame->setSourceImage(image);
    frame->setUtcTime(utcTime);
    frame->setUpTime(Timer::currentUpTime());
    // The frame number is unsigned: a client's -1 is stored as 4294967295.
    frame->setFrameNumber(static_cast<std::uint32_t>(frameNumber));
    // Must come after the setters and before queueing: the planes may be the client's own memory,
    // and the taker can receive the frame as soon as it is queued.
    frame->setReadOnly();
  }
  // Outside the camera lock, so that stop can close the queue on a waiting pusher.
  if (!_queue.push(frame, FrameQueue::WaitForRoom, timeout_ms)) {
    warn("Push failed: input fifo is full", DEBUG_CODE_LOCATION);
    return false;
  }
  return true;
}

CameraDetectionResult ImagePushCameraDetector::detect()
{
  // No hardware is searched for; the single fixed description stands for the type, and the
  // function below makes a camera from whatever instance info, lens and pose it is given.
  const CameraInstanceInfo description(imagePushTypeName(), 0, "Unknown", {}, "", "", -1.0f);
  return CameraDetectionResult(
      imagePushTypeName(), {description},
      [](const CameraInstanceInfo& info, const ov::image::coords::LensParameters& lens,
         const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera) -> std::unique_ptr<Camera> {
        return std::make_unique<ImagePushCamera>(info, lens, worldToCamera);
      },
      true);
}

void registerImagePushCameraType()
{
  ImagePushCameraDetector detector;
  registerCameraDetector(detector);
}

} // namespace CameraPack
