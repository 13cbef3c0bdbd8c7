#pragma once
// Private to posekit/learning: counts read from a model stream are outside
// input. Before anything is allocated for them they are checked against what
// the stream can still deliver, in 64-bit arithmetic; on a device that cannot
// tell its size, storage grows only with the values that really arrive.

#include "posekit/foundation/DataStreamIo.h"
#include "posekit/foundation/SourceLocation.h"

#include <cstdint>
#include <vector>

class QDataStream;

namespace ov::learning::detail {

/// Refuses `count` values of `bytes_each` bytes (at least 1) that the stream cannot hold: sets
/// ReadPastEnd and throws the load error located at `location`. Nothing happens on a device
/// that cannot tell its size.
void requireStreamCapacity(QDataStream& stream, std::uint64_t count, std::uint64_t bytes_each,
                           const ov::exception::SourceLocation& location);

/// Room for `count` more elements: all of them when the stream could hold them (checked
/// before), a bounded first step otherwise.
template <class T>
void reserveFor(const QDataStream& stream, std::vector<T>& v, std::uint64_t count)
{
  constexpr std::uint64_t kStep = 1u << 16;
  const std::uint64_t more = ov::io::detail::remainingBytes(stream) >= 0 ? count
                             : count < kStep                             ? count
                                                                         : kStep;
  v.reserve(v.size() + static_cast<std::size_t>(more));
}

/// Appends `count` values read one by one with the checked load, after checking the capacity.
template <class T>
void loadCounted(QDataStream& stream, std::uint64_t count, std::vector<T>& values,
                 const ov::exception::SourceLocation& location)
{
  requireStreamCapacity(stream, count, ov::io::detail::storedSize<T>(stream), location);
  reserveFor(stream, values, count);
  for (std::uint64_t i = 0; i < count; ++i) {
    T value{};
    ov::io::load(stream, value);
    values.push_back(value);
  }
}

} // namespace ov::learning::detail
