/*
 * Computes principal components of row vectors, writes linear shape models to a Qt data stream,
 * and provides a median and an all-or-nothing file write. The stream type and the shape writer
 * belong together: the stream's constructor sets the byte order and precision that the writer
 * relies on but does not set itself.
 */
#include "ModelStatistics.h"

#include "posekit/numerics/EigenSystem.h"
#include "posekit/numerics/Matrix.h"

#include <QtCore/QSaveFile>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace posekit::modelstatistics {

Components principalComponents(const std::vector<std::vector<double>>& rows, std::size_t count)
{
  if (rows.size() < 2)
    throw std::invalid_argument("principal components of fewer than two rows");
  const std::size_t dims = rows.front().size();
  for (const auto& row : rows)
    if (row.size() != dims)
      throw std::invalid_argument("principal components of rows of differing lengths");
  if (count > dims)
    throw std::invalid_argument("more principal components than coordinates");
  const double n = static_cast<double>(rows.size());
  Components out;
  out.mean.assign(dims, 0.0);
  for (const auto& row : rows)
    for (std::size_t d = 0; d < dims; ++d)
      out.mean[d] += row[d] / n;
  const auto size = static_cast<unsigned>(dims);
  ov::matrix::dMatrix covariance(size, size);
  for (unsigned i = 0; i < size; ++i)
    for (unsigned j = 0; j < size; ++j) {
      double sum = 0.0;
      for (const auto& row : rows)
        sum += (row[i] - out.mean[i]) * (row[j] - out.mean[j]);
      covariance(i, j) = sum / (n - 1.0);
    }
  ov::vector::dVector values(size);
  ov::matrix::dMatrix vectors(size, size);
  // The solver overwrites the covariance. Eigenvectors are read from the rows of the result, and
  // the first count rows are taken as the strongest, so its order of decreasing eigenvalues
  // matters.
  ov::linalg::detail::symmetricEigenDestructive(covariance, values, vectors);
  for (unsigned i = 0; i < static_cast<unsigned>(count); ++i) {
    unsigned largest = 0;
    for (unsigned d = 1; d < size; ++d)
      if (std::abs(vectors(i, d)) > std::abs(vectors(i, largest)))
        largest = d;
    // For (-0.8, 0.6) the largest magnitude is at index 0 and negative, so the vector becomes
    // (0.8, -0.6). On equal magnitudes the first coordinate decides.
    const double sign = vectors(i, largest) < 0.0 ? -1.0 : 1.0;
    std::vector<double> vector(dims);
    for (unsigned d = 0; d < size; ++d)
      vector[d] = sign * vectors(i, d);
    out.vectors.push_back(std::move(vector));
    out.values.push_back(std::max(values[i], 0.0));
  }
  return out;
}

void writeShapeModel(QDataStream& out, const Shape& mean, const std::vector<Shape>& bases,
                     const std::vector<double>& mode_values)
{
  const auto shape = [&](const Shape& s) {
    out << quint32(s.size());
    for (const ov::vector::dVector2& p : s)
      out << p[0] << p[1];
  };
  out << quint32(1);
  shape(mean);
  out << quint32(bases.size());
  for (const Shape& b : bases)
    shape(b);
  out << quint32(mode_values.size());
  for (const double v : mode_values)
    out << v;
}

ModelStream::ModelStream() : out(&bytes, QIODevice::WriteOnly)
{
  out.setByteOrder(QDataStream::BigEndian);
  out.setFloatingPointPrecision(QDataStream::DoublePrecision);
}

double median(std::vector<double> values)
{
  if (values.empty())
    return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool writeWholeFile(const QString& path, const QByteArray& bytes)
{
  // Written beside it and renamed over it: a failed write leaves the old file.
  QSaveFile file(path);
  // The chain stops at the first failure, so commit() runs only after a complete write; otherwise
  // QSaveFile discards its temporary file.
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace posekit::modelstatistics
