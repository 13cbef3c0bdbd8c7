#pragma once
// Folder-private: the priority scale of the diagnostics layer's threads on
// the platform's scheduling levels, and back.

#include "posekit/diagnostics/ThreadPriority.h"
#include "platform/threadpriority/PriorityLevels.h"

namespace Thread::Private {

/// NORMAL's level for any value off the scale.
::platform::threadpriority::Level levelOf(int priority);
Priority priorityOf(::platform::threadpriority::Level level);

} // namespace Thread::Private
