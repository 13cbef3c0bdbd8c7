#include "platform/threadname/ThreadName.h"

#include <pthread.h>

namespace platform::threadname {

std::string truncatedThreadName(std::string_view utf8Name)
{
  // 16 bytes including the terminating NUL (TASK_COMM_LEN).
  constexpr std::size_t maxBytes = 15;
  if (utf8Name.size() <= maxBytes)
    return std::string(utf8Name);
  std::size_t cut = maxBytes;
  // Step back over continuation bytes (10xxxxxx) so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(utf8Name[cut]) & 0xC0) == 0x80)
    --cut;
  return std::string(utf8Name.substr(0, cut));
}

bool setCurrentThreadName(std::string_view utf8Name)
{
  const std::string name = truncatedThreadName(utf8Name);
  return ::pthread_setname_np(::pthread_self(), name.c_str()) == 0;
}

std::string currentThreadName()
{
  char buffer[16] = {};
  if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) != 0)
    return std::string();
  return std::string(buffer);
}

} // namespace platform::threadname
