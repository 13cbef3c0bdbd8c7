#pragma once
// The inspection interface of an algorithm of the face search: it names the
// steps at which it can report, announces through two signals when a state
// variable has changed and when a step is reached, and hands out snapshots of
// its state variables as a bag. The signals carry their own locking.

#include "posekit/foundation/Signal.h"
#include "posekit/foundation/String.h"

#include <memory>
#include <vector>

namespace ov_ks_fsv2::algorithm {

class StateBag;

class Debuggable
{
public:
  /// Carries the name of a state variable or of a step.
  using NameSignal = ov::pattern::signalslot::Signal<void(ov::string::String)>;

  virtual ~Debuggable() = default;

  /// Sends the name of a state variable that has just changed.
  virtual NameSignal& variableChanged() = 0;
  /// Sends the name of a step just reached.
  virtual NameSignal& stepReached() = 0;
  /// The steps the algorithm can report, in the algorithm's order.
  virtual std::vector<ov::string::String> stepNames() const = 0;
  /// A new snapshot of the current state variables.
  virtual std::shared_ptr<StateBag> stateBag() const = 0;
};

} // namespace ov_ks_fsv2::algorithm
