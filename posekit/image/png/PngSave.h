#pragma once
// Writing images as PNG files that keep the image's transform chain in their
// private chunk (PngFormat.h), for the C interface's image saving and the head
// model's raw data.
//
// Reentrant: each save has its own libpng structures and file.

#include "posekit/foundation/String.h"

namespace ov::image {
class ImageBase;
}

namespace ov::image::io::png {

/// Writes image to fileName as signature, IHDR, IDAT, the chain chunk (also for an empty
/// chain) and IEND, nothing else. The codes a PNG holds as they are (BIT, GRAY_8U, BGR_24U,
/// BGRA_32U) are written unchanged, red first; RGB_24U, I420 and YUY2 are converted to
/// BGR_24U and ARGB_32U to BGRA_32U first; the other gray codes are scaled onto GRAY_8U, the
/// whole range of their type onto 0 to 255 (GRAY_16U 65535 is saved as 255).
///
/// The file is written under a temporary name in its folder and takes the name only when
/// complete: a failed save leaves an older file of that name as it was, and no partial file.
/// - throws SaveException (1103, "File save failed"):
///   - "save() - could not open file: " + name (a missing or unwritable folder), before
///     anything is converted;
///   - "save() - png_create_write_struct failed.", "save() - png_create_info_struct failed.";
///   - "save() - a libpng functin failed." when libpng refuses (an image without pixels) or
///     the file cannot be written;
///   - built from an ImageOperationException of the conversion or scaling, which becomes
///     its cause;
/// - the chain's serialisation fails as it does (a transform without a serialiser).
void save(const ov::string::String& fileName, const ImageBase& image);

} // namespace ov::image::io::png
