#pragma once
// An output file stream with a buffer of the caller's size, which it owns and
// releases only after the file is closed and flushed.
//
// Other processes may read the file while it is open (POSIX files have no
// share modes to set).
//
// Threading: as std::ofstream; one thread at a time.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>

namespace ov::eod::io {

namespace detail {

// Holds the buffer in a base class in front of the stream, so that the
// stream (which flushes through the buffer when it closes) is destroyed
// first.
struct StreamBufferHolder
{
  explicit StreamBufferHolder(std::size_t size);
  std::unique_ptr<char[]> buffer;
  std::size_t size;
};

} // namespace detail

class BufferedOutputFileStream : private detail::StreamBufferHolder, public std::ofstream
{
public:
  /// Opens the file with the mode through a buffer of bufferSize bytes (0:
  /// unbuffered). is_open() tells whether the file could be opened.
  BufferedOutputFileStream(const std::filesystem::path& path, std::ios::openmode mode,
                           std::size_t bufferSize);
  ~BufferedOutputFileStream() override;
};

} // namespace ov::eod::io
