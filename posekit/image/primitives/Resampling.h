#pragma once
// The sampling filters of the resize and warp primitives.

namespace ov::image::primitives {

enum class Resampling {
  kNearest, ///< the nearest pixel, halves to the even one
  kLinear,  ///< bilinear over 2 x 2 pixels
  kCubic,   ///< Catmull-Rom (a = -0.5) over 4 x 4 pixels
  kSuper,   ///< the area average of each destination pixel's footprint; bilinear on axes
            ///< that do not shrink (resize only)
  kLanczos, ///< Lanczos with 3 lobes over 6 x 6 pixels, weights normalised (resize only)
};

} // namespace ov::image::primitives
