#pragma once
// Template matching by zero-mean normalised cross-correlation (NCC) of 8-bit
// gray images: the best position of a template in a search area with its
// score, an optional sub-pixel refinement by a quadratic fitted to the 3 x 3
// neighbourhood of the peak, and whole correlation maps.
//
// The NCC of the template t with a source window s of n = cols x rows pixels is
//
//   (n·Σst − Σs·Σt) / sqrt((n·Σs² − (Σs)²) · (n·Σt² − (Σt)²)),
//
// its integer terms exact for every admitted template (fewer than 65 536 pixels),
// the rest in double precision, stored as float; 0 where either variance term is
// 0. Values lie in [−1, 1] and are never NaN.
//
// Statuses: 0 match found (and refined when asked), 1 an area lies outside its
// image or the search area is smaller than the template, 2 the template is flat
// (every pixel the same value) and cannot be matched, 3 the match was found but
// the refinement failed.
//
// A workspace holds all working storage of one search and only ever grows, so
// repeated searches of one feature allocate nothing once it is warm. A workspace
// (and a kernel handle) serves one call at a time: threads that correlate
// features in parallel give each feature its own. Otherwise reentrant.

#include "posekit/image/Image.h"

#include <array>
#include <cstdint>
#include <memory>

namespace ov::image::ops::stats {

/// A template prepared for the map kernels (layout in NccKernels.h).
struct NccKernel
{
  /// One row per template row: the row spread over shifted multiply vectors.
  Image<GRAY_16S> kernel_image;
  std::int32_t cols = 0;
  std::int32_t rows = 0;
  /// Σt.
  std::int32_t sum = 0;
  /// Σt², which passes 32 bits for large bright templates.
  std::int64_t sum_squares = 0;
  /// Sub-pixel residual of the requested template centre, added to every position found.
  ov::vector::dVector2 offset{0.0, 0.0};
};

/// The working storage of one search, reused from call to call.
struct NccWorkspace
{
  /// Prepared anew by every call.
  NccKernel kernel;
  /// A ring of source rows widened to 16 bits.
  Image<GRAY_16S> row_ring;
  /// Sums of every horizontal template-wide window, one row per ring row, then one row of
  /// totals over the rows in the window.
  Image<GRAY_32S> window_sums;
  /// The same for sums of squares; unsigned, as they pass 2^31 for wide bright windows.
  Image<GRAY_32U> window_sums_squares;
  /// The NCC map; only its top-left W x H values belong to the last call.
  Image<GRAY_32F> result_map;
};

/// What nccMatch found.
struct NccMatchResult
{
  /// Where the requested template centre lands in the source, refined when refinement succeeded.
  ov::vector::dVector2 position{0.0, 0.0};
  /// The sub-pixel step of the refinement; (0, 0) when none was made.
  ov::vector::dVector2 offset{0.0, 0.0};
  /// The NCC at the peak.
  float score = 0.0f;
  /// (A, B, C, D, E, F) of A·x² + B·x·y + C·y² + D·x + E·y + F fitted around the peak, in
  /// source coordinates.
  std::array<double, 6> coefficients{};
  /// The match position at pixel precision (plus the template centre's residual).
  ov::vector::dVector2 pixel_position{0.0, 0.0};
  std::int32_t status = 0;
};

/// A new, empty workspace; callers keep one per feature and pass it to every call.
std::shared_ptr<NccWorkspace> makeNccWorkspace();

/// Finds the template area (template_size centred on template_centre, in template pixel
/// coordinates) in the search area (search_size centred on search_centre, in source pixel
/// coordinates). Both rectangles are centred with their corner at centre − (size − 1) / 2,
/// rounded half to even; the residual of the template centre moves every position found.
///
/// Status 1 when the search area is smaller than the template in either direction, when a
/// template-sized rectangle centred on the search area leaves the source (even when part of
/// the search area would fit) or when the template area leaves the template image; status 2
/// for a flat template. With 1 or 2 only result.status is written. Otherwise the search area is
/// clipped to the source, position = pixel_position = where the template centre lands at the
/// best map value, score = that value, offset = (0, 0), status 0; with refine the fitted
/// quadratic then moves position by its stationary point when that is a maximum less than one
/// pixel away in both directions (status 0), else status 3 with position = pixel_position.
/// Without refine coefficients keep their contents.
///
/// An empty workspace handle gives the call a temporary workspace.
/// - requires: a template of fewer than 65 536 pixels ("tpl_area<(2<<15)").
int nccMatch(const Image<GRAY_8U>& source, const ov::vector::iVector2& search_size,
             const Image<GRAY_8U>& tpl, const ov::vector::iVector2& template_size,
             const ov::vector::dVector2& search_centre, const ov::vector::dVector2& template_centre,
             NccMatchResult& result, bool refine, const std::shared_ptr<NccWorkspace>& workspace);

/// Prepares *kernel (made when the handle is empty) from template_roi with a zero offset.
/// Returns 0, or 2 for a flat template.
/// - requires: as the kernel preparations (NccKernels.h).
int prepareNccKernel(const Image<GRAY_8U>& tpl, const ov::geom::iRect2D& template_roi,
                     std::shared_ptr<NccKernel>& kernel);

/// Writes the whole NCC map of template_roi over search_roi (clipped to the source) into map,
/// resized to exactly W x H (W = clipped cols − template cols + 1, H likewise). Map value (u, v)
/// belongs to the window whose top-left pixel is the clipped corner + (u, v). map gets the
/// source's chain plus the translation by −trunc(clipped corner + (template size − 1) / 2), so
/// that a map pixel lies where the template's centre pixel lands (an even template size drops
/// the half pixel). Statuses 0, 1 and 2 as nccMatch; with 1 or 2 map is untouched. A null
/// workspace gives the call a temporary one.
int nccCorrelationMap(const Image<GRAY_8U>& source, const ov::geom::iRect2D& search_roi,
                      const Image<GRAY_8U>& tpl, const ov::geom::iRect2D& template_roi,
                      Image<GRAY_32F>& map, NccWorkspace* workspace);

/// Fits A·x² + B·x·y + C·y² + D·x + E·y + F by least squares to the 3 x 3 values of map around
/// peak, in peak-relative coordinates (x, y in {−1, 0, 1}), within the map's top-left
/// map_size. Returns
///   0 a maximum: offset := its stationary point;
///   1 a minimum: offset := its stationary point;
///   2 peak on the border of map_size: offset := (0, 0), coefficients untouched;
///   3 a saddle or flat: offset := (0, 0).
/// A stationary point needs B² − 4·A·C < −1e-6 and |A| > 1e-6.
/// - requires: map_size within the map.
int fitQuadraticPeak(const Image<GRAY_32F>& map, const ov::vector::iVector2& map_size,
                     const ov::vector::iVector2& peak, std::array<double, 6>& coefficients,
                     ov::vector::dVector2& offset);

} // namespace ov::image::ops::stats
