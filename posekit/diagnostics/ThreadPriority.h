#pragma once
// The seven-step priority scale of the diagnostics layer's threads and of the
// process, and an interruptible sleep. Every call acts on the calling thread
// or on the whole process; see platform/threadpriority for the Linux mapping.
//
// A raise beyond what the process is permitted is clamped to the highest
// permitted priority with one warning; it is never an error.

#include <string>

namespace Thread {

enum Priority { IDLE = 0, LOW = 1, BELOW_NORMAL = 2, NORMAL = 3, ABOVE_NORMAL = 4, HIGH = 5, REALTIME = 6 };

/// "IDLE" ... "REALTIME", "UNKNOWN" for any other value (which acts as NORMAL).
std::string priorityName(int priority);

/// The calling thread's priority, read from the system (nearest step).
Priority thisThreadPriority();
/// Logs "Setting priority of <thread> to <name>" and sets it; a failure is
/// ignored, a clamp logged as a warning.
void setThreadPriority(int priority);

/// The process's priority; NORMAL with a warning when it cannot be read.
/// LOW reads back as BELOW_NORMAL.
Priority thisProcessPriority();
/// Sets it and logs the outcome. Never throws.
void setProcessPriority(int priority);

/// Sleeps in an interruptible wait; returns at once for 0 or less. An
/// interruption request for the calling thread ends the wait with
/// boost::thread_interrupted.
void msleep(int milliseconds);

} // namespace Thread
