/*
 * Turns a stream's status into text and into load or save exceptions, and guards raw reads. Both
 * size checks and byte reads end in the same throwing helpers, so a refused count and a short read
 * give the same message. The stream's own status carries the error between these steps.
 */
#include "posekit/foundation/DataStreamIo.h"

#include "posekit/foundation/NamedExceptions.h"

#include <QtCore/QIODevice>

namespace ov::io {

using ov::string::String;

String qDataStreamStatusName(const QDataStream& stream)
{
  return detail::qDataStreamStatusName(static_cast<unsigned>(stream.status()));
}

namespace detail {

String qDataStreamStatusName(unsigned status)
{
  // A status without a case keeps its number: 3 becomes "Unknown : 3".
  switch (status) {
  case QDataStream::Ok:
    return String("Ok");
  case QDataStream::ReadPastEnd:
    return String("ReadPastEnd");
  case QDataStream::ReadCorruptData:
    return String("ReadCorruptData");
  default:
    return String("Unknown : ") + String::number(status);
  }
}

namespace {

String statusDetail(const QDataStream& stream)
{
  return String("QDataStreamStatus : ") + ov::io::qDataStreamStatusName(stream);
}

} // namespace

void throwLoadFailed(const QDataStream& stream)
{
  // Records this line as the location; a reader that wants its own position reported uses the
  // two-argument overload.
  throwLoadFailed(stream, ov::exception::SourceLocation(__LINE__, __FILE__, "load"));
}

void throwLoadFailed(const QDataStream& stream, const ov::exception::SourceLocation& location)
{
  throw ov::exception::LoadException(statusDetail(stream), location);
}

void throwSaveFailed(const QDataStream& stream)
{
  throw ov::exception::SaveException(statusDetail(stream),
                                     ov::exception::SourceLocation(__LINE__, __FILE__, "save"));
}

void throwLoadFailed(const String& detail)
{
  throw ov::exception::LoadException(detail,
                                     ov::exception::SourceLocation(__LINE__, __FILE__, "load"));
}

std::int64_t remainingBytes(const QDataStream& stream)
{
  const QIODevice* device = stream.device();
  if (device == nullptr)
    return 0;
  if (device->isSequential())
    return -1;
  // A position at or past the end gives 0, because a negative result would be taken for "size
  // unknown".
  const qint64 left = device->size() - device->pos();
  return left > 0 ? left : 0;
}

void requireStreamHolds(QDataStream& stream, std::uint64_t count, std::uint32_t element_size)
{
  const std::int64_t left = remainingBytes(stream);
  if (left < 0)
    return;
  // count < 2^32 and element_size <= 8, so the product cannot overflow.
  if (count * element_size > static_cast<std::uint64_t>(left)) {
    // Qt's setStatus keeps an earlier error, so the message names the first failure.
    stream.setStatus(QDataStream::ReadPastEnd);
    throwLoadFailed(stream);
  }
}

void loadBytes(QDataStream& stream, std::uint8_t* dst, std::uint32_t n)
{
  if (stream.status() != QDataStream::Ok)
    throwLoadFailed(stream);
  std::uint32_t done = 0;
  while (done < n) {
    // readRawData takes an int count.
    const int part = static_cast<int>(std::min<std::uint32_t>(n - done, 1u << 30));
    // With n = 3 * 2^30 this runs three times; a short or failed (-1) read differs from part and
    // throws before done moves.
    const int got = stream.readRawData(reinterpret_cast<char*>(dst + done), part);
    if (got != part) {
      stream.setStatus(QDataStream::ReadPastEnd);
      throwLoadFailed(stream);
    }
    done += static_cast<std::uint32_t>(got);
  }
}

} // namespace detail
} // namespace ov::io
