#pragma once
// The fuzz input as a file for readers that take a path: a memory file
// (memfd) named "/proc/self/fd/<n>", written again for each input. Nothing is
// left on disk, whether the run ends, stops or crashes. The name has no
// suffix: readers that choose by suffix need a real folder instead.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace posekit::fuzz {

class InputFile
{
public:
  InputFile() : _fd(::memfd_create("fuzz-input", MFD_CLOEXEC))
  {
    if (_fd < 0)
      std::abort();
    _path = "/proc/self/fd/" + std::to_string(_fd);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() { ::close(_fd); }

  /// Replaces the file's bytes.
  void write(const std::uint8_t* data, std::size_t size)
  {
    if (::ftruncate(_fd, 0) != 0)
      std::abort();
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(_fd, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0)
        std::abort();
      done += static_cast<std::size_t>(n);
    }
  }

  const std::string& path() const noexcept { return _path; }

private:
  int _fd;
  std::string _path;
};

} // namespace posekit::fuzz
