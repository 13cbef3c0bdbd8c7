/*
 * Connects a slot to the log signal on construction and appends each message it receives to a list
 * under a mutex, so messages may arrive from other threads while a test reads.
 */
#pragma once
// Collects the messages of the log signal while it lives.

#include "posekit/foundation/Logging.h"

#include <mutex>
#include <string>
#include <vector>

namespace posekit::test {

class LogCapture
{
public:
  struct Entry
  {
    ov::debug::log::Context context;
    std::string message;
  };

  LogCapture() { ov::debug::log::connectToLogSignal(_slot); }
  // Copying is ruled out because the slot is bound to this object's address.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Returns a copy, so the caller can go through it without holding the lock.
  std::vector<Entry> entries() const
  {
    std::lock_guard<std::mutex> guard(_mutex);
    return _entries;
  }
  std::vector<std::string> messages() const
  {
    std::vector<std::string> texts;
    for (const Entry& e : entries())
      texts.push_back(e.message);
    return texts;
  }

private:
  void onLog(const ov::debug::log::Context& context, const ov::string::String& message)
  {
    std::lock_guard<std::mutex> guard(_mutex);
    _entries.push_back(Entry{context, message.toUtf8()});
  }

  mutable std::mutex _mutex;
  std::vector<Entry> _entries;
  // Declared last and so destroyed first, while the mutex and list that onLog uses still exist.
  ov::debug::log::LogSlot _slot{this, &LogCapture::onLog};
};

} // namespace posekit::test
