#pragma once
// Private to posekit/diagnostics: the two locks of a parameter change, the
// parent's first (when there is one), then the parameter's own.

#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/diagnostics/detail/ChangeFrame.h"

namespace Property::detail {

/// The parent's lock of a parameter change; nothing without a parent.
class ParentLock
{
public:
  explicit ParentLock(ParameterParent* parent)
      : _lock(parent != nullptr ? &parent->mutex() : nullptr)
  {
  }

private:
  ov::thread::Lock _lock;
};

using ChangeLock = ChangeFrame<ParentLock>;

} // namespace Property::detail
