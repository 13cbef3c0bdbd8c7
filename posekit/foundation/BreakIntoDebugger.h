#pragma once
// Stopping in an attached debugger.

namespace ov::debug {

/// Whether a debugger is attached to the process; when one is, it first
/// stops in it. Without a debugger nothing happens. Thread-safe.
bool breakIntoDebugger();

} // namespace ov::debug
