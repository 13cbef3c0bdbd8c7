/*
 * Reports stream trouble and refused values as the one load error, and reads the leading words of
 * models and objects. A refusal first records its cause in the stream's status, because the error
 * is made from the stream that is passed on.
 */
#include "posekit/learning/detail/ModelStreamChecks.h"

#include "posekit/foundation/DataStreamIo.h"

#include <QtCore/QDataStream>

#include <algorithm>

namespace ov::learning::detail {

namespace {

constexpr quint32 kModelStreamMagic = 0x88888888u;

} // namespace

void throwLoadFailed(const QDataStream& stream, const ov::exception::SourceLocation& location)
{
  ov::io::detail::throwLoadFailed(stream, location);
}

void requireStreamOk(const QDataStream& stream, const ov::exception::SourceLocation& location)
{
  if (stream.status() != QDataStream::Ok)
    throwLoadFailed(stream, location);
}

void refuseStreamData(QDataStream& stream, const ov::exception::SourceLocation& location)
{
  stream.setStatus(QDataStream::ReadCorruptData);
  throwLoadFailed(stream, location);
}

quint32 loadObjectVersion(QDataStream& stream, std::initializer_list<quint32> accepted,
                          const ov::exception::SourceLocation& location)
{
  quint32 version = 0;
  ov::io::load(stream, version);
  // Membership, not a range, decides: with {1, 3} accepted, version 2 is refused.
  if (std::find(accepted.begin(), accepted.end(), version) == accepted.end())
    refuseStreamData(stream, location);
  return version;
}

void readModelStreamHeader(QDataStream& stream, const ov::exception::SourceLocation& location)
{
  // The stream's own extraction, not the checked read: a short header is reported here.
  quint32 magic = 0;
  stream >> magic;
  requireStreamOk(stream, location);
  if (magic != kModelStreamMagic)
    refuseStreamData(stream, location);
  quint32 version = 0;
  stream >> version;
  // Applies to whatever is extracted next. The two header words can be read before it because a
  // quint32 has the same layout in every stream version.
  stream.setVersion(static_cast<int>(version));
}

} // namespace ov::learning::detail
