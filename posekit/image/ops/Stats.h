#pragma once
// Region statistics of 8-bit images (means, masked means, means with standard
// deviations) and the level-normalised cross-correlation of a template with a
// search region, for the face detector, the feature models and the trackers.
//
// Sums are exact (64-bit integers); a mean is sum / N in double; a standard
// deviation is the population form sqrt(sum (v - mean)^2 / N), from the exact
// sums. Every check comes before any pixel is read; no image event is raised
// beyond the destination's resize. Reentrant: each call writes only its
// destination.

#include "posekit/image/Image.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <utility>

namespace ov::image::ops::stats {

/// The mean of the pixels of roi.
/// - requires: "src_roi.isInside(src.rect())".
double mean(const Image<GRAY_8U>& src, const ov::geom::iRect2D& roi);

/// The mean of the pixels of src_roi whose pixel at the same place of mask_roi is non-zero;
/// 0 when there are none.
/// - requires, in this order: "src_roi.isInside(src.rect())", "mask_roi.isInside(mask.rect())",
///   "src_roi.size() == mask_roi.size()".
double mean(const Image<GRAY_8U>& src, const ov::geom::iRect2D& src_roi, const Image<GRAY_8U>& mask,
            const ov::geom::iRect2D& mask_roi);

/// The means of the first, second and third byte of the pixels of roi (R, G, B).
/// - requires: "src_roi.isInside(src.rect())".
ov::vector::dVector3 mean(const Image<RGB_24U>& src, const ov::geom::iRect2D& roi);

/// (mean, standard deviation) of the pixels of src_roi.
/// - requires: "src_roi.isInside(src.rect())".
std::pair<double, double> meanStdDev(const Image<GRAY_8U>& src, const ov::geom::iRect2D& src_roi);

namespace detail {
/// (sum / n, the population deviation) of n > 0 values with that sum and sum of squares.
std::pair<double, double> meanStdDevFromSums(std::uint64_t n, std::uint64_t sum,
                                             std::uint64_t sum_sq);

/// Checks the regions and sizes dst to the placements, chained as crossCorrValidNormLevel says.
void setCrossCorrValidNormLevelDstSizeAndTransformChain(const ImageBase& src,
                                                        const ov::geom::iRect2D& src_roi,
                                                        const ImageBase& tpl,
                                                        const ov::geom::iRect2D& tpl_roi,
                                                        ImageBase& dst);
} // namespace detail

/// dst(x, y) := the level-normalised cross-correlation of tpl_roi with the block of src_roi
/// under it when its top-left pixel lies on src_roi's pixel (x, y), for every placement wholly
/// inside src_roi (primitives/CrossCorrelation.h): exact integer sums, the quotient in double,
/// in [-1, 1]; 0 where the window or the template is flat.
/// dst becomes (src_roi.cols - tpl_roi.cols + 1) x (src_roi.rows - tpl_roi.rows + 1) with src's
/// chain and the translation by -(src_roi.x + (tpl_roi.cols - 1) / 2, src_roi.y +
/// (tpl_roi.rows - 1) / 2) appended (merged), halves in floating point: dst pixel (0, 0) lies at
/// the source point under the template's centre in its first placement.
/// - requires, in this order: "src_roi.isInside(src.rect())", "tpl_roi.isInside(tpl.rect())",
///   "tpl_roi.cols() <= src_roi.cols()", "tpl_roi.rows() <= src_roi.rows()".
void crossCorrValidNormLevel(const Image<GRAY_8U>& src, const ov::geom::iRect2D& src_roi,
                             const Image<GRAY_8U>& tpl, const ov::geom::iRect2D& tpl_roi,
                             Image<GRAY_32F>& dst);

} // namespace ov::image::ops::stats
