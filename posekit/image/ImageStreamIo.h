#pragma once
// The two image forms of the model streams (Qt data streams, read through the
// checked primitives of posekit/foundation/DataStreamIo.h):
//
//   float image       columns and rows as 32-bit unsigned integers, then
//                     rows x columns floats, row 0 first, column 0 first
//   compressed block  posekit/foundation/CompressedImageBlock.h
//
// Both read into a GRAY_32F image. Counts come from outside: they are checked
// against what the stream still holds before anything is allocated, and a bad
// stream gives LoadException (1102, "File load failed"), leaving the image as
// it was. Reentrant: the stream and the image belong to one thread during a call.

class QDataStream;

namespace ov::image {
class ImageBase;
}

namespace ov::io {

/// Reads a float image into image, which takes its size; only plane 0's pixels are written,
/// so the padding of its rows stays as it was.
/// - requires: "image.imageCode() == ov::image::GRAY_32F";
/// - a count of 2^31 or more, or more floats than the stream holds, throws LoadException.
void readImageFromStream(QDataStream& stream, ov::image::ImageBase& image);

/// Reads one compressed image block whose integers have `bits` bits and decodes it into
/// image, which takes the block's size.
/// - requires: "image.imageCode() == ov::image::GRAY_32F";
/// - a width outside 2 to 32 fails the unpacking's check condition "false" before the image
///   is touched; one from 25 to 32 fails the decoding's after the image took its size.
void readCompressedImageFromStream(unsigned bits, QDataStream& stream, ov::image::ImageBase& image);

} // namespace ov::io
