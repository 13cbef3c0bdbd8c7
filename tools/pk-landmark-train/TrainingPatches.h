#pragma once
// The trainer's input: face-aligned patches of one landmark cascade, cut as the
// landmark detector cuts them at run time (FacialFeatureDetectorV2: the
// cascade's resolution, trunc(window corners / object size) pixels per
// head-model unit), each with what it shows.
//
// A source hands out its patches by index, so that a large set need not be
// held twice; the trainer reads each patch once.

#include "posekit/image/Image.h"
#include "posekit/numerics/Vector.h"

#include <cstddef>

namespace posekit::landmarktrain {

enum class PatchKind {
  /// A patch around the cascade's own landmark: the window on it is a positive, windows more
  /// than 3 patch pixels away are negatives, the ones between are left out.
  Landmark,
  /// A patch around one of the other landmarks: every window is a negative.
  OtherLandmark,
  /// A patch away from the face: every window is a negative.
  AwayFromFace,
};

struct TrainingPatch
{
  ov::image::Image<ov::image::GRAY_8U> image;
  PatchKind kind = PatchKind::AwayFromFace;
  /// PatchKind::Landmark: the labelled landmark in patch pixels (pixel centres at whole
  /// numbers, the first pixel at (0, 0)).
  ov::vector::dVector2 landmark = ov::vector::dVector2(0.0, 0.0);
};

/// Thread safety: the trainer calls a source from one thread.
class TrainingPatchSource
{
public:
  virtual ~TrainingPatchSource() = default;
  virtual std::size_t patchCount() const = 0;
  /// Patch `index` < patchCount(); may throw std::exception naming what failed.
  virtual TrainingPatch patch(std::size_t index) const = 0;
};

} // namespace posekit::landmarktrain
