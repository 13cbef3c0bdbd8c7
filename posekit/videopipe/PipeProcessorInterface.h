#pragma once
// VideoPipePack::PipeProcessorInterface: what a pipe thread asks of each
// processor it runs, for items of type Item (the pipe's shared VideoData
// handles). The processor's recursive lock (Thread::Lockable) is held for a
// whole item and for every change of its settings. The lock is a virtual base, so that a
// processor that is also a parameter group has one lock for both.

#include "posekit/diagnostics/Lockable.h"
#include "posekit/diagnostics/PropertyOwner.h"

#include <string>

namespace VideoPipePack {

template <class Item>
class PipeProcessorInterface : public virtual Thread::Lockable, public PropertyPack::PropertyOwner
{
public:
  explicit PipeProcessorInterface(const std::string& name) : PropertyOwner(name) {}

  /// Whether the thread before this processor's must wait instead of dropping items.
  virtual bool requiresAllFrames() const = 0;
  /// Runs the processor on one item; returns the item to pass on.
  virtual Item process(const Item& item) = 0;
  /// For processors that hold processors of their own.
  virtual void addProcessor(PipeProcessorInterface* processor) = 0;
  virtual void removeProcessor(PipeProcessorInterface* processor) = 0;
  /// Called on the processor's thread when it sets up and when it stops.
  virtual void onThreadSetUp() = 0;
  virtual void onThreadStop() = 0;
};

} // namespace VideoPipePack
