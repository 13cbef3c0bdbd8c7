/*
 * The sink installed by the constructor copies each text it is handed into a list under a mutex,
 * and readers get copies of that list.
 */
#pragma once
// Captures what the library writes to the debugger output while it lives.

#include "platform/debugoutput/DebugOutput.h"

#include <mutex>
#include <string>
#include <vector>

namespace posekit::test {

class DebugOutputCapture
{
public:
  DebugOutputCapture()
  {
    // The sink keeps a pointer to this object, so the object must stay in place and the destructor
    // has to remove the sink.
    platform::debugoutput::setDebugOutputSink([this](std::string_view text) {
      std::lock_guard<std::mutex> guard(_mutex);
      _writes.emplace_back(text);
    });
  }
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;
  ~DebugOutputCapture() { platform::debugoutput::setDebugOutputSink(nullptr); }

  std::vector<std::string> writes() const
  {
    std::lock_guard<std::mutex> guard(_mutex);
    return _writes;
  }
  std::string all() const
  {
    std::string text;
    // writes() takes the lock itself; locking here as well would deadlock.
    for (const std::string& w : writes())
      text += w;
    return text;
  }

private:
  mutable std::mutex _mutex;
  std::vector<std::string> _writes;
};

} // namespace posekit::test
