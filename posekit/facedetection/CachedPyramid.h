#pragma once
// The level-0 detector's cache of image pyramids, one for each roll of a
// search step: the frame search fills entry i with the frame rotated by roll
// i, the (roll, depth) jobs read it, and the step's end drops the pyramids'
// images so that no frame stays referenced between steps. The pyramid objects
// and the rotated images' memory stay, to be reused by the next step.
//
// Threading: the jobs of a step read an entry's pyramid at once (it locks
// itself); whoever fills an entry holds its mutex. reservePyramids and
// clearPyramids run on the searching thread outside the parallel loop.

#include "posekit/foundation/Mutex.h"
#include "posekit/image/Image.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ov_ks_fsv2::facedetector {

struct CachedPyramid
{
  /// Held while the entry's source image is set.
  ov::thread::Mutex mutex;
  /// Gauss-step levels (GENERATE_GAUSS5X5), linear interpolation.
  ov::image::ImagePyramid pyramid;
  /// The rotated frame the pyramid holds in this step, or held in an earlier one (its pixels
  /// then stale); 0 × 0 before the first.
  std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>> source_image;
  /// Whether the pyramid holds this step's source image.
  bool has_source_image = false;

  CachedPyramid();

  /// source_image at `size`, pixels undefined, for a new rotated frame: the same image when
  /// no one else holds it (its memory kept), else a new one.
  ov::image::Image<ov::image::GRAY_8U>& freshSourceImage(const ov::vector::iVector2& size);
};

using CachedPyramids = std::vector<std::shared_ptr<CachedPyramid>>;

/// Appends new entries until `pyramids` holds at least n; the entries there stay.
void reservePyramids(std::uint32_t n, CachedPyramids& pyramids);

/// Drops every entry's pyramid images and marks it as holding no source image; the entries
/// and their rotated images stay.
void clearPyramids(CachedPyramids& pyramids);

} // namespace ov_ks_fsv2::facedetector
