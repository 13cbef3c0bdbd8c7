#pragma once
// The detection images of the level-0 face detector: for one (roll, depth)
// pair, the rotated frame scaled so that a face at that depth is as wide as
// the cascade window, and the cascade's run over it with the labelling of the
// accepted windows into connected groups.
//
// Reentrant: the frame search runs many pairs at once, each on its own output,
// integral and result images; the cascade is only read.

#include "posekit/image/Image.h"
#include "posekit/image/ImageCode.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>

namespace ov::image {
class ImagePyramid;
} // namespace ov::image

namespace ov::learning::cascade {
class ImageClassificationCascade;
struct ImageClassificationCascadeData;
} // namespace ov::learning::cascade

namespace ov_ks_fsv2::facedetector {

/// The detection image of depth z: the pyramid's source scaled by d / g, where d is the width in
/// source pixels of a face object_size x metres wide at depth z and g the cascade window's
/// columns, so that such a face is g pixels wide in it. The scaling starts from the pyramid's
/// GRAY_8U level (l, l), l = max(0, floor(log2(d / g)) - finer_levels) (convert method 0),
/// resized linearly onto (columns / scale, rows / scale) truncated; `output` takes that size and
/// the resize's chain. With finer_levels 0 the resize shrinks by less than two; each finer level
/// leaves one Gauss 5 x 5 step out and shrinks twice as much linearly instead
/// (FaceDetectorSettings::finer_detection_levels says why the detector starts one level finer).
/// Returns false, leaving `output` alone, when the face is narrower than the window (g > d) or
/// the scaled image narrower or lower than g.
/// - requires: a pyramid with a source image whose chain projects camera points; the pyramid's
///   and the resize's errors pass through.
bool makeDetectionImage(const ov::image::ImagePyramid& pyramid, double z,
                        const ov::learning::cascade::ImageClassificationCascadeData& cascade,
                        std::uint32_t finer_levels, ov::image::Image<ov::image::GRAY_8U>& output);

/// The images one detection scan writes: the detection image, the part of it a scan reads, the
/// integral images, the window variances and the labelled result. Each keeps its own memory
/// when a smaller size comes (ImageBase::setKeepsOwnMemory), so a set kept from scan to scan
/// allocates once for the largest level it has seen and then no more.
struct DetectionBuffers
{
  ov::image::Image<ov::image::GRAY_8U> level;
  ov::image::Image<ov::image::GRAY_8U> region;
  ov::image::Image<ov::image::GRAY_8U> result;
  ov::image::Image<ov::image::GRAY_32S> integral;
  ov::image::Image<ov::image::GRAY_32S> squared_32;
  ov::image::Image<ov::image::GRAY_64F> squared_64;
  ov::image::Image<ov::image::GRAY_32F> variance;

  DetectionBuffers();
};

/// Runs the cascade over every window of `image` with variance normalisation and labels the
/// connected groups of accepted windows (8-connected) of `result` 1, 2, ... in raster order of
/// their first pixel; `count` becomes the number of groups. Returns whether count is at most 254:
/// only then does every group have a label of its own, and only then may the frame search take
/// the labels as raw results.
/// - requires: a filled cascade and an image that holds at least one window (the cascade's
///   checks); its errors and those of the image operations pass through.
bool classifyDetectionImage(const ov::learning::cascade::ImageClassificationCascade& cascade,
                            const ov::image::Image<ov::image::GRAY_8U>& image,
                            ov::image::Image<ov::image::GRAY_8U>& result, std::uint32_t& count);
/// The same, with `buffers`' integral, squared integral and variance images as scratch;
/// `result` may be `buffers.result`, `image` `buffers.level` or `buffers.region`.
bool classifyDetectionImage(const ov::learning::cascade::ImageClassificationCascade& cascade,
                            const ov::image::Image<ov::image::GRAY_8U>& image,
                            ov::image::Image<ov::image::GRAY_8U>& result, std::uint32_t& count,
                            DetectionBuffers& buffers);

namespace detail {
/// Whether the squared integral image of an image of that size stays in 32-bit integers: fewer
/// than 32768 pixels of at most 255 each cannot overflow it (181 × 181 can, 182 × 181 cannot).
bool squaredIntegralFits32Bits(const ov::vector::iVector2& size) noexcept;
} // namespace detail

} // namespace ov_ks_fsv2::facedetector
