#include "posekit/learning/RectangleFeature.h"

#include "posekit/foundation/DataStreamIo.h"
#include "posekit/learning/detail/ModelStreamChecks.h"

#include <QtCore/QDataStream>

#include <algorithm>
#include <utility>

namespace ov::learning::cascade {

namespace {

// Reads one value of a list coded at `bits` (8, 16 or 32): the narrow widths sign-extended, the
// 32-bit one stored bit for bit.
std::int32_t loadCoded(QDataStream& stream, qint8 bits)
{
  if (bits == 8) {
    qint8 v = 0;
    ov::io::load(stream, v);
    return v;
  }
  if (bits == 16) {
    qint16 v = 0;
    ov::io::load(stream, v);
    return v;
  }
  quint32 v = 0;
  ov::io::load(stream, v);
  return static_cast<std::int32_t>(v);
}

// Reads the list's count and then its values, one element being `values_per_element` coded
// values. The count is checked against what the stream still holds before the list takes room;
// on a device that cannot tell its size the list grows as its elements arrive.
template <class T, class ReadElement>
void loadCodedList(QDataStream& stream, qint8 bits, std::uint32_t values_per_element,
                   std::vector<T>& list, ReadElement read_element)
{
  quint32 count = 0;
  ov::io::load(stream, count);
  ov::io::detail::requireStreamHolds(stream, count,
                                     values_per_element * static_cast<std::uint32_t>(bits / 8));
  const bool size_known = ov::io::detail::remainingBytes(stream) >= 0;
  list.clear();
  list.reserve(size_known ? count : std::min<std::uint32_t>(count, ov::io::detail::kVectorLoadChunk));
  for (quint32 i = 0; i < count; ++i)
    list.push_back(read_element());
}

// Reads a list's bit width, refusing widths other than 8, 16 and 32 before the count is read.
qint8 loadBitRange(QDataStream& stream, const ov::exception::SourceLocation& location)
{
  qint8 bits = 0;
  ov::io::load(stream, bits);
  if (bits != 8 && bits != 16 && bits != 32)
    ov::learning::detail::refuseStreamData(stream, location);
  return bits;
}

} // namespace

namespace rectangle {

void load(QDataStream& stream, Rectangle& record)
{
  ov::learning::detail::loadObjectVersion(stream, {1}, OV_SOURCE_LOCATION());
  qint8 type = 0;
  ov::io::load(stream, type);
  if (type < 0 || type > 4)
    ov::learning::detail::refuseStreamData(stream, OV_SOURCE_LOCATION());
  record.type = type;
}

} // namespace rectangle

RectangleFeature::RectangleFeature(std::int32_t type, std::vector<Point> points,
                                   std::vector<std::int32_t> weights)
    : _rectangle{type}, _points(std::move(points)), _weights(std::move(weights))
{
}

void RectangleFeature::inputFromStream(QDataStream& stream)
{
  ov::learning::detail::loadObjectVersion(stream, {1}, OV_SOURCE_LOCATION());
  rectangle::load(stream, _rectangle);

  const qint8 point_bits = loadBitRange(stream, OV_SOURCE_LOCATION());
  loadCodedList(stream, point_bits, 2, _points, [&] {
    const std::int32_t x = loadCoded(stream, point_bits);
    const std::int32_t y = loadCoded(stream, point_bits);
    return Point(x, y);
  });

  const qint8 weight_bits = loadBitRange(stream, OV_SOURCE_LOCATION());
  loadCodedList(stream, weight_bits, 1, _weights, [&] { return loadCoded(stream, weight_bits); });
}

void load(QDataStream& stream, RectangleFeature& feature)
{
  feature.inputFromStream(stream);
}

} // namespace ov::learning::cascade
