#pragma once
// Scheduling priority of the calling thread, the stand-in for Win32
// SetThreadPriority.
//
// Seven steps, lowest first. On Linux each step is a nice value of the
// thread: idle 19, low 10, below normal 5, normal 0, above normal -5, high
// -10, real-time -20. Raising a thread above the nice value it has needs
// CAP_SYS_NICE (or RLIMIT_NICE); without it the system refuses and the
// thread keeps its priority: a refusal is reported, never fatal.
//
// Thread-safe; each call acts on the calling thread only. The setter can be
// replaced process-wide (tests make the system refuse); a replacement must be
// callable from any thread and outlive its use.

namespace platform::threadpriority {

enum class Level { Idle, Low, BelowNormal, Normal, AboveNormal, High, Realtime };

/// The nice value a level stands for.
int niceValue(Level level);

/// Applies the level to the calling thread; false when the system refused.
bool setCurrentThreadPriority(Level level);

/// A replacement setter; nullptr restores the system's.
using PrioritySetter = bool (*)(Level level);
void setPrioritySetter(PrioritySetter setter);

} // namespace platform::threadpriority
