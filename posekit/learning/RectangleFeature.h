#pragma once
// The rectangle features of the detection cascades (Viola and Jones 2001): a
// weighted sum of integral-image corners, so that one feature is the
// difference of the grey-value sums of two, three or four adjacent rectangles
// of a detection window.
//
// Points are integral-image corners relative to the window's top-left corner;
// the feature's value in a window at integral position (x, y) is the sum over
// i of weights()[i] × integral(x + points()[i].x, y + points()[i].y). The
// evaluators take only these weight patterns (by number of points) and refuse
// every other feature when a cascade is built:
//
//   type  points  point order                                          weights
//   0     6       (x0,y0) (x1,y0) (x0,y1) (x1,y1) (x2,y0) (x2,y1)      1 -2 -1 2 1 -1
//   1     6       (x1,y2) (x1,y1) (x0,y2) (x0,y1) (x1,y0) (x0,y0)      1 -2 -1 2 1 -1
//   2     8       (x0,y0) (x1,y0) (x0,y1) (x1,y1) (x2,y0) (x3,y0)      1 -3 -1 3 3 -1 -3 1
//                 (x2,y1) (x3,y1)
//   3     9       the 3 x 3 corner grid row by row                     1 -2 1 -2 4 -2 1 -2 1
//   4     8       (x0,y0) (x0,y1) (x1,y0) (x1,y1) (x0,y2) (x0,y3)      1 -3 -1 3 3 -1 -3 1
//                 (x1,y2) (x1,y3)
//
// Type 0 is a left rectangle minus the one to its right, 1 the lower minus the
// upper, 2 and 4 a row or column of three minus three times its middle one,
// 3 a 2 x 2 checkerboard. The type is carried but no evaluation reads it.
//
// Data-stream form (Qt data stream, big-endian; read only, nothing writes it):
// quint32 version 1; the rectangle record (quint32 version 1, qint8 type 0 to
// 4); qint8 bit width of the points (8, 16 or 32); quint32 point count p and p
// (x, y) pairs of that width; qint8 bit width of the weights; quint32 weight
// count w and w weights. 8- and 16-bit values are sign-extended, 32-bit values
// are stored bit for bit.
//
// A plain value: copies are deep. Thread safety: reading needs exclusive
// access; a read feature may be read from any number of threads.

#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <vector>

class QDataStream;

namespace ov::learning::cascade {

namespace rectangle {

/// The rectangle record of a feature: its type, 0 to 4, or -1 in a new feature.
struct Rectangle
{
  std::int32_t type = -1;
};

/// Reads the rectangle record: quint32 version, which must be 1, then the qint8 type, which
/// must be 0 to 4.
/// - throws ov::exception::LoadException: "ReadPastEnd" for a short stream, "ReadCorruptData"
///   for another version or type (the record is then unchanged).
void load(QDataStream& stream, Rectangle& record);

} // namespace rectangle

class RectangleFeature
{
public:
  /// An integral-image corner relative to the window's top-left corner: (x, y).
  using Point = ov::vector::iVector2;

  /// Type -1, no points, no weights.
  RectangleFeature() = default;
  /// A feature made in memory; nothing is checked here (the cascade build checks the points
  /// against its window and the weights against the patterns).
  RectangleFeature(std::int32_t type, std::vector<Point> points, std::vector<std::int32_t> weights);

  /// Replaces the feature from its data-stream form. The lists are sized only after the stream
  /// has been found to hold the values their counts announce; the points may take any value
  /// and their count may differ from the weights' (the cascade readers and the build refuse
  /// what the evaluators cannot take).
  /// - throws ov::exception::LoadException: "ReadCorruptData" for a version other than 1 (before
  ///   anything else is read), a refused rectangle record or a bit width other than 8, 16 and
  ///   32 (before its count is read); "ReadPastEnd" for a stream that ends early or cannot hold
  ///   a list's values. The feature then holds what was read before the failure.
  void inputFromStream(QDataStream& stream);

  const rectangle::Rectangle& rectangle() const noexcept { return _rectangle; }
  const std::vector<Point>& points() const noexcept { return _points; }
  const std::vector<std::int32_t>& weights() const noexcept { return _weights; }

private:
  rectangle::Rectangle _rectangle;
  std::vector<Point> _points;
  std::vector<std::int32_t> _weights;
};

/// Reads a feature with RectangleFeature::inputFromStream.
void load(QDataStream& stream, RectangleFeature& feature);

} // namespace ov::learning::cascade
