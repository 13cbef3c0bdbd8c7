#pragma once
// The diagnostics layer's log call: one formatted line per call, with the code
// location, to the logger's listeners and the debugger output.
//
// Thread-safe: callable from any thread at any time; while the logger is being
// made, or after it went at exit, a call does nothing. Warnings begin "WARNING: ".
// Listeners run on the logging thread with the logger's lock held: a listener
// must not wait for another thread that logs.

#include "posekit/diagnostics/CodeLocation.h"

#include <cstdint>
#include <string>

class QString;
namespace ov::string {
class String;
}

namespace Debug {

void logMessage(const QString& message, const CodeLocation& location);
/// 8-bit texts are taken as Latin-1.
void logMessage(const std::string& message, const CodeLocation& location);
void logMessage(const ov::string::String& message, const CodeLocation& location);
void logMessage(const char* message, const CodeLocation& location);

/// As logMessage, and when logging to file is on, also the bare message with
/// one line feed on standard error.
void logMessageAndEcho(const std::string& message, const CodeLocation& location);

namespace Private {
/// The system's text for an error number (errno), without a line end.
QString systemErrorString(int code);
/// systemErrorString of the calling thread's last error number.
QString lastSystemErrorString();
/// The system's text behind a Windows-style 32-bit error code: a Win32 error number the
/// system has an errno for (2, 3, 5, 8, 14, 87, 170), the same number as a Win32-facility
/// result (0x8007xxxx), or an errno carried as 0xA0000000 | errno. Empty for every other
/// code.
QString win32ErrorString(std::uint32_t code);
} // namespace Private

} // namespace Debug
