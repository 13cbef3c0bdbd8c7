#pragma once
// The detection windows of training patches as the cascade evaluator sees them:
// each patch's bordered integral image (GRAY_32S) and the variance
// normalisation of each window, computed by the library's own integral and
// variance operations with the squared integral the landmark detector picks
// for the patch's size, so that a feature value here is the value the
// evaluator forms at run time, bit for bit.
//
// A window is named by its patch and its integral position (x, y); positions
// with x or y 0 have no normalisation region and are never accepted at run
// time, so they are never sampled.
//
// Reentrant; a built set is read-only and may be read from any number of
// threads.

#include "posekit/image/Image.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <vector>

namespace posekit::landmarktrain {

/// The window of a patch.
struct WindowRef
{
  std::uint32_t patch = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
};

/// What the feature values of one window need: the integral corner of its top-left point, the
/// integral image's line length and its normalisation 1 / (standard deviation × area).
struct WindowView
{
  const std::int32_t* base = nullptr;
  std::int32_t line = 0;
  float norm = 1.0f;
};

class PatchWindows
{
public:
  /// - requires: window corners of at least 2 x 2.
  explicit PatchWindows(const ov::vector::iVector2& window_size);

  /// Adds a patch; returns its index.
  /// - throws std::invalid_argument for a patch too small to hold two windows a side, or more
  ///   than 32000 pixels wide or high.
  std::uint32_t add(const ov::image::Image<ov::image::GRAY_8U>& patch);

  std::size_t patchCount() const { return _patches.size(); }
  /// Window positions along each axis of a patch (integral size - window size + 1).
  ov::vector::iVector2 positions(std::uint32_t patch) const;
  WindowView view(const WindowRef& window) const;
  /// The standard deviation of the window's grey levels, as its normalisation takes it (1 for a
  /// window of no variance).
  double deviation(const WindowRef& window) const;

  /// The point in patch pixels that the detector reports for the window at integral position
  /// (x, y): its result pixel mapped back through the integral image's chain.
  ov::vector::dVector2 referencePoint(std::int32_t x, std::int32_t y) const;
  /// The integral position whose reference point is nearest `point` (halves round up).
  ov::vector::iVector2 windowAt(const ov::vector::dVector2& point) const;

private:
  struct Patch
  {
    ov::image::Image<ov::image::GRAY_32S> integral;
    std::vector<float> norms;
    ov::vector::iVector2 positions;
  };
  ov::vector::iVector2 _window_size;
  ov::vector::dVector2 _reference_offset;
  std::vector<Patch> _patches;
};

} // namespace posekit::landmarktrain
