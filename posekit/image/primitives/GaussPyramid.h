#pragma once
// Gauss 5 x 5 pyramid steps (Burt and Adelson 1983): the separable kernel
// k = [1 4 6 4 1] / 16 on each axis.
//
//   down  dst(x, y) = (k x k * src)(2x, 2y), a destination of ((cols + 1) / 2, (rows + 1) / 2)
//   up    dst(x, y) = (4 k x k * Z)(x, y), a destination of (2 cols, 2 rows), where Z is the
//         source spread onto the even positions of a zero grid of twice the size (each axis
//         then weighs its taps by k / 8: 1 6 1 on even positions, 4 4 on odd ones)
//
// Indices outside the grid being read (the source for down, Z for up) are
// mirrored without repeating the edge: -1 -> 1, -2 -> 2, n -> n - 2; an axis of
// one pixel repeats it.
//
// 8u: exact integer sums, (S + 128) >> 8 down and (S + 32) >> 6 up. 8s: the same on
// the magnitude, so halves round away from zero and a negated image gives the
// negated result. 32f: the row pass, then the column pass, each summing its taps
// from the left or top and scaling by 1/16 (down) or 1/8 (up).
//
// channels is 1 or 3 (interleaved, each filtered alone). buffer holds the row
// buffers, of the size its query gives for the source's columns, the data type and
// the channels; its contents need no initial value and are not kept.
//
// kStatusNullPointer; kStatusSizeError for an empty source or a buffer past 2^31 bytes;
// kStatusBadArgument for other channel counts. Reentrant with its own buffer.

#include <cstdint>

namespace ov::image::primitives {

enum class PyramidDataType { k8u, k8s, k32f };

int pyrDownGauss5x5BufferSize(std::int32_t src_cols, PyramidDataType type, int channels,
                              std::int32_t* size) noexcept;
int pyrUpGauss5x5BufferSize(std::int32_t src_cols, PyramidDataType type, int channels,
                            std::int32_t* size) noexcept;

int pyrDownGauss5x5_8u(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                       std::int32_t dst_step, std::int32_t src_cols, std::int32_t src_rows,
                       int channels, std::uint8_t* buffer) noexcept;
int pyrDownGauss5x5_8s(const std::int8_t* src, std::int32_t src_step, std::int8_t* dst,
                       std::int32_t dst_step, std::int32_t src_cols, std::int32_t src_rows,
                       int channels, std::uint8_t* buffer) noexcept;
int pyrDownGauss5x5_32f(const float* src, std::int32_t src_step, float* dst,
                        std::int32_t dst_step, std::int32_t src_cols, std::int32_t src_rows,
                        int channels, std::uint8_t* buffer) noexcept;

int pyrUpGauss5x5_8u(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                     std::int32_t dst_step, std::int32_t src_cols, std::int32_t src_rows,
                     int channels, std::uint8_t* buffer) noexcept;
int pyrUpGauss5x5_8s(const std::int8_t* src, std::int32_t src_step, std::int8_t* dst,
                     std::int32_t dst_step, std::int32_t src_cols, std::int32_t src_rows,
                     int channels, std::uint8_t* buffer) noexcept;
int pyrUpGauss5x5_32f(const float* src, std::int32_t src_step, float* dst, std::int32_t dst_step,
                      std::int32_t src_cols, std::int32_t src_rows, int channels,
                      std::uint8_t* buffer) noexcept;

} // namespace ov::image::primitives
