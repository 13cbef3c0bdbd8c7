/*
 * Guards every motion search with checks on the frame before handing it to the implementation. The
 * public methods run the shared bookkeeping first and the derived class's virtual step second, so
 * an implementation sees only frames that passed. The bookkeeping is a pair of lower bounds, on
 * frame number and up time, which each accepted frame raises and a clear resets.
 */
#include "posekit/facedetection/MotionDetectorInterface.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"

#include <cstdint>

namespace ov::facesearch::motiondetector {

namespace {

/// Whether the chain of the frame's source image has a linear projection.
bool hasLensParameters(const ov::camera::VideoFrame& frame)
{
  const ov::image::ImagePyramid& pyramid = frame.sourceImage();
  // The source image is tested first because the pointer is followed right after.
  return pyramid.hasSourceImage() && pyramid.sourceImage()->hasLensParameters();
}

} // namespace

class MotionDetectorInterface::Impl
{
public:
  void checkSearch(const std::shared_ptr<const ov::camera::VideoFrame>& video_frame)
  {
    // The null check has to come first, as the next two dereference the frame.
    OV_PRECONDITION(video_frame);
    OV_PRECONDITION(hasLensParameters(*video_frame));
    OV_PRECONDITION(videoFrameNewer(*video_frame));
    // Before the search itself: a frame whose search fails still counts as seen.
    _min_next_frame_number = video_frame->frameNumber() + 1;
    // The bounds are inclusive, hence the added microsecond: after frame 7 at 1000 us, the next
    // frame needs number 8 or more and a time of 1001 us or later.
    _min_next_frame_time =
        video_frame->upTime() + ov::timer::PreciseTimeValue::fromMicroseconds(1);
  }

  void clear()
  {
    // Zero is the lowest unsigned number, so even a sequence that restarts at frame 0 passes the
    // number test.
    _min_next_frame_number = 0;
    _min_next_frame_time = ov::timer::PreciseTimeValue();
  }

private:
  bool videoFrameNewer(const ov::camera::VideoFrame& frame) const
  {
    // Both conditions must hold: a higher number with an unchanged up time is refused, and so is a
    // later time with a repeated number.
    return frame.frameNumber() >= _min_next_frame_number &&
           !(frame.upTime() < _min_next_frame_time);
  }

  std::uint32_t _min_next_frame_number = 0;
  ov::timer::PreciseTimeValue _min_next_frame_time;
};

MotionDetectorInterface::MotionDetectorInterface() : _impl(std::make_unique<Impl>()) {}

MotionDetectorInterface::~MotionDetectorInterface() = default;

bool MotionDetectorInterface::search(
    const std::shared_ptr<const ov::camera::VideoFrame>& video_frame,
    std::vector<ov::geom::iRect2D>& regions_of_interest)
{
  OV_PROFILE_CODE_REGION(
      region, "facesearch!facesearch/motiondetector/motiondetectorinterface!"
              "MotionDetectorInterface::search!");
  _impl->checkSearch(video_frame);
  regions_of_interest.clear();
  return doSearch(video_frame, regions_of_interest);
}

void MotionDetectorInterface::clear()
{
  OV_PROFILE_CODE_REGION(
      region, "facesearch!facesearch/motiondetector/motiondetectorinterface!"
              "MotionDetectorInterface::clear!");
  _impl->clear();
  doClear();
}

} // namespace ov::facesearch::motiondetector
