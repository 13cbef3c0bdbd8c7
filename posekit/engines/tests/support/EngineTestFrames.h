#pragma once
// Frames for the end points' tests: small items of one camera, numbered, whose
// output record holds a timing and an engine state record; and the same
// without any output record, which the pipe's own items never are.

#include "posekit/videopipe/EndPointProcessor.h"

#include <cstdint>
#include <memory>

namespace ov::image {
class ImageBase;
}
namespace VideoPipePack {
class VideoData;
}

namespace engines_testing {

/// An 8 x 6 frame numbered number, its up time 1 + number / 60 s.
std::shared_ptr<VideoPipePack::VideoData> frame(int number);
/// The same frame with its output record dropped.
std::shared_ptr<VideoPipePack::VideoData> frameWithoutRecord(int number);

/// A frame of one camera showing the image, with that number, an up time of
/// 1 + number / 30 s and the output record of `frame`.
std::shared_ptr<VideoPipePack::VideoData> imageFrame(const std::shared_ptr<const ov::image::ImageBase>& image,
                                                     std::uint32_t number);

/// Hands one frame to an end point as its end-point thread would (the window holds that
/// frame alone).
void deliver(VideoPipePack::EndPointProcessor& end_point, const std::shared_ptr<VideoPipePack::VideoData>& item);

} // namespace engines_testing
