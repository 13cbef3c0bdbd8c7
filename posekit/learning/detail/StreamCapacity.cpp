/*
 * Compares a count read from a stream with the bytes still left in it.
 */
#include "posekit/learning/detail/StreamCapacity.h"

#include "posekit/learning/detail/ModelStreamChecks.h"

#include <QtCore/QDataStream>

namespace ov::learning::detail {

void requireStreamCapacity(QDataStream& stream, std::uint64_t count, std::uint64_t bytes_each,
                           const ov::exception::SourceLocation& location)
{
  const std::int64_t left = ov::io::detail::remainingBytes(stream);
  if (left < 0 || bytes_each == 0)
    return;
  // Dividing cannot overflow as count * bytes_each could: with 10 bytes left at 4 each, 2 pass and
  // 3 fail.
  if (count > static_cast<std::uint64_t>(left) / bytes_each) {
    stream.setStatus(QDataStream::ReadPastEnd);
    throwLoadFailed(stream, location);
  }
}

} // namespace ov::learning::detail
