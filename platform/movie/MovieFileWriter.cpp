/*
 * Lays the movie out by explicit file offsets. The constructor writes 36 bytes, ftyp at 0 and the
 * mdat header at 20; appends move _end on, and finish goes back to set the mdat size, then puts
 * moov at _end. An _fd of -1 means closed, and appending or finishing then throws.
 */
#include "platform/movie/MovieFileWriter.h"

#include "platform/movie/BigEndian.h"
#include "platform/movie/MovieAtom.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace platform::movie {

MovieFileWriter::MovieFileWriter(const std::string& path) : _path(path)
{
  _fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (_fd < 0)
    throw std::system_error(errno, std::generic_category(), path);
  std::vector<std::uint8_t> head;
  appendU32(head, 20);
  appendU32(head, fourcc("ftyp"));
  appendU32(head, fourcc("qt  "));
  appendU32(head, 0x20050300);
  appendU32(head, fourcc("qt  "));
  _mdat = static_cast<std::int64_t>(head.size());
  // A 32-bit size of 1 says that the 64-bit size follows the type. That one starts as 16, the
  // header alone, until finish overwrites it.
  appendU32(head, 1);
  appendU32(head, fourcc("mdat"));
  appendU32(head, 0);
  appendU32(head, 16);
  try {
    writeAllAt(_fd, head.data(), head.size(), 0, _path);
  } catch (...) {
    // No destructor runs for a constructor that throws, so the file is closed and deleted here.
    discard();
    throw;
  }
  _end = static_cast<std::int64_t>(head.size());
}

MovieFileWriter::~MovieFileWriter()
{
  if (_fd >= 0)
    ::close(_fd);
}

std::int64_t MovieFileWriter::appendMediaData(const std::uint8_t* data, std::size_t n)
{
  if (_fd < 0)
    throw std::logic_error("movie file no longer open");
  const std::int64_t at = _end;
  writeAllAt(_fd, data, n, at, _path);
  _end += static_cast<std::int64_t>(n);
  return at;
}

void MovieFileWriter::finish(const Atom& moov)
{
  if (_fd < 0)
    throw std::logic_error("movie file no longer open");
  std::vector<std::uint8_t> size;
  // The header counts too: after 100 bytes of media _end is 136 and the size 116, written at
  // offset 28.
  const auto mdatSize = static_cast<std::uint64_t>(_end - _mdat);
  appendU32(size, static_cast<std::uint32_t>(mdatSize >> 32));
  appendU32(size, static_cast<std::uint32_t>(mdatSize));
  writeAllAt(_fd, size.data(), size.size(), _mdat + 8, _path);
  std::vector<std::uint8_t> bytes;
  appendAtom(moov, bytes);
  writeAllAt(_fd, bytes.data(), bytes.size(), _end, _path);
  if (::fsync(_fd) != 0 && errno != EINVAL)
    throw std::system_error(errno, std::generic_category(), _path);
  // Cleared before close, so that neither the destructor nor discard closes the descriptor again
  // when close reports an error.
  const int fd = _fd;
  _fd = -1;
  if (::close(fd) != 0 && errno != EINTR)
    throw std::system_error(errno, std::generic_category(), _path);
  _finished = true;
}

void MovieFileWriter::discard() noexcept
{
  if (_finished)
    return;
  if (_fd >= 0)
    ::close(_fd);
  _fd = -1;
  ::unlink(_path.c_str());
}

} // namespace platform::movie
