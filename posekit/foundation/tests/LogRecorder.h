#pragma once
// Records every message of the log signal (its context and text) while it
// lives, at the logging level it is given.

#include "posekit/foundation/Logging.h"
#include "posekit/foundation/LoggingTesting.h"
#include "posekit/foundation/ThreadSanitizerNotes.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace posekit::test {

class LogRecorder
{
public:
  struct Entry
  {
    int level;
    std::string function;
    std::string text;
    std::int32_t threadId;
    ov::timer::PreciseTimeValue time;
  };

  explicit LogRecorder(int loggingLevel = 3)
      : m_level(loggingLevel), m_slot(this, &LogRecorder::onLog)
  {
    ov::debug::log::connectToLogSignal(m_slot);
  }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  std::vector<Entry> entries() const
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_entries;
  }

  /// The texts of the entries, in order.
  std::vector<std::string> texts() const
  {
    std::vector<std::string> found;
    for (const Entry& e : entries())
      found.push_back(e.text);
    return found;
  }

  /// Entries whose text contains `part`.
  std::vector<Entry> containing(const std::string& part) const
  {
    std::vector<Entry> found;
    for (const Entry& e : entries())
      if (e.text.find(part) != std::string::npos)
        found.push_back(e);
    return found;
  }

private:
  void onLog(const ov::debug::log::Context& context, const ov::string::String& message)
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_entries.push_back({context.level, context.function, message.toUtf8(), context.threadId,
                         context.time});
  }

  ov::debug::log::testing::ScopedLoggingLevel m_level;
  // Taken under the log signal's lock.
  mutable ov::thread::SanitizerVisibleMutex m_mutex;
  std::vector<Entry> m_entries;
  ov::debug::log::LogSlot m_slot;
};

} // namespace posekit::test
