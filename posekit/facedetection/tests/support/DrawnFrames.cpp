/*
 * Draws grey test images from a pixel function, gives them an undistorted pinhole lens, and wraps
 * images into video frames. The images and pinholeChain share one lens helper, so positions
 * computed with the chain match the drawn pixels.
 */
#include "posekit/facedetection/tests/support/DrawnFrames.h"

#include "posekit/image/LensParameters.h"
#include "posekit/imagetransform/VideoFrame.h"

namespace ov::facedetection::test {

namespace {
// The principal point is the mean of the first and last pixel index: 640 columns give 319.5,
// between pixels 319 and 320.
ov::image::coords::LensParameters pinholeLens(int cols, int rows, double focal)
{
  return ov::image::coords::LensParameters(focal, focal, (cols - 1) / 2.0, (rows - 1) / 2.0, 0.0,
                                           0.0, cols, rows);
}
} // namespace

ov::image::coords::ImageTransformChain pinholeChain(int cols, int rows, double focal)
{
  return ov::image::coords::ImageTransformChain(pinholeLens(cols, rows, focal));
}

std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>>
drawnImage(int cols, int rows, const std::function<std::uint8_t(int, int)>& pixel, double focal)
{
  auto image =
      std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(cols, rows));
  for (int y = 0; y < rows; ++y) {
    std::uint8_t* row = image->rowPointer(y);
    for (int x = 0; x < cols; ++x)
      row[x] = pixel(x, y);
  }
  image->setLensParameters(pinholeLens(cols, rows, focal));
  return image;
}

std::shared_ptr<ov::camera::VideoFrame>
videoFrame(std::uint32_t number, const ov::timer::PreciseTimeValue& up_time,
           const std::shared_ptr<const ov::image::ImageBase>& image)
{
  auto frame = std::make_shared<ov::camera::VideoFrame>();
  frame->setFrameNumber(number);
  frame->setUpTime(up_time);
  if (image)
    frame->setSourceImage(image);
  // Comes after the setters, which need a frame that can still be changed.
  frame->setReadOnly();
  return frame;
}

} // namespace ov::facedetection::test
