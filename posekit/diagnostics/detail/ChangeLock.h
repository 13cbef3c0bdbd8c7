#pragma once
// Private to posekit/diagnostics: the two locks of a parameter change, the
// parent's first (when there is one), then the parameter's own.

#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/foundation/Lock.h"

namespace Property::detail {

class ChangeLock
{
public:
  ChangeLock(ParameterParent* parent, ov::thread::Mutex& own)
      : _parent(parent != nullptr ? &parent->mutex() : nullptr), _own(&own)
  {
  }

private:
  ov::thread::Lock _parent;
  ov::thread::Lock _own;
};

} // namespace Property::detail
