#pragma once
// Slots that count a camera's started signal and record its format-changed
// signal, for the camera tests.

#include "posekit/foundation/Signal.h"

#include <vector>

namespace testing_support {

struct FormatSignal
{
  void onChanged(bool onlyRate) { received.push_back(onlyRate); }
  std::vector<bool> received;
  ov::pattern::signalslot::Slot<void(bool)> slot{this, &FormatSignal::onChanged};
};

struct StartedSignal
{
  void onStarted() { ++count; }
  int count = 0;
  ov::pattern::signalslot::Slot<void()> slot{this, &StartedSignal::onStarted};
};

} // namespace testing_support
