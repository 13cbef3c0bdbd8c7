#pragma once
// Lets the files of this process grow to a limit only, for the movie tests
// that make a file fail to take what is written.

#include <sys/resource.h>

#include <csignal>

namespace posekit::test {

/// Files of this process grow to limit bytes at most while it lives; writes past it fail with
/// EFBIG instead of a signal.
class FileSizeLimit
{
public:
  explicit FileSizeLimit(rlim_t limit)
  {
    getrlimit(RLIMIT_FSIZE, &_previous);
    _handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit l = _previous;
    l.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit()
  {
    setrlimit(RLIMIT_FSIZE, &_previous);
    std::signal(SIGXFSZ, _handler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  rlimit _previous{};
  void (*_handler)(int);
};

} // namespace posekit::test
