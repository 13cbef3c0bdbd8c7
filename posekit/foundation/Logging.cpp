/*
 * Filters messages by a process-wide level and sends those that pass to the log signal's slots, or
 * to the debugger output when no slot is connected or the signal is already destroyed. The level
 * is an atomic filled from the environment on first need. The signal lives in a function-local
 * static whose destruction sets a flag that liveSignal checks first.
 */
#include "posekit/foundation/Logging.h"

#include "posekit/foundation/Environment.h"
#include "posekit/foundation/LoggingTesting.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/foundation/ThreadRegistry.h"
#include "platform/debugoutput/DebugOutput.h"

#include <QString>

#include <cstring>

namespace ov::debug::log {

namespace detail {

// -1 until OV_LOGGING_LEVEL has been read (a constant, so no initialisation
// order is involved).
std::atomic<int> g_logging_level{-1};

int readLoggingLevel() noexcept
{
  int unread = -1;
  // Stores only while the level is still -1, so when threads race the first value wins, and the
  // reload below gives them all that value.
  g_logging_level.compare_exchange_strong(unread, levelFromEnvironment(),
                                          std::memory_order_relaxed);
  return g_logging_level.load(std::memory_order_relaxed);
}

const char* internFunctionName(const char* functionSignature)
{
  const std::string name = ov::exception::detail::qualifiedFunctionName(functionSignature);
  char* copy = new char[name.size() + 1];
  // The extra byte is the terminating null.
  std::memcpy(copy, name.c_str(), name.size() + 1);
  return copy;
}

} // namespace detail

namespace {

// The log signal lives until the static objects are destroyed at exit; a
// message logged after that goes to the debugger output.
std::atomic<bool> g_signal_destroyed{false};

struct SignalHolder
{
  LogSignal signal;
  ~SignalHolder() { g_signal_destroyed.store(true, std::memory_order_release); }
};

LogSignal* liveSignal()
{
  if (g_signal_destroyed.load(std::memory_order_acquire))
    return nullptr;
  static SignalHolder holder;
  return &holder.signal;
}

} // namespace

int levelFromEnvironment()
{
  const ov::string::String text = ov::platform::environmentVariable(
      ov::string::String("OV_LOGGING_LEVEL"), ov::string::String("2"));
  bool ok = false;
  const int value = text.qString().toInt(&ok, 10);
  // For example \"3\" gives 3, while \"4\", \"-1\" and \"abc\" give 2.
  return ok && value >= 0 && value <= 3 ? value : 2;
}

void initialiseLoggingLevel() noexcept { detail::readLoggingLevel(); }

LogSignal& logSignal() { return *liveSignal(); }

void connectToLogSignal(const LogSlot& slot)
{
  logSignal().connect(slot, ov::pattern::signalslot::policy::DirectConnection());
}

void log(int level, const ov::string::String& message, const char* function)
{
  // Repeats the test in OV_LOG, because this function can also be called directly.
  if (level > loggingLevel())
    return;
  LogSignal* signal = liveSignal();
  if (signal && signal->hasSlots()) {
    const Context context{level, function, ov::thread::ThreadRegistry::threadId(),
                          ov::timer::PreciseTimeValue::now()};
    signal->send(context, message);
    return;
  }
  ::platform::debugoutput::writeDebugOutput(message.toUtf8() + '\n');
}

namespace testing {

// The exchange sets the new level and fetches the old one in a single step. If the old one was -1,
// the destructor restores that unread state and the next look reads the environment again.
ScopedLoggingLevel::ScopedLoggingLevel(int level)
    : _previous(detail::g_logging_level.exchange(level, std::memory_order_relaxed))
{
}

ScopedLoggingLevel::~ScopedLoggingLevel()
{
  detail::g_logging_level.store(_previous, std::memory_order_relaxed);
}

} // namespace testing

} // namespace ov::debug::log
