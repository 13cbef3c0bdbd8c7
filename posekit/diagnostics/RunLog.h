#pragma once
// The run log: every logged line also written to a text file of its own per
// run, "runlog_2026-12-14-03_16_25.txt" in <XDG data home>/Orvane/<product>/
// Run Logs (the product "Temp" until start-up names one). A new run log
// begins with a "LOGFILE BEGIN: " line and the build mode, each line is
// flushed before the logging call returns, the newest ten run logs are kept,
// and the file ends with "LOGFILE END". Off until switched on: with it off no
// file or folder is made.
//
// A run log that cannot be written (folder gone, disk full) never makes a
// logging call fail: logging to file is switched off and the failure is
// reported once, on standard error and as a warning line.
//
// Thread-safe: the run log is guarded by the debug logger's lock.

class QString;

namespace Debug {

/// Switches logging to file on and logs "Logging to file is enabled", the
/// line that opens the run log when none is open.
/// Raises Debug::FatalProgramError "Logging directory does not exist and
/// could not be created" or "Cannot open logfile. Check permissions. The
/// program will exit." when the run log cannot be opened; logging to file is
/// then off.
void enableLoggingToFile();
/// Logs "Logging to file is disabled", ends and closes the run log and
/// switches logging to file off.
void disableLoggingToFile();
bool isLoggingToFileEnabled();

/// The run-log folder. Raises Debug::Error<Platform::FileSystem> when no
/// folder was set and the per-user data folder cannot be had.
QString logFileDirectory();

} // namespace Debug
