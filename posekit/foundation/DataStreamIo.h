#pragma once
// Checked reading and writing of single values through a QDataStream, the form
// of every model file: each call looks at the stream's status right after the
// operation and turns anything but Ok into a LoadException or SaveException
// whose message names the status. The status is the stream's, so a stream that
// had already failed makes the next call fail too.
//
// These functions never change the stream's byte order, version or floating-point
// precision: whoever opens a model stream sets them (model streams are read at
// version 11, where a float is 4 bytes and a double 8).
//
// Counts read from a stream are outside input: before anything is allocated for
// them they are checked against what the stream can still deliver.
//
// Reentrant: a stream and the values moved through it belong to one thread
// during a call.

#include "posekit/foundation/String.h"

#include <QtCore/QDataStream>
#include <boost/numeric/conversion/cast.hpp>

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace ov::exception {
struct SourceLocation;
}

namespace ov::io {

/// "Ok", "ReadPastEnd", "ReadCorruptData", or "Unknown : " + the status as an unsigned number.
ov::string::String qDataStreamStatusName(const QDataStream& stream);

/// The value types load and save move: 8-, 16- and 32-bit integers, float and double
/// (bool is read only).
template <class T>
concept DataStreamValue =
    std::same_as<T, qint8> || std::same_as<T, quint8> || std::same_as<T, qint16> ||
    std::same_as<T, quint16> || std::same_as<T, qint32> || std::same_as<T, quint32> ||
    std::same_as<T, float> || std::same_as<T, double>;

namespace detail {

/// The name of a status given as its number. Qt's status enumeration has no fixed
/// underlying type, so a number outside it can be named only in this form.
ov::string::String qDataStreamStatusName(unsigned status);

/// Throws the LoadException "File load failed: QDataStreamStatus : <status name>".
[[noreturn]] void throwLoadFailed(const QDataStream& stream);
/// The same, located at `location`: a reader that refuses what it read names itself.
[[noreturn]] void throwLoadFailed(const QDataStream& stream,
                                  const ov::exception::SourceLocation& location);
/// Throws the SaveException "File save failed: QDataStreamStatus : <status name>".
[[noreturn]] void throwSaveFailed(const QDataStream& stream);
/// Throws the LoadException "File load failed: " + detail.
[[noreturn]] void throwLoadFailed(const ov::string::String& detail);

/// Bytes the stream's device can still deliver; -1 when the device cannot tell
/// (a sequential device); 0 without a device.
std::int64_t remainingBytes(const QDataStream& stream);

/// Bytes one value of type T takes in this stream (float and double depend on the
/// stream's version and floating-point precision).
template <class T>
std::uint32_t storedSize(const QDataStream& stream)
{
  if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    if (stream.version() >= QDataStream::Qt_4_6)
      return stream.floatingPointPrecision() == QDataStream::DoublePrecision ? 8u : 4u;
    return sizeof(T);
  } else {
    return sizeof(T);
  }
}

/// Refuses a read of count × element_size bytes that the stream cannot hold: sets the
/// stream's status to ReadPastEnd (what reading would have ended in) and throws the
/// load failure. Does nothing when the stream cannot tell how much it holds.
void requireStreamHolds(QDataStream& stream, std::uint64_t count, std::uint32_t element_size);

/// Reads n raw bytes into dst; a short read sets ReadPastEnd and throws the load failure.
/// - requires: dst has room for n bytes.
void loadBytes(QDataStream& stream, std::uint8_t* dst, std::uint32_t n);

/// Elements a vector grows by at a time when the stream cannot tell its size, so a
/// hostile count costs no more memory than the bytes that really arrive.
inline constexpr std::uint32_t kVectorLoadChunk = 1u << 16;

} // namespace detail

/// Reads one value with the stream's extraction operator, then checks the status.
/// - ensures: on success `value` holds what was read; on failure it holds what the
///   operator left there (zero when the bytes ran out) and LoadException is thrown.
template <class T>
  requires DataStreamValue<T> || std::same_as<T, bool>
void load(QDataStream& stream, T& value)
{
  stream >> value;
  if (stream.status() != QDataStream::Ok)
    detail::throwLoadFailed(stream);
}

/// Writes one value with the stream's insertion operator, then checks the status;
/// throws SaveException when it is not Ok.
template <DataStreamValue T>
void save(QDataStream& stream, const T& value)
{
  stream << value;
  if (stream.status() != QDataStream::Ok)
    detail::throwSaveFailed(stream);
}

/// Reads a 32-bit unsigned count n, then n values.
/// - throws LoadException, before anything is allocated, when the stream can tell that it
///   cannot hold n values; a device that cannot tell its size (a pipe, a socket) costs no
///   more memory than the bytes that really arrive;
/// - ensures: after any failure `values` is empty, whatever the device; on success it holds
///   exactly the n values read.
template <class T>
  requires DataStreamValue<T> || std::same_as<T, bool>
void load(QDataStream& stream, std::vector<T>& values)
{
  // Filled aside and moved in at the end, so a failure half-way cannot leave
  // a partial read or the tail of an earlier, longer content behind.
  values.clear();
  quint32 count = 0;
  load(stream, count);
  detail::requireStreamHolds(stream, count, detail::storedSize<T>(stream));
  const bool size_known = detail::remainingBytes(stream) >= 0;
  std::vector<T> read;
  std::uint32_t done = 0;
  while (done < count) {
    const std::uint32_t chunk =
        size_known ? count - done : std::min(count - done, detail::kVectorLoadChunk);
    read.resize(done + chunk);
    if constexpr (std::is_same_v<T, quint8> || std::is_same_v<T, qint8>) {
      detail::loadBytes(stream, reinterpret_cast<std::uint8_t*>(read.data() + done), chunk);
    } else {
      for (std::uint32_t i = done; i < done + chunk; ++i) {
        T value{};
        load(stream, value);
        read[i] = value;
      }
    }
    done += chunk;
  }
  values = std::move(read);
}

/// Writes the size as a 32-bit unsigned count, then every value in order.
/// A vector of 2^32 or more values throws Boost's positive-overflow error, writing nothing.
template <DataStreamValue T>
void save(QDataStream& stream, const std::vector<T>& values)
{
  save(stream, boost::numeric_cast<quint32>(values.size()));
  for (const T& value : values)
    save(stream, value);
}

/// Converts `value` to the stored type with a range check and saves it. A value outside the
/// stored type's range throws Boost's overflow error (for example "bad numeric conversion:
/// positive overflow") before anything is written.
template <DataStreamValue Stored, class V>
void saveAs(QDataStream& stream, const V& value)
{
  save(stream, boost::numeric_cast<Stored>(value));
}

} // namespace ov::io
