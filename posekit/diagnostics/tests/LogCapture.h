#pragma once
// Collects the debug logger's lines while it lives.

#include "posekit/diagnostics/DebugLogger.h"

#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

class LogCapture {
public:
  LogCapture() : _slot(this, &LogCapture::onLine)
  {
    Debug::Private::DebugLoggerHolder::instance().lineSignal().connect(
        _slot, ov::pattern::signalslot::policy::DirectConnection());
  }
  ~LogCapture() { Debug::Private::DebugLoggerHolder::instance().lineSignal().disconnect(_slot); }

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

  mutable std::mutex _mutex;
  std::vector<std::string> _lines;
  ov::pattern::signalslot::Slot<void(const std::string&)> _slot;
};

} // namespace testing_support
