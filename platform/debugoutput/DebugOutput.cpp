/*
 * Routes debug text to a process-wide sink. writeDebugOutput copies the shared pointer to the sink
 * under a mutex and calls it after unlocking; with no sink set it falls back to stderr, which
 * stays silent unless a tracer was seen lately. The tracer test parses /proc/self/status. Only the
 * fallback caches its answer; isDebuggerAttached and breakIfDebuggerAttached read the file on each
 * call.
 */
#include "platform/debugoutput/DebugOutput.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

namespace platform::debugoutput {
namespace {

std::mutex& sinkMutex()
{
  static std::mutex m;
  return m;
}

// Held by shared owner so that a write in progress keeps its sink alive while
// another thread replaces it.
std::shared_ptr<const DebugOutputSink>& currentSink()
{
  static std::shared_ptr<const DebugOutputSink> sink;
  return sink;
}

std::int64_t coarseMonotonicNanoseconds()
{
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Reading /proc/self/status costs far more than a log line itself, so the
// default sink asks at most twice a second; a debugger that attaches sees
// output from then on, within half a second.
bool debuggerAttachedRecently()
{
  constexpr std::int64_t recheckInterval = 500000000;
  static std::atomic<std::int64_t> nextCheck{0};
  static std::atomic<bool> attached{false};
  const std::int64_t now = coarseMonotonicNanoseconds();
  std::int64_t due = nextCheck.load(std::memory_order_acquire);
  // The exchange lets one thread per interval win and read the file, while the losers go on with
  // the cached answer. The first due time is 0, so the first call checks; a check at 7.2 s makes
  // the next one due at 7.7 s.
  if (now >= due && nextCheck.compare_exchange_strong(due, now + recheckInterval))
    attached.store(isDebuggerAttached(), std::memory_order_release);
  return attached.load(std::memory_order_acquire);
}

void defaultSink(std::string_view text)
{
  if (!debuggerAttachedRecently())
    return;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

} // namespace

void writeDebugOutput(std::string_view utf8Text)
{
  std::shared_ptr<const DebugOutputSink> sink;
  {
    std::lock_guard<std::mutex> guard(sinkMutex());
    sink = currentSink();
  }
  // The lock is released by now, so a sink may itself write debug output or replace the sink
  // without deadlock.
  if (sink)
    (*sink)(utf8Text);
  else
    defaultSink(utf8Text);
}

void setDebugOutputSink(DebugOutputSink sink)
{
  // An empty function becomes a null pointer, which selects the default sink; calling a stored
  // empty function would throw std::bad_function_call.
  auto replacement = sink ? std::make_shared<const DebugOutputSink>(std::move(sink)) : nullptr;
  std::lock_guard<std::mutex> guard(sinkMutex());
  currentSink() = std::move(replacement);
}

long tracerPidFromStatus(std::string_view statusText)
{
  constexpr std::string_view key = "TracerPid:";
  std::size_t pos = 0;
  while (pos < statusText.size()) {
    std::size_t end = statusText.find('\n', pos);
    if (end == std::string_view::npos)
      end = statusText.size();
    const std::string_view line = statusText.substr(pos, end - pos);
    if (line.substr(0, key.size()) == key) {
      long value = 0;
      bool digits = false;
      for (char c : line.substr(key.size())) {
        if (c == ' ' || c == '\t') {
          if (digits)
            break;
          continue;
        }
        if (c < '0' || c > '9')
          return 0;
        // Tested before multiplying, so the largest result is 100000000 * 10 + 9 = 1000000009,
        // which fits even a 32-bit long.
        if (value > 100000000)
          return 0;
        value = value * 10 + (c - '0');
        digits = true;
      }
      return digits ? value : 0;
    }
    pos = end + 1;
  }
  return 0;
}

bool isDebuggerAttached()
{
  std::ifstream status("/proc/self/status");
  if (!status)
    return false;
  const std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
  return tracerPidFromStatus(text) != 0;
}

void breakIfDebuggerAttached()
{
  if (isDebuggerAttached())
    std::raise(SIGTRAP);
}

} // namespace platform::debugoutput
