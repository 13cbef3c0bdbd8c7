#pragma once
// The movie framework of the image core: its start-up, which must have
// happened in the process before movies are read, and the image code that
// reproduces a track's frames best.
//
// The media layer (platform/movie) needs no global start, so initialize only
// counts its calls; the count is kept here alone, for every movie reader.
// Thread-safe.

#include "posekit/image/ImageCode.h"

#include <cstdint>

namespace ov::image::io::movie {

/// Starts the movie framework for the process; every call counts.
void initialize();
/// initialize has been called.
bool isInitialized() noexcept;
/// The calls of initialize so far; the count never goes down.
int initializationCount() noexcept;

/// The image code for a track's codec (four characters, first in the highest byte) and stored
/// depth: for 'raw ' (0x72617720) depth 1 or 33 gives BIT, 32 ARGB_32U, 40 GRAY_8U and any
/// other RGB_24U; any other codec RGB_24U. The depth is a signed 16-bit value: a stored
/// 0x8021 is negative, not 33.
ImageCode bestImageCode(std::uint32_t codec, std::int16_t depth) noexcept;

/// The four characters of the raw codec.
inline constexpr std::uint32_t RAW_CODEC = 0x72617720;

} // namespace ov::image::io::movie
