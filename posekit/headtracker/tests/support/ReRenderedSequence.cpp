/*
 * Makes grey camera frames for tracking tests: a rendered view of the head is scaled in
 * brightness, given noise and wrapped in a new frame. A blank frame can be derived from an
 * existing one to stand in for it in a sequence, and driftGain supplies the per-frame gain that a
 * caller passes in through the parameters.
 */
#include "posekit/headtracker/tests/support/ReRenderedSequence.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/tests/support/SearchScene.h"
#include "posekit/image/Image.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace headtracker_testing {

std::shared_ptr<CameraPack::VideoFrame> reRenderedFrame(const ov::projgeom::dEuclidean3D& pose,
                                                        const ReRenderedFrameParams& params)
{
  // Built on the first call and shared by all later ones.
  static const auto head = headmodel_test::texturedSearchHead();
  const auto clean = headmodel_test::renderedSearchFrame(head, pose, params.width, params.height);
  auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(
      *clean->sourceImage().grayImageAtLevel(0));
  // The generator restarts on each call, so frames with equal seeds get the same noise pattern;
  // vary the seed along a sequence. The distribution needs a noise_sigma above zero.
  std::mt19937 random(params.seed);
  std::normal_distribution<double> noise(0.0, params.noise_sigma);
  // Rounds, then clamps, before narrowing: grey 250 at gain 1.1 gives 275 without noise and is
  // stored as 255 instead of wrapping round.
  for (int y = 0; y < image->rows(); ++y) {
    std::uint8_t* row = image->rowPointer(y);
    for (int x = 0; x < image->cols(); ++x)
      row[x] = static_cast<std::uint8_t>(
          std::clamp(std::lround(row[x] * params.gain + noise(random)), 0L, 255L));
  }
  auto frame = std::make_shared<CameraPack::VideoFrame>();
  frame->setSourceImage(image);
  if (params.index >= 0) {
    frame->setFrameNumber(static_cast<std::uint32_t>(params.index));
    frame->setUpTime(ov::timer::PreciseTimeValue(1.0 + params.index / 30.0));
  }
  return frame;
}

std::shared_ptr<CameraPack::VideoFrame> blankFrameLike(const CameraPack::VideoFrame& like, std::uint8_t grey)
{
  const auto source = like.sourceImage().sourceImage();
  auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(source->size());
  for (int y = 0; y < image->rows(); ++y)
    std::fill(image->rowPointer(y), image->rowPointer(y) + image->cols(), grey);
  image->setImageTransformChain(source->transformChain());
  auto frame = std::make_shared<CameraPack::VideoFrame>();
  frame->setSourceImage(image);
  frame->setFrameNumber(like.frameNumber());
  frame->setUpTime(like.upTime());
  return frame;
}

double driftGain(int frame)
{
  // Frame 0 gives 1.0 and frame 30 about 1.087; the pattern repeats after 90 frames.
  return 1.0 + 0.1 * std::sin(2.0 * std::numbers::pi * frame / 90.0);
}

} // namespace headtracker_testing
