#include "posekit/outputdata/BufferedOutputFileStream.h"

namespace ov::eod::io {

namespace detail {

StreamBufferHolder::StreamBufferHolder(std::size_t size)
    : buffer(size > 0 ? std::make_unique_for_overwrite<char[]>(size) : nullptr), size(size)
{
}

} // namespace detail

BufferedOutputFileStream::BufferedOutputFileStream(const std::filesystem::path& path,
                                                   std::ios::openmode mode, std::size_t bufferSize)
    : detail::StreamBufferHolder(bufferSize)
{
  // The file buffer takes a buffer of its own only before a file is open.
  rdbuf()->pubsetbuf(buffer.get(), static_cast<std::streamsize>(size));
  open(path, mode);
}

BufferedOutputFileStream::~BufferedOutputFileStream() = default;

} // namespace ov::eod::io
