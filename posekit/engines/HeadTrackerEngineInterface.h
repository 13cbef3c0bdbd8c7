#pragma once
// ov::engine::HeadTrackerEngineInterface: the contract of the head tracking
// engine (type 1): the engine contract, its settings under their head
// tracking type and the signal of a finished auto-initialisation.

#include "posekit/engines/EngineInterface.h"

namespace ov::engine {

class HeadTrackerEngineControls;

class HeadTrackerEngineInterface : public EngineInterface
{
public:
  ~HeadTrackerEngineInterface() override;

  /// The same settings tree as controls().
  virtual HeadTrackerEngineControls& headTrackerControls() = 0;
  /// Sent when the head tracker finished auto-initialisation.
  virtual NotifySignal& autoInitCompleteSignal() = 0;
};

} // namespace ov::engine
