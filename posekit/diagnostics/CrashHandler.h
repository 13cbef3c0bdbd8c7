#pragma once
// Crash reports of the process: installed once, written into the folder that
// start-up chooses (the run-log folder when it is writable).
//
// Reports hold signal, registers, backtrace and memory map (see
// platform/crashreport); there are no full-memory dumps.
//
// Call from the initialising thread.

class QString;

namespace Debug {

/// Catches fatal signals and uncaught exceptions from now on.
void installCrashHandler();

/// Chooses the report folder: the given folder, else ".", else $TMPDIR, else
/// /tmp. Returns whether the given folder itself was usable.
bool selectCrashDumpFolder(const QString& folder);

/// The address the crash message asks the user to write to.
void setCrashSupportAddress(const QString& address);

} // namespace Debug
