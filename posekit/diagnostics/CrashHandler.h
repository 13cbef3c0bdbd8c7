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

/// Puts back the signal actions and the terminate handler that were in place
/// before installCrashHandler, so that a library unloaded afterwards leaves
/// nothing pointing into it. Threads registered later get no terminate hook.
void uninstallCrashHandler();

/// Prepares the calling thread for the crash handler: its own alternate
/// signal stack (a report is still written when the thread overflows its
/// stack), and, once the crash handler is installed, the crash handler's hook
/// for uncaught exceptions again. Every thread calls it when it registers.
///
/// This runtime has no unexpected handler (exception specifications are gone
/// from the language; breaking a noexcept promise calls std::terminate): the
/// terminate hook takes its place. It stops in an attached debugger first,
/// then writes the crash report and ends the process.
void installUnexpectedHandler();

/// Chooses the report folder: the given folder, else ".", else $TMPDIR, else
/// /tmp. Returns whether the given folder itself was usable.
bool selectCrashDumpFolder(const QString& folder);

namespace Private {
/// Makes the folder the report folder: creates it, checks that a file can be
/// written there, and prepares the crash message. False when it cannot be
/// used (reports then go to the current folder).
bool prepareCrashDumpFolder(const QString& folder);

/// Whether the crash message is written to the standard error stream after a
/// report, the stand-in for the message box: the interactive flag
/// (Debug::setInteractive) sets it. Any thread may show the text, so the
/// box's main-thread and Qt application conditions do not apply.
void setCrashMessageShown(bool shown);
} // namespace Private

/// The address the crash message asks the user to write to.
void setCrashSupportAddress(const QString& address);

} // namespace Debug
