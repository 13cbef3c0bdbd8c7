#pragma once
// The debugger's output channel and the debugger-attached test, the stand-in
// for OutputDebugStringW, IsDebuggerPresent and DebugBreak.
//
// Text written here is seen only by a debugger: by default it goes to stderr
// when a tracer is attached to the process (TracerPid in /proc/self/status is
// not 0) and nowhere otherwise, as on a desktop where nobody reads the
// debugger output. Tests replace the sink to capture what is written.
//
// Thread-safe. The sink is process-wide; a replacement must be callable from
// any thread and outlive its use.

#include <functional>
#include <string_view>

namespace platform::debugoutput {

/// Passes UTF-8 text, as it is (no line feed added), to the sink.
void writeDebugOutput(std::string_view utf8Text);

/// A replacement for the default sink; an empty function restores it.
using DebugOutputSink = std::function<void(std::string_view utf8Text)>;
void setDebugOutputSink(DebugOutputSink sink);

/// Whether a debugger (any tracer) is attached to the process now.
bool isDebuggerAttached();

/// Stops in the attached debugger (SIGTRAP); does nothing when none is
/// attached, where the signal would end the process.
void breakIfDebuggerAttached();

/// The TracerPid value of a /proc/<pid>/status text; 0 when the line is
/// missing or malformed.
long tracerPidFromStatus(std::string_view statusText);

} // namespace platform::debugoutput
