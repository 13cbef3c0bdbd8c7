#pragma once
// The compressed image block of the model files: a floating-point image stored
// as its size, two fixed-point coding parameters and its pixels as bit-packed
// integers. In stream order:
//
//   columns     16-bit unsigned
//   rows        16-bit unsigned
//   offset      float
//   scale       float
//   byte count  32-bit unsigned
//   bytes       byte count × 8-bit unsigned: columns × rows integers packed with
//               the model's width, row 0 first, within a row column 0 first
//
// The width is not part of the block; the model stores it once. Bytes beyond
// what the pixels need are read and ignored.
//
// This is the part of the image reader that needs no image type: it reads and
// unpacks the block, and the image reader then decodes the integers with
// ov::stats::detail::decodeFixedPointPreserveMaxAbs straight into its plane.
//
// Reentrant.

#include <QtCore/QtGlobal>

#include <cstdint>
#include <vector>

class QDataStream;

namespace ov::io::detail {

struct CompressedImageBlock
{
  quint16 columns = 0;
  quint16 rows = 0;
  float offset = 0.0f;
  float scale = 0.0f;
  /// columns × rows integers, row-major, each sign-extended from the block's width.
  std::vector<int> values;
};

/// Reads one compressed image block of width `bits` and unpacks its integers.
/// - requires: 2 <= bits <= 32, else the check condition
///   "bits >= kNbitsMinWidth && bits <= kNbitsMaxWidth" fails before anything is read;
/// - throws LoadException when a value cannot be read, when the byte count is smaller than
///   columns × rows values of `bits` bits need, or when it exceeds what the stream still holds
///   (both checked before anything is allocated); nothing beyond the stated bytes is read.
///   On a device that cannot tell its size, memory grows only with the bytes that arrive.
CompressedImageBlock readCompressedImageBlock(unsigned bits, QDataStream& stream);

} // namespace ov::io::detail
