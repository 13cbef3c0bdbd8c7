#include "platform/namedsemaphore/NamedSemaphore.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::namedsemaphore {

namespace {

std::string runtimeFolder()
{
  if (const char* folder = std::getenv("XDG_RUNTIME_DIR"); folder != nullptr && *folder == '/')
    return folder;
  const std::string fallback = "/run/user/" + std::to_string(getuid());
  struct stat info
  {
  };
  if (stat(fallback.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid())
    return fallback;
  return {};
}

// The lock of name, taken without waiting: its descriptor, -1 when another
// process holds it (errno EWOULDBLOCK) or it cannot be taken at all.
int takeLock(const std::string& path)
{
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

} // namespace

std::string NamedSemaphore::lockFilePath(const std::string& name)
{
  const std::string folder = runtimeFolder();
  if (folder.empty())
    return {};
  const std::string base = !name.empty() && name.front() == '/' ? name.substr(1) : name;
  return folder + "/" + base + ".lock";
}

CreateResult NamedSemaphore::create(const std::string& name,
                                    std::unique_ptr<NamedSemaphore>& semaphore)
{
  semaphore.reset();
  // The lock first: whoever holds it is the one live run, so two starts at
  // once can never both take a semaphore over.
  int lockFd = -1;
  const std::string lockPath = lockFilePath(name);
  if (!lockPath.empty()) {
    lockFd = takeLock(lockPath);
    if (lockFd < 0 && errno == EWOULDBLOCK)
      return CreateResult::AlreadyExists;
  }
  sem_t* handle = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 1u);
  if (handle != SEM_FAILED) {
    semaphore.reset(new NamedSemaphore(name, handle, lockFd, false));
    return CreateResult::Created;
  }
  const int error = errno;
  if (error == EEXIST && lockFd >= 0) {
    // Left by a run that died (or made by another user, whose semaphore we
    // may not open): the guard is ours either way.
    handle = sem_open(name.c_str(), 0);
    semaphore.reset(
        new NamedSemaphore(name, handle == SEM_FAILED ? nullptr : handle, lockFd, true));
    return CreateResult::TakenOver;
  }
  if (lockFd >= 0)
    close(lockFd);
  errno = error;
  return error == EEXIST ? CreateResult::AlreadyExists : CreateResult::Failed;
}

NamedSemaphore::NamedSemaphore(std::string name, void* semaphore, int lockFd, bool tookOver)
    : name_(std::move(name)), semaphore_(semaphore), lockFd_(lockFd), tookOver_(tookOver)
{
}

NamedSemaphore::~NamedSemaphore()
{
  if (semaphore_ != nullptr) {
    sem_close(static_cast<sem_t*>(semaphore_));
    sem_unlink(name_.c_str());
  }
  // The lock goes last, so that no later start finds the semaphore with the lock free.
  if (lockFd_ >= 0)
    close(lockFd_);
}

const std::string& NamedSemaphore::name() const
{
  return name_;
}

bool NamedSemaphore::tookOver() const
{
  return tookOver_;
}

const char* toString(CreateResult result)
{
  switch (result) {
  case CreateResult::Created:
    return "created";
  case CreateResult::TakenOver:
    return "taken over";
  case CreateResult::AlreadyExists:
    return "already exists";
  case CreateResult::Failed:
    return "failed";
  }
  return "unknown";
}

} // namespace platform::namedsemaphore
