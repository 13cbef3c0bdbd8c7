/*
 * Evaluates a linear shape model in both directions and reads the two-dimensional one from a
 * stream. Both computeShape overloads go through weightedSum, which starts from the mean and adds
 * scaled bases; computeCoefficients goes back by dot products with the same bases. The stream
 * operator fills mean, bases and mode values in that order through readSequence, which checks each
 * count before trusting it for an allocation. Errors travel only in the stream status, so a failed
 * step makes the later ones fall through.
 */
#include "posekit/rendering/LinearShapeModel.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/DataStreamIo.h"

#include <QDataStream>

#include <algorithm>

namespace HeadModelPack {

using ov::vector::dVector2;
using ov::vector::dVector3;

template <class Point> LinearShapeModel<Point>::LinearShapeModel() = default;

template <class Point>
LinearShapeModel<Point>::LinearShapeModel(const Shape& mean, const std::vector<Shape>& bases)
    : _mean(mean), _bases(bases), _modeValues(bases.size(), 1.0)
{
  for (std::size_t i = 0; i < _bases.size(); ++i)
    DEBUG_PRECONDITION(_bases[i].size() == _mean.size());
}

namespace {

template <class Point, class Weights>
void weightedSum(const std::vector<Point>& mean, const std::vector<std::vector<Point>>& bases,
                 const Weights& weights, std::size_t count, std::vector<Point>& shape)
{
  // Assigning the mean also sizes the output, so its old contents and length don't matter. With
  // mean x 1, basis x 2 and weight 0.5, the result is 1 + 2 × 0.5 = 2.
  shape = mean;
  for (std::size_t i = 0; i < count; ++i) {
    const double w = weights[static_cast<unsigned>(i)];
    const std::vector<Point>& basis = bases[i];
    for (std::size_t j = 0; j < shape.size(); ++j)
      shape[j] += basis[j] * w;
  }
}

} // namespace

template <class Point>
void LinearShapeModel<Point>::computeShape(const std::vector<double>& weights, Shape& shape) const
{
  DEBUG_PRECONDITION(weights.size() <= _bases.size());
  weightedSum(_mean, _bases, weights, weights.size(), shape);
}

template <class Point>
void LinearShapeModel<Point>::computeShape(const ov::vector::dVector& weights, Shape& shape) const
{
  DEBUG_PRECONDITION(weights.size() <= _bases.size());
  weightedSum(_mean, _bases, weights, weights.size(), shape);
}

template <class Point>
ov::vector::dVector LinearShapeModel<Point>::computeCoefficients(const Shape& shape,
                                                                 unsigned num_coeffs) const
  requires std::is_same_v<Point, ov::vector::dVector2>
{
  if (num_coeffs == 0)
    num_coeffs = numBases();
  DEBUG_PRECONDITION(shape.size() == _mean.size());
  DEBUG_PRECONDITION(num_coeffs <= numBases());
  ov::vector::dVector c(num_coeffs);
  c.fill(0.0);
  // Each coefficient is the dot product of the offset from the mean with one basis, summed over
  // all points. No division by the basis length follows, so weights given to computeShape come
  // back unchanged only for orthonormal bases.
  for (std::size_t j = 0; j < shape.size(); ++j) {
    const Point d = shape[j] - _mean[j];
    for (unsigned i = 0; i < num_coeffs; ++i)
      c[i] += _bases[i][j].x() * d.x() + _bases[i][j].y() * d.y();
  }
  return c;
}

namespace {

bool ok(const QDataStream& stream)
{
  return stream.status() == QDataStream::Ok;
}

/// Reads a count and checks that the rest of the stream can hold count elements of at
/// least `bytes` bytes each. False (with ReadPastEnd set for a count too large) when
/// reading should stop.
bool readCount(QDataStream& stream, std::uint32_t bytes, quint32& count, bool& size_known)
{
  stream >> count;
  if (!ok(stream))
    return false;
  const std::int64_t left = ov::io::detail::remainingBytes(stream);
  size_known = left >= 0;
  // The product is taken in 64 bits because it can exceed 32: a count of 268435456 at 16 bytes is
  // 2^32, which would wrap to 0 and pass.
  if (size_known && std::uint64_t{count} * bytes > static_cast<std::uint64_t>(left)) {
    stream.setStatus(QDataStream::ReadPastEnd);
    return false;
  }
  return true;
}

/// Sizes the sequence to count, at once when the stream holds that much, else a chunk
/// at a time as elements arrive; reads each with read, stopping when the status is
/// not Ok.
template <class T, class Read>
void readSequence(QDataStream& stream, std::vector<T>& sequence, std::uint32_t bytes, Read read)
{
  // Clearing comes before the status test so that a sequence skipped after an earlier failure
  // doesn't keep data from a previous model.
  sequence.clear();
  if (!ok(stream))
    return;
  quint32 count = 0;
  bool size_known = false;
  if (!readCount(stream, bytes, count, size_known))
    return;
  if (size_known)
    sequence.resize(count);
  for (quint32 i = 0; i < count; ++i) {
    // Growth happens only when the filled part is used up, and the minimum makes the last chunk
    // end exactly at count. A false count thus costs at most about one chunk beyond the data that
    // arrived.
    if (!size_known && i == sequence.size())
      sequence.resize(std::min<std::size_t>(count, sequence.size() + ov::io::detail::kVectorLoadChunk));
    read(stream, sequence[i]);
    if (!ok(stream))
      return;
  }
}

void readPoint(QDataStream& stream, dVector2& point)
{
  stream >> point.x() >> point.y();
}

} // namespace

QDataStream& operator>>(QDataStream& stream, LinearShapeModel<dVector2>& model)
{
  quint32 version = 0;
  stream >> version;
  if (!ok(stream))
    return stream;
  if (version != 1) {
    stream.setStatus(QDataStream::ReadCorruptData);
    return stream;
  }
  const std::uint32_t real = ov::io::detail::storedSize<double>(stream);
  readSequence(stream, model._mean, 2 * real, readPoint);
  // Four bytes is the least a basis can take, its own count with no points; the nested call then
  // checks that count against its points.
  readSequence(stream, model._bases, 4, [real](QDataStream& s, std::vector<dVector2>& basis) {
    readSequence(s, basis, 2 * real, readPoint);
  });
  readSequence(stream, model._modeValues, real, [](QDataStream& s, double& value) { s >> value; });
  return stream;
}

// The member bodies are visible only here, so another point type needs its own instantiation. The
// dVector3 one leaves out computeCoefficients, whose constraint it doesn't meet.
template class LinearShapeModel<dVector2>;
template class LinearShapeModel<dVector3>;

} // namespace HeadModelPack
