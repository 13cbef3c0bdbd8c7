/*
 * Sends each line to the installed sink, or to standard error when none is set, with one mutex
 * guarding both the writing and the change of sink.
 */
#include "viewhub/ServerLog.h"

#include <cstdio>
#include <mutex>

namespace viewhub {
namespace {

std::mutex& logMutex()
{
  static std::mutex m;
  return m;
}

std::function<void(const std::string&)>& logSink()
{
  static std::function<void(const std::string&)> sink;
  return sink;
}

} // namespace

void serverLog(const std::string& line)
{
  // The lock is held while the sink runs, so a sink must not log or replace itself: the mutex is
  // not recursive.
  std::lock_guard lock(logMutex());
  if (logSink()) {
    logSink()(line);
    return;
  }
  std::fprintf(stderr, "ViewHub: %s\n", line.c_str());
}

void setServerLogSink(std::function<void(const std::string&)> sink)
{
  std::lock_guard lock(logMutex());
  logSink() = std::move(sink);
}

} // namespace viewhub
