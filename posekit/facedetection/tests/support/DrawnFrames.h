#pragma once
// Drawn frames for the face detection tests: grey images with a pinhole lens
// chain (principal point at the image centre, no distortion) and read-only
// video frames that hold them.

#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace ov::camera {
class VideoFrame;
} // namespace ov::camera

namespace ov::facedetection::test {

/// The chain of a cols x rows pinhole camera of focal length `focal` pixels: pixel
/// ((cols − 1) / 2, (rows − 1) / 2) looks along the optical axis.
ov::image::coords::ImageTransformChain pinholeChain(int cols, int rows, double focal = 500.0);

/// A cols x rows grey image with pixel (x, y) = pixel(x, y) and the pinhole chain.
std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>>
drawnImage(int cols, int rows, const std::function<std::uint8_t(int, int)>& pixel,
           double focal = 500.0);

/// A read-only video frame of `image` (none when null) with that number and up time.
std::shared_ptr<ov::camera::VideoFrame>
videoFrame(std::uint32_t number, const ov::timer::PreciseTimeValue& up_time,
           const std::shared_ptr<const ov::image::ImageBase>& image);

} // namespace ov::facedetection::test
