/*
 * Adapts the frame-based search interface to a core that knows only an up time, an image size and
 * a way to fetch grey images. Settings, cached state and the search itself all live in the core,
 * to which each method forwards.
 */
#include "posekit/facedetection/MotionDetectorV1.h"

#include "posekit/facedetection/detail/MotionDetectorCore.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"

namespace ov_ks_fsv2::motiondetector {

MotionDetectorV1::MotionDetectorV1() : _core(std::make_unique<detail::MotionDetectorCore>()) {}

MotionDetectorV1::~MotionDetectorV1() = default;

MotionDetectorV1::Settings MotionDetectorV1::settings() const { return _core->settings(); }

void MotionDetectorV1::setSettings(const Settings& settings) { _core->setSettings(settings); }

void MotionDetectorV1::doClear() { _core->clear(); }

bool MotionDetectorV1::doSearch(const std::shared_ptr<const ov::camera::VideoFrame>& video_frame,
                                std::vector<ov::geom::iRect2D>& regions_of_interest)
{
  const ov::image::ImagePyramid& pyramid = video_frame->image();
  // Lets the core ask for just the pyramid levels it needs. The pyramid is captured by reference,
  // so the callable must not outlive the frame.
  const auto images = [&pyramid](const ov::vector::iVector2& level) {
    return pyramid.imageY800(level, 1);
  };
  // Receives an extra output of the core that is dropped on return.
  std::vector<ov::geom::iRect2D> moved_patches;
  return _core->search(video_frame->upTime(), pyramid.sourceImageSize(), images,
                       regions_of_interest, moved_patches);
}

} // namespace ov_ks_fsv2::motiondetector
