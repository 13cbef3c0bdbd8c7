#pragma once
// Test support: camera frames of the synthetic textured head re-rendered at known poses
// (the head model test support's search scene), with Gaussian grey noise and a slow
// brightness drift added, so that a tracker's own rendering never matches a frame exactly.
// Needs an OpenGL renderer (Mesa's software one in the tests).

#include "posekit/numerics/Euclidean3D.h"

#include <cstdint>
#include <memory>

namespace CameraPack {
class VideoFrame;
}

namespace headtracker_testing {

struct ReRenderedFrameParams
{
  /// Standard deviation of the added noise, grey levels.
  double noise_sigma = 3.0;
  /// The frame's grey values are multiplied by this (a drift of ±10 % at most in a sequence).
  double gain = 1.0;
  std::uint32_t seed = 1;
  /// Frame number of a sequence at 30 Hz: up time 1 + index / 30 s. Negative: neither set.
  int index = -1;
  int width = 640;
  int height = 480;
};

/// The synthetic search head (headmodel_test::texturedSearchHead) rendered at the head-to-world
/// pose with headmodel_test::searchFrameChain, then perturbed by params.
std::shared_ptr<CameraPack::VideoFrame>
reRenderedFrame(const ov::projgeom::dEuclidean3D& pose, const ReRenderedFrameParams& params = {});

/// A frame of one grey level with like's image size, chain, frame number and up time.
std::shared_ptr<CameraPack::VideoFrame> blankFrameLike(const CameraPack::VideoFrame& like,
                                                       std::uint8_t grey = 90);

/// The gain of frame i of a sequence: 1 + 0.1 sin(2π i / 90).
double driftGain(int frame);

} // namespace headtracker_testing
