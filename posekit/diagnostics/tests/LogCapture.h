#pragma once
// Collects the debug logger's lines while it lives.

#include "posekit/diagnostics/DebugLogger.h"
#include "posekit/foundation/ThreadSanitizerNotes.h"

#include <mutex>
#include <string>
#include <vector>

#if defined(POSEKIT_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace testing_support {

class LogCapture {
public:
  LogCapture() : _slot(this, &LogCapture::onLine)
  {
#if defined(POSEKIT_TSAN)
    // Its lock is taken under the logger's, which is taken under many others: ThreadSanitizer
    // must not take it for a mutex that lay at its address before, nor the next one there for
    // it (a standard mutex tells it of neither).
    __tsan_mutex_destroy(&_mutex, 0);
#endif
    Debug::Private::DebugLoggerHolder::instance().lineSignal().connect(
        _slot, ov::pattern::signalslot::policy::DirectConnection());
  }
  ~LogCapture()
  {
    Debug::Private::DebugLoggerHolder::instance().lineSignal().disconnect(_slot);
#if defined(POSEKIT_TSAN)
    __tsan_mutex_destroy(&_mutex, 0);
#endif
  }

  std::vector<std::string> lines() const
  {
    std::lock_guard<std::mutex> lock(_mutex);
    return _lines;
  }
  /// The lines' parts after "<thread>function : ", in order.
  std::vector<std::string> messages() const
  {
    std::vector<std::string> result;
    for (const std::string& line : lines()) {
      const auto separator = line.find(" : ");
      std::string message = separator == std::string::npos ? std::string() : line.substr(separator + 3);
      if (!message.empty() && message.back() == '\n')
        message.pop_back();
      result.push_back(message);
    }
    return result;
  }
  bool contains(const std::string& text) const
  {
    for (const std::string& line : lines())
      if (line.find(text) != std::string::npos)
        return true;
    return false;
  }

private:
  void onLine(const std::string& line)
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _lines.push_back(line);
  }

  // Taken under the logger's lock.
  mutable ov::thread::SanitizerVisibleMutex _mutex;
  std::vector<std::string> _lines;
  ov::pattern::signalslot::Slot<void(const std::string&)> _slot;
};

} // namespace testing_support
