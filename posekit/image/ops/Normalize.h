#pragma once
// Contrast normalisations of 8-bit patches into float images, applied before
// gradient features or texture coefficients are computed: by the mean and
// population standard deviation of the whole source (Stats.h, meanStdDev).
//
// The destination takes the source's size and chain. Failures as those of
// meanStdDev, saturateCast, subC and mulC (a source without pixels fails
// "src_roi.isInside(src.rect())"). Reentrant: each call writes only its
// destination.

#include "posekit/image/Image.h"

namespace ov::image::ops::stats {

/// dst := (src - mean) / deviation: the float copy, minus float(mean), times float(1 /
/// deviation), each step in single precision. A constant source gives an all-zero image.
void normalizeMeanStdDev(const Image<GRAY_8U>& src, Image<GRAY_32F>& dst);

/// dst := src / deviation: the float copy times float(1 / deviation). A constant source gives
/// the unscaled float copy, so no stale or wrongly sized destination reaches a feature.
void normalizeStdDev(const Image<GRAY_8U>& src, Image<GRAY_32F>& dst);

} // namespace ov::image::ops::stats
