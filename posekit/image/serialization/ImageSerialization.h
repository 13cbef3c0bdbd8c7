#pragma once
// The binary form of whole images, version 1, in which an image travels inside other
// binary records (the head model's captured views):
//
//   u32 version (1) | u32 data size N | N bytes:
//     u32 image code | u32 columns | u32 rows |
//     per plane: u32 bytes per line L | rows of the plane × L bytes (no padding) |
//     the transform chain's block (TransformSerializer.h)
//
// The five u32 fields and the line sizes are little-endian; the chain's block keeps its
// own big-endian form.
//
// Reading is safe against hostile bytes: the data size is checked against the buffer,
// the pixels against the data size, and the chain against the block, before anything
// is allocated for them.
//
// Reentrant: no state of its own.

#include "posekit/image/Image.h"

#include <cstdint>
#include <vector>

namespace ov::image::io::serialization {

/// Appends the image's block in format version to buffer.
/// - requires: "version == 1";
/// - the chain's serialisation fails as it does (a transform without a serialiser).
void serialize(const ImageBase& image, std::vector<std::uint8_t>& buffer,
               std::uint32_t version = 1);

/// Reads the block at position into image, whose code must be the stored one, and moves
/// position past it.
/// - throws LoadException (1102):
///   - "Unexpected version: " + the stored version, for a version other than 1;
///   - "Insufficient buffer size." when the buffer ends before the block's fields, its
///     stated data size or its pixels;
///   - the chain reader's errors for a damaged chain block;
/// - fails the check conditions "image_code == ImageCode" (another image code) and
///   "(current_pos-data_block_pos) == data_size" (a block whose contents do not fill its
///   stated size exactly, or whose lines are not the image's);
/// - the size rule of the image code fails as resize does.
void unserialize(const std::vector<std::uint8_t>& buffer, unsigned int& position, ImageBase& image);

} // namespace ov::image::io::serialization
