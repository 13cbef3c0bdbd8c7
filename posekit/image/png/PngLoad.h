#pragma once
// Reading PNG files into images: still images of the C interface, image
// sequences, model images. A file keeps the image's transform chain in its
// private chunk (PngFormat.h), which is read back into the image.
//
//   std::shared_ptr<ImageBase> image = ov::image::io::png::load(name);
//
// The image code follows the file's header (imageCodeFromPNGInfo); 16-bit
// samples keep their high bytes. The file is outside input: images beyond
// 16384 pixels either way or of more than 512 MiB, chunks of more than 8 MB
// and chain chunks of more than 1 MiB are refused before anything is
// allocated for them, and no exception or long jump crosses libpng.
//
// Reentrant: each load has its own file and libpng structures.

#include "posekit/foundation/String.h"
#include "posekit/image/Image.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ov::image::io::png {

/// The decoded image with its chain (empty when the file has no chain chunk).
/// - throws LoadException (1102, "File load failed"):
///   - "load() - could not open file: " + name;
///   - "load() - " + name + " is not a PNG file" (the first 4 bytes are not PNG's);
///   - "load() - png_create_read_struct failed.", "load() - calling png_create_info_struct for
///     info_ptr failed.", "load() - calling png_create_info_struct for end_ptr failed.";
///   - "load() - interlaced images are not supported.";
///   - "load() - image too large" (its planes would exceed 512 MiB);
///   - "load() - a libpng function failed." for a damaged, cut or refused file;
///   - the chain reader's LoadException for a damaged chain chunk;
/// - the precondition failures of imageCodeFromPNGInfo and registerInputTransforms.
std::shared_ptr<ImageBase> load(const ov::string::String& fileName);

/// Decodes the file and converts it, scaling, into destination, which takes the file's size
/// and chain. True when the decoding kept every sample of the file and RGB_24U holds every
/// value of the decoded code. Throws as load and as the conversion.
bool load(const ov::string::String& fileName, Image<RGB_24U>& destination);

/// The decoder behind both: informationPreserving tells whether the image code holds every
/// sample of the file (with b the image's bits per pixel, n the file's channels and c those of
/// the image's plane 0: b >= n * depth and b / c >= depth). Throws as load.
std::shared_ptr<ImageBase> loadImageBase(const ov::string::String& fileName,
                                         bool& informationPreserving);

namespace detail {
/// loadImageBase of bytes in memory; messages name the file "<memory>".
std::shared_ptr<ImageBase> loadImageBaseFromMemory(const std::uint8_t* data, std::size_t size,
                                                   bool& informationPreserving);
} // namespace detail

} // namespace ov::image::io::png
