#pragma once
// What the face tracker model tools share: the principal components of shape vectors, the
// stream form of a linear shape model of 2D points, the median of a list of figures, and
// writing a model file whole.
//
// Pure functions; no step is random.

#include "posekit/numerics/Vector.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <QtCore/QString>

#include <cstddef>
#include <vector>

namespace posekit::modelstatistics {

struct Components
{
  std::vector<double> mean;
  /// Unit eigenvectors of the covariance, by decreasing eigenvalue.
  std::vector<std::vector<double>> vectors;
  /// Their eigenvalues (the variances along them), negative rounding taken as 0.
  std::vector<double> values;
};

/// The mean of the rows and the `count` strongest principal components of their covariance
/// (sums over the rows divided by n - 1). Each vector's largest coordinate is positive, so
/// that the result does not depend on the eigen solver's choice of sign.
/// - throws std::invalid_argument for fewer than two rows, rows of differing lengths, or a
///   count beyond the row length.
Components principalComponents(const std::vector<std::vector<double>>& rows, std::size_t count);

using Shape = std::vector<ov::vector::dVector2>;

/// Writes a linear shape model of 2D points as the trackers' shape model reader reads it:
/// quint32 version 1, the mean (quint32 point count, then doubles x, y), the bases (quint32
/// count, each a quint32 point count and its points), the mode values (quint32 count,
/// doubles). The stream must be big-endian with double precision.
void writeShapeModel(QDataStream& out, const Shape& mean, const std::vector<Shape>& bases,
                     const std::vector<double>& mode_values);
/// A big-endian, double-precision stream into bytes.
struct ModelStream
{
  ModelStream();
  QByteArray bytes;
  QDataStream out;
};

/// The middle value (the upper one of an even count); 0 for none.
double median(std::vector<double> values);

/// Replaces the file's content with bytes; false, leaving the file as it was, when it cannot
/// be opened or written whole.
bool writeWholeFile(const QString& path, const QByteArray& bytes);

} // namespace posekit::modelstatistics
