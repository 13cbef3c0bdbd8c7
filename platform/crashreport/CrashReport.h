#pragma once
// Crash reports: the stand-in for the Windows unhandled-exception filter and
// its minidumps.
//
// `install` catches SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT on an
// alternate signal stack, and uncaught C++ exceptions through
// std::set_terminate (which ends in SIGABRT). The handler writes one text
// report into the chosen folder, named after the local time and a counter of
// the process ("20261214_031625_00.dmp"), writes the message when the
// report was written and messages are shown, then lets the signal's default
// action run (core dump where the system keeps them, and the usual exit
// status). A report holds the signal, its code, the fault address, the
// registers, a backtrace and the memory map: never process memory, so camera
// frames and keys cannot end up in it. There is no full-memory dump; its
// counter number ("..._01_full.dmp") is still used up, so normal reports
// always take even numbers. Report files are created with mode 0600.
//
// The handler is async-signal-safe: it writes with write(2) from buffers
// filled in advance, allocates nothing and takes no lock but its own, which
// lets one crashing thread in at a time (the others poll every 2 ms). A
// second fault of the thread inside the handler goes straight to the
// default action.
//
// Local time without localtime: the handler adds the UTC offset that
// `install`, `prepareFolder` and `setMessage` read (each of them reads it
// anew, with the offset's changes of the next two years), so a daylight
// saving change after the last of these calls shows in the names when it
// happens, and another TZ from the next of these calls on.
//
// Thread-safety: `install`, `selectFolder`, `prepareFolder`, `setMessage` and
// `setMessageShown` run on the initialising thread; they rewrite buffers and
// flags the handler only reads.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::crashreport {

/// Installs the signal handlers, the terminate handler and an alternate
/// stack for the calling thread, and reads the UTC offset. Repeating it is
/// harmless.
void install();

/// Puts back the signal actions and the terminate handler that the first
/// `install` (since the last `uninstall`) replaced, so that code unloading the
/// handler leaves no signal pointing at it. Nothing when not installed.
void uninstall();

/// Gives the calling thread its own alternate signal stack (a handler on an
/// overflowed stack needs one), released when the thread ends.
void installAlternateStack();

/// Makes `folder` the report folder: creates it with its parents and checks
/// that "check_can_write.txt" can be written there. On failure the report
/// folder is empty (reports then go to the current folder) and false is
/// returned; also false when the path does not fit the handler's buffer.
/// Reads the UTC offset.
bool prepareFolder(const std::string& folder);

/// `prepareFolder` of `folder`, else of ".", else of $TMPDIR, else of "/tmp".
/// Returns whether `folder` itself was usable, even when a fall-back was taken.
bool selectFolder(const std::string& folder);

/// The report folder with its closing "/", empty when none was chosen.
std::string folder();

/// Text written to the standard error stream when a report was written and
/// messages are shown (bounded to the handler's buffer). Reads the UTC offset.
void setMessage(const std::string& message);

/// Whether the handler writes the message; initially true.
void setMessageShown(bool shown);

/// Broken-down time, as the handler computes it without localtime.
struct CivilTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

/// The local time, in seconds since 1970 as if it were UTC, that a report written at
/// `utcSeconds` is named after: the offsets the last preparing call read, a change among
/// them counted from its second on. Async-signal-safe.
std::int64_t localSeconds(std::int64_t utcSeconds);

/// UTC seconds since 1970 as a date and time (proleptic Gregorian).
CivilTime civilFromSeconds(std::int64_t seconds);

/// The report's file name: "%04d%02d%02d_%02d%02d%02d_%02d.dmp" of year %
/// 10000, the other fields % 100 and counter % 100, with "_full" before the
/// extension for the full dump. False when it does not fit `size`.
bool formatReportName(char* out, std::size_t size, const CivilTime& time, unsigned counter,
                      bool full);

/// Writes a report now, as the handler does (tests call it directly; a null
/// `info` or `context` leaves those lines out). Returns whether the report's
/// file was made and its opening lines written; a file of that name that
/// cannot be written over makes it false.
bool writeReport(int signal, const siginfo_t* info, const void* context);

} // namespace platform::crashreport
