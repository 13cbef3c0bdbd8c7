#pragma once
// Marker labelling: the connected regions of non-zero pixels of an 8- or
// 16-bit plane region get labels in place, in raster order of each region's
// first pixel, starting at min_label; zero pixels stay 0. Regions beyond the
// label range all get max_label, and the number returned counts every region.
// norm 0 joins the eight neighbours of a pixel, 1 the four edge neighbours.
//
// The caller gives the work memory (labelMarkersBufferSize bytes, 4-byte aligned).
// Reentrant.

#include <cstdint>

namespace ov::image::primitives {

/// Work bytes for a region of cols x rows. kStatusSizeError for a negative size or one whose
/// work memory does not fit an int.
int labelMarkersBufferSize(std::int32_t cols, std::int32_t rows, int& bytes) noexcept;

/// Labels a region of cols x rows pixels whose first row is at data. Labels must fit the
/// pixel type (the caller clamps them). kStatusSizeError for an empty or too large region,
/// kStatusNullPointer, kStatusBadArgument for a norm other than 0 or 1 or labels outside
/// 1 <= min_label <= max_label.
int labelMarkers8u(std::uint8_t* data, std::int32_t step, std::int32_t cols, std::int32_t rows,
                   std::uint32_t min_label, std::uint32_t max_label, int norm, int& number,
                   std::uint8_t* buffer) noexcept;
int labelMarkers16u(std::uint8_t* data, std::int32_t step, std::int32_t cols, std::int32_t rows,
                    std::uint32_t min_label, std::uint32_t max_label, int norm, int& number,
                    std::uint8_t* buffer) noexcept;

} // namespace ov::image::primitives
