#pragma once
// Logging of the tracking library's newer layers.
//
//   OV_LOG(2, String("Thread '%1' has been registered (%2).").arg(name, String::number(id)));
//
// Levels: 0 error, 1 warning, 2 information, 3 debugging detail. The
// process-wide logging level is read once from OV_LOGGING_LEVEL (0 to 3;
// unset, empty or anything else gives 2): by the library's start-up, or by the
// first look at the level when that comes earlier. A message passes when its
// level is not above it. OV_LOG compares the level first and
// only then builds the message, so a suppressed message costs one comparison.
//
// A message that passes goes to every slot of the log signal with a Context
// (level, the logging function, the thread's registry id, the time); while no
// slot is connected it goes to the debugger output as the message and a line
// feed. A message logged from a log slot on the sending thread is dropped.
//
// Thread-safe: any thread may log; slots run one at a time on the thread that
// logged, with the log signal locked (a slot must not wait for another
// logging thread).

#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/foundation/Signal.h"
#include "posekit/foundation/String.h"

#include <atomic>
#include <cstdint>

namespace ov::debug::log {

struct Context
{
  std::int32_t level;
  /// Qualified name of the logging function, e.g.
  /// "ov::thread::ThreadRegistry::threadStarted"; lives as long as the library.
  const char* function;
  /// The thread's id in ov::thread::ThreadRegistry.
  std::int32_t threadId;
  ov::timer::PreciseTimeValue time;
};

using LogSignature = void(const Context&, const ov::string::String&);
using LogSignal = ov::pattern::signalslot::Signal<LogSignature>;
using LogSlot = ov::pattern::signalslot::Slot<LogSignature>;

/// Passes the message on when level is not above the logging level.
void log(int level, const ov::string::String& message, const char* function);

/// The level OV_LOGGING_LEVEL asks for (0 to 3), else 2.
int levelFromEnvironment();

/// Reads the logging level from OV_LOGGING_LEVEL unless it has been read; a
/// later change of the variable has no effect. The library's start-up calls it.
void initialiseLoggingLevel() noexcept;

/// The log signal, created on the first call.
LogSignal& logSignal();

/// Connects slot directly: it runs inside log, on the logging thread.
void connectToLogSignal(const LogSlot& slot);

namespace detail {
/// The level, or -1 before it has been read.
extern std::atomic<int> g_logging_level;
/// Reads the level unless it has been read, and answers it.
int readLoggingLevel() noexcept;
/// A never-freed copy of the qualified name in a compiler signature text.
const char* internFunctionName(const char* functionSignature);
} // namespace detail

/// The process-wide logging level.
inline int loggingLevel() noexcept
{
  const int level = detail::g_logging_level.load(std::memory_order_relaxed);
  return level >= 0 ? level : detail::readLoggingLevel();
}

} // namespace ov::debug::log

/// Logs message (an expression giving a String) at level from the enclosing
/// function; message is evaluated only when the level passes.
#define OV_LOG(level, message)                                                                     \
  do {                                                                                             \
    const int ovLogLevel = (level);                                                                \
    if (ovLogLevel <= ::ov::debug::log::loggingLevel()) {                                          \
      static const char* const ovLogFunction =                                                     \
          ::ov::debug::log::detail::internFunctionName(__PRETTY_FUNCTION__);                       \
      ::ov::debug::log::log(ovLogLevel, (message), ovLogFunction);                                 \
    }                                                                                              \
  } while (false)
