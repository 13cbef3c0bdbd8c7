/*
 * Gives the exports one process-wide mutex, made on first use, messages that are flushed at once,
 * and a camera search that reports a miss.
 */
#include "irlink/detail/ExportSupport.h"

#include "irlink/CorvidCamera.h"

#include <cstdio>

namespace irlink::detail {

std::mutex& cameraMutex()
{
  static std::mutex m;
  return m;
}

void say(const char* message)
{
  std::fputs(message, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool findCamera(CorvidCamera& camera)
{
  if (camera.find(kAnyChip, kStateEquals) == kFound)
    return true;
  say("Can't find CorvidCamera!");
  return false;
}

} // namespace irlink::detail
