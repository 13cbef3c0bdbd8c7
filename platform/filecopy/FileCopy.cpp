/*
 * Copies one file's bytes and permission bits through plain descriptors, answering 0 or an errno
 * value. copyFile checks the source and target before opening the target, because that open may
 * truncate it.
 */
#include "platform/filecopy/FileCopy.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::filecopy {

namespace {

// Owns a descriptor and closes it on every return path; a negative one, from a failed open, is
// left alone.
class Descriptor {
public:
  explicit Descriptor(int fd) : _fd(fd) {}
  ~Descriptor()
  {
    if (_fd >= 0)
      ::close(_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return _fd; }
  int release()
  {
    const int fd = _fd;
    _fd = -1;
    return fd;
  }

private:
  int _fd;
};

int copyBytes(int in, int out)
{
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0)
      return 0;
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    // write may take fewer bytes than asked, so the rest is sent again from where it stopped.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR)
          continue;
        return errno;
      }
      done += put;
    }
  }
}

} // namespace

int copyFile(const char* from, const char* to, bool overwrite)
{
  Descriptor in(::open(from, O_RDONLY | O_CLOEXEC));
  if (in.get() < 0)
    return errno;
  struct stat info {};
  if (::fstat(in.get(), &info) != 0)
    return errno;
  if (S_ISDIR(info.st_mode))
    return EISDIR;

  // Copying a file onto itself would truncate it before the first byte is read.
  struct stat target {};
  if (::stat(to, &target) == 0 && target.st_dev == info.st_dev && target.st_ino == info.st_ino)
    return overwrite ? EINVAL : EEXIST;

  // Without overwrite, O_EXCL makes the open itself fail with EEXIST if the target exists, leaving
  // no gap after the check above.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
  Descriptor out(::open(to, flags, info.st_mode & 07777));
  if (out.get() < 0)
    return errno;

  int error = copyBytes(in.get(), out.get());
  // close can report a late write error. Releasing first keeps the destructor from closing the
  // same number twice.
  if (::close(out.release()) != 0 && error == 0)
    error = errno;
  if (error != 0)
    ::unlink(to);
  return error;
}

} // namespace platform::filecopy
